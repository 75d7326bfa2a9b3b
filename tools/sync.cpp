#include "tools/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/exit_status.h"
#include "base/files.h"
#include "base/text.h"
#include "store/layout.h"
#include "store/merge.h"
#include "store/store.h"
#include "term/io.h"
#include "term/progress.h"
#include "tools/command.h"
#include "tools/git.h"
#include "tools/guard.h"
#include "tools/merge.h"
#include "tools/report.h"

namespace {

// Pushes refused because the remote moved on meanwhile, each followed by
// another fetch and merge, before sync gives up.
constexpr int kPushTries = 3;

// In the git folder while a merge is written into the store: the commit
// merged in. Its presence tells the next sync to finish that merge first.
constexpr const char* kMark = "kessvald-merge";
// In the git folder while git reads a list from sync: the list.
constexpr const char* kRequests = "kessvald-requests";

// Keeps git from diffing field files or merging them as text, and from
// committing what a killed save or rekey left.
constexpr std::string_view kAttributes = "bin/** -diff -merge -text\n";
constexpr std::string_view kIgnore = "bin/*/.*.tmp*\n/bin.rekey\n/bin.rekey-new\n";

// What a killed git leaves behind and would refuse to work past.
constexpr std::array<std::string_view, 6> kGitLocks = {
    "index.lock", "HEAD.lock", "ORIG_HEAD.lock", "FETCH_HEAD.lock", "packed-refs.lock",
    "config.lock"};

// The largest output of git read into memory.
constexpr std::size_t kMaxObjects = std::size_t{1} << 30;

// Slot folders named to one ls-tree call, which keeps its arguments far
// below the system's limit.
constexpr std::size_t kSlotsPerCall = 1000;

const std::size_t kSides = 3;  // the common ancestor, ours, theirs

struct Repo {
  std::string git_dir;
  std::string prefix;  // of the working folder inside the work tree: "" or "a/b/"
  std::string branch;
  Fd dir{-1};  // the git folder
};

bool Fail(const std::string& why) {
  Warn("sync failed: " + why);
  return false;
}

bool Refuse(const std::string& why) {
  Warn("sync refused: " + why);
  return false;
}

bool Git(const std::vector<std::string>& args) { return RunGit(args) == 0; }

// One line of git's output without its line feed; empty when git failed.
std::string GitLine(const std::vector<std::string>& args) {
  std::string out;
  if (RunGit(args, &out) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool IsAncestor(const std::string& a, const std::string& b) {
  return !b.empty() && Git({"merge-base", "--is-ancestor", a, b});
}

// Splits git's output at NUL bytes.
std::vector<std::string_view> Fields(std::string_view out) {
  std::vector<std::string_view> fields;
  for (std::size_t p = 0; p < out.size();) {
    std::size_t end = out.find('\0', p);
    if (end == std::string_view::npos) end = out.size();
    fields.push_back(out.substr(p, end - p));
    p = end + 1;
  }
  return fields;
}

// The slot of a path of the work tree inside the store, else "".
std::string_view SlotOfPath(std::string_view path, const std::string& prefix) {
  const std::string store = prefix + kStore + "/";
  if (!path.starts_with(store)) return {};
  path.remove_prefix(store.size());
  const std::size_t cut = path.find('/');
  if (cut == std::string_view::npos || !IsSlotName(path.substr(0, cut))) return {};
  return path.substr(0, cut);
}

bool OpenRepo(Repo& repo) {
  std::string out;
  if (RunGit({"rev-parse", "--absolute-git-dir", "--is-inside-work-tree", "--show-prefix"},
             &out) != 0)
    return Refuse("this folder is not in a git work tree; sync --init URL makes it one.");
  std::vector<std::string> lines;
  for (std::size_t p = 0, end; (end = out.find('\n', p)) != std::string::npos; p = end + 1)
    lines.push_back(out.substr(p, end - p));
  if (lines.size() != 3 || lines[1] != "true")
    return Refuse("this folder is not in a git work tree; sync --init URL makes it one.");
  repo.git_dir = lines[0];
  repo.prefix = lines[2];
  repo.dir.fd = open(lines[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (repo.dir.fd < 0) return Fail("cannot open the git folder: " + std::string(std::strerror(errno)) + ".");
  repo.branch = GitLine({"symbolic-ref", "-q", "--short", "HEAD"});
  if (repo.branch.empty()) return Refuse("no branch is checked out.");
  return true;
}

// Removes the lock files a killed git left: under the tool's lock no other
// sync runs, and git would refuse to go on past them.
void ClearGitLocks(const Repo& repo) {
  std::vector<std::string> locks(kGitLocks.begin(), kGitLocks.end());
  locks.push_back("refs/heads/" + repo.branch + ".lock");
  locks.push_back("refs/remotes/origin/" + repo.branch + ".lock");
  for (const std::string& lock : locks) unlinkat(repo.dir.fd, lock.c_str(), 0);
}

bool WriteMark(const Repo& repo, const std::string& theirs) {
  if (ReplaceFile(repo.dir.fd, kMark, theirs + "\n") == Replaced::kYes) return true;
  return Fail("cannot write " + std::string(kMark) + ": " + std::strerror(errno) + ".");
}

bool DropMark(const Repo& repo) {
  if ((unlinkat(repo.dir.fd, kMark, 0) == 0 || errno == ENOENT) && fsync(repo.dir.fd) == 0)
    return true;
  return Fail("cannot remove " + std::string(kMark) + ": " + std::strerror(errno) + ".");
}

// The commit a merge cut short was merging in, or "".
std::string MarkedCommit(const Repo& repo) {
  Secret text;
  if (!ReadRegularFileAt(repo.dir.fd, kMark, text, 256)) return {};
  std::string commit(TrimSpace(text));
  const bool hex = !commit.empty() && std::all_of(commit.begin(), commit.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex ? commit : std::string();
}

// Commits what changed in the store (and the attribute files sync --init
// added); the message counts records, as their names are secret.
bool CommitLocal(const Repo& repo) {
  if (!Git({"add", "-A", "--", kStore})) return Fail("git add did not succeed.");
  std::string out;
  if (RunGit({"diff", "--cached", "--name-status", "-z", "--no-renames"}, &out) != 0)
    return Fail("git diff did not succeed.");
  if (out.empty()) return true;
  const std::vector<std::string_view> fields = Fields(out);
  std::map<std::string_view, char> slots;  // by the change of its name file, else 'M'
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string_view slot = SlotOfPath(fields[i + 1], repo.prefix);
    if (slot.empty()) continue;
    const bool name = fields[i + 1].ends_with(std::string(slot) + std::string(FieldOf("name").ext));
    if (name) slots[slot] = fields[i][0];
    else slots.try_emplace(slot, 'M');
  }
  std::size_t added = 0, deleted = 0;
  for (const auto& [slot, change] : slots) {
    added += change == 'A';
    deleted += change == 'D';
  }
  const std::string counts = std::to_string(added) + " added, " +
                             std::to_string(slots.size() - added - deleted) + " changed, " +
                             std::to_string(deleted) + " deleted";
  if (!Git({"commit", "-q", "-m", "kessvald: " + counts})) return Fail("git commit did not succeed.");
  Print("Committed: " + counts + ".");
  return true;
}

// Runs git with `input` as its standard input, which goes through the file
// kRequests in the git folder. Returns git's exit status, or -1 (errno
// set) when that file could not be written or git not run.
int RunGitOn(const Repo& repo, const std::vector<std::string>& args, std::string_view input,
             std::string* out) {
  unlinkat(repo.dir.fd, kRequests, 0);
  if (!WriteNewFile(repo.dir.fd, kRequests, input, 0600, false)) return -1;
  const int status = RunGit(args, out, repo.git_dir + "/" + kRequests);
  unlinkat(repo.dir.fd, kRequests, 0);
  return status;
}

// Names the blob of each field file of the sorted `slots` in each of revs
// ("" for none) through ls-tree, which reads each tree once, where a
// "commit:path" request to cat-file would read the store's whole tree for
// every file. oids[(slot * kSides + side) * kFields.size() + field] is ""
// where that side has no such file, or something other than a blob.
bool ListBlobs(const Repo& repo, const std::vector<std::string>& slots,
               const std::array<const std::string*, kSides>& revs,
               std::vector<std::string>& oids) {
  oids.assign(slots.size() * kSides * kFields.size(), {});
  const std::string store = repo.prefix + kStore + "/";
  for (std::size_t side = 0; side < kSides; ++side) {
    if (revs[side]->empty()) continue;
    for (std::size_t first = 0; first < slots.size(); first += kSlotsPerCall) {
      std::vector<std::string> args = {"--literal-pathspecs", "ls-tree", "-r", "-z",
                                       "--full-tree", *revs[side], "--"};
      for (std::size_t i = first; i < std::min(slots.size(), first + kSlotsPerCall); ++i)
        args.push_back(store + slots[i]);
      std::string out;
      if (RunGit(args, &out) != 0 || out.size() > kMaxObjects)
        return Fail("git ls-tree did not succeed.");
      for (const std::string_view entry : Fields(out)) {  // "MODE TYPE OID\tPATH"
        const std::size_t tab = entry.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view info = entry.substr(0, tab), path = entry.substr(tab + 1);
        const std::size_t oid = info.rfind(' ');
        const std::string_view slot = SlotOfPath(path, repo.prefix);
        const auto at = std::lower_bound(slots.begin(), slots.end(), slot);
        if (oid == std::string_view::npos || !info.substr(0, oid).ends_with(" blob") ||
            slot.empty() || at == slots.end() || *at != slot)
          continue;
        const std::string_view file = path.substr(store.size() + slot.size() + 1);
        for (std::size_t f = 0; f < kFields.size(); ++f)
          if (file.starts_with(slot) && file.substr(slot.size()) == kFields[f].ext)
            oids[(static_cast<std::size_t>(at - slots.begin()) * kSides + side) * kFields.size() +
                 f] = info.substr(oid + 1);
      }
    }
  }
  return true;
}

// Brings the index up to the slot folders of the store (open as store) the
// merge wrote, which alone can differ from it: those present are added, and
// those gone (a rerun finds a folder a killed run removed, which may not be
// in the index either, so git add would refuse its name) are dropped.
bool StageSlots(const Repo& repo, int store, const std::vector<std::string>& slots) {
  std::string present, gone;
  for (const std::string& slot : slots) {
    struct stat st;
    const bool there = fstatat(store, slot.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT)
      return Fail("cannot look at " + Quoted(kStore + "/" + slot) + ": " + std::strerror(errno) + ".");
    (there ? present : gone).append(kStore + "/" + slot).push_back('\0');
  }
  const std::vector<std::string> add = {"--literal-pathspecs", "add", "-A",
                                        "--pathspec-from-file=-", "--pathspec-file-nul"};
  const std::vector<std::string> rm = {"--literal-pathspecs", "rm", "-r", "-q", "--cached",
                                       "--ignore-unmatch", "--pathspec-from-file=-",
                                       "--pathspec-file-nul"};
  if (!present.empty() && RunGitOn(repo, add, present, nullptr) != 0)
    return Fail("git add did not succeed.");
  if (!gone.empty() && RunGitOn(repo, rm, gone, nullptr) != 0)
    return Fail("git rm did not succeed.");
  return true;
}

// Reads the objects named by requests through one git process; a missing
// one, or anything but a blob, reads as nothing.
bool ReadBlobs(const Repo& repo, const std::vector<std::string>& requests,
               std::vector<std::optional<std::string>>& blobs) {
  std::string list;
  for (const std::string& r : requests) list.append(r).append("\n");
  std::string out;
  const int status = RunGitOn(repo, {"cat-file", "--batch"}, list, &out);
  if (status != 0 || out.size() > kMaxObjects) return Fail("git cat-file did not succeed.");
  blobs.assign(requests.size(), std::nullopt);
  std::string_view rest = out;
  for (auto& blob : blobs) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return Fail("git cat-file gave less than asked.");
    const std::string_view header = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t type = header.find(' '), size = header.rfind(' ');
    if (header.ends_with(" missing") || header.ends_with(" ambiguous") || type == size) continue;
    std::size_t bytes = 0;
    const char* last = header.data() + header.size();
    if (std::from_chars(header.data() + size + 1, last, bytes).ptr != last || bytes + 1 > rest.size())
      return Fail("git cat-file gave what it was not asked.");
    if (header.substr(type + 1, size - type - 1) == "blob" && bytes <= kMaxFieldFile)
      blob.emplace(rest.substr(0, bytes));
    rest.remove_prefix(bytes + 1);
  }
  return true;
}

// Merges the commit theirs into the store and HEAD: the slots the other
// side changed since the common ancestor are merged from git's objects and
// written into the store, then the store is committed with both parents.
bool MergeWith(const Repo& repo, const std::string& theirs) {
  const std::string head = GitLine({"rev-parse", "-q", "--verify", "HEAD^{commit}"});
  if (IsAncestor(theirs, head)) return DropMark(repo);
  const std::string base = head.empty() ? "" : GitLine({"merge-base", head, theirs});
  std::string listing;
  const int listed =
      base.empty()
          ? RunGit({"ls-tree", "-r", "-z", "--name-only", "--full-name", theirs, "--", kStore},
                   &listing)
          : RunGit({"diff", "--name-only", "-z", "--no-renames", base, theirs, "--", kStore},
                   &listing);
  if (listed != 0) return Fail("git could not list the other side's changes.");
  std::vector<std::string> slots;
  for (std::string_view path : Fields(listing))
    if (const std::string_view slot = SlotOfPath(path, repo.prefix); !slot.empty())
      slots.emplace_back(slot);
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());

  const std::array<const std::string*, kSides> revs = {&base, &head, &theirs};
  std::vector<std::string> oids, requests;
  if (!ListBlobs(repo, slots, revs, oids)) return false;
  for (const std::string& oid : oids)
    if (!oid.empty()) requests.push_back(oid);
  std::vector<std::optional<std::string>> blobs;
  if (!ReadBlobs(repo, requests, blobs)) return false;
  std::vector<std::array<SlotFiles, kSides>> sides(slots.size());
  std::size_t at = 0, next = 0, unread = 0;
  for (auto& slot : sides) {
    for (std::size_t s = 0; s < kSides; ++s)
      for (std::size_t f = 0; f < kFields.size(); ++f)
        if (!oids[at++].empty()) slot[s].files[f] = std::move(blobs[next++]);
    unread += !NameReads(slot[2]);
  }
  if (unread > 0)
    return Refuse(std::to_string(unread) +
                  " record names of the other side do not read under this key (rekeyed there?); "
                  "nothing was written.");

  if (!WriteMark(repo, theirs)) return false;
  if (BaseContur() == StoreState::kFailed) return Fail("cannot make " + Quoted(kStore) + ".");
  Fd store(open(kStore.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (store.fd < 0) return Fail("cannot open " + Quoted(kStore) + ": " + std::strerror(errno) + ".");
  MergeWriter writer(store.fd);
  MergeCounts counts;
  StartProgress("Sync");
  for (std::size_t i = 0; i < slots.size(); ++i) {
    StepProgress(i + 1, slots.size());
    const SlotMerge m = MergeSlot(base.empty() ? nullptr : &sides[i][0], sides[i][1], sides[i][2]);
    if (!ApplySlotMerge(writer, slots[i], sides[i][1], m, counts))
      return Fail("cannot write the store: " + std::string(std::strerror(errno)) + ".");
  }
  if (!writer.Finish())
    return Fail("cannot write the store: " + std::string(std::strerror(errno)) + ".");

  if (!StageSlots(repo, store.fd, writer.touched())) return false;
  const std::string tree = GitLine({"write-tree"});
  if (tree.empty()) return Fail("git write-tree did not succeed.");
  std::string merged = theirs;
  if (tree != GitLine({"rev-parse", theirs + "^{tree}"}) || (!head.empty() && !IsAncestor(head, theirs))) {
    std::vector<std::string> args = {"commit-tree", tree};
    if (!head.empty()) args.insert(args.end(), {"-p", head});
    args.insert(args.end(), {"-p", theirs, "-m",
                             "kessvald: merge, " + std::to_string(counts.taken) + " taken, " +
                                 std::to_string(counts.conflicts) + " conflicts"});
    merged = GitLine(args);
    if (merged.empty()) return Fail("git commit-tree did not succeed.");
  }
  if (!Git({"update-ref", "-m", "kessvald-tool sync", "HEAD", merged, head}))
    return Fail("git update-ref did not succeed.");
  Print(MergeSummary(counts));
  return DropMark(repo);
}

// Makes the working folder a git repository with the remote url, on the
// remote's own branch when it has one.
bool InitRepo(const std::string& url) {
  if (url.starts_with("-")) return Refuse("a URL does not start with \"-\".");
  if (access(".git", F_OK) == 0) return Refuse("this folder is a git repository already.");
  std::string out;
  if (RunGit({"ls-remote", "--symref", url, "HEAD"}, &out) != 0)
    return Fail("cannot reach " + Escaped(url) + ".");
  std::vector<std::string> init = {"init", "-q"};
  constexpr std::string_view kRef = "ref: refs/heads/";
  if (out.starts_with(kRef)) {
    const std::size_t end = out.find('\t');
    init.push_back("--initial-branch=" + out.substr(kRef.size(), end - kRef.size()));
  }
  if (!Git(init) || !Git({"remote", "add", "origin", url}))
    return Fail("git could not make this folder a repository.");
  Fd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& [file, text] : {std::pair{".gitattributes", kAttributes}, {".gitignore", kIgnore}})
    if (here.fd < 0 || (!WriteNewFile(here.fd, file, text, 0644, true) && errno != EEXIST))
      return Fail("cannot write " + std::string(file) + ": " + std::strerror(errno) + ".");
  return Git({"add", "--", ".gitattributes", ".gitignore"}) ||
         Fail("git add did not succeed.");
}

}  // namespace

int SyncCommand(const std::string& init_url) {
  if (access(kRekeyJournal.data(), F_OK) == 0 || access(kRekeyFolder.data(), F_OK) == 0) {
    Refuse("a rekey was interrupted here and is not finished.");
    return kExitFailed;
  }
  // git would commit a link in its place, not the store it leads to.
  struct stat st;
  if (lstat(kStore.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    Refuse(Quoted(kStore) + " is a link; run it where the folder itself is.");
    return kExitFailed;
  }
  if (!KeyMayWrite(false, false)) return kExitFailed;
  if (!init_url.empty() && !InitRepo(init_url)) return kExitFailed;
  Repo repo;
  if (!OpenRepo(repo)) return kExitFailed;
  if (BaseContur() == StoreState::kFailed) return ReportStoreUnreadable(errno);
  ClearGitLocks(repo);
  const std::string tracking = "refs/remotes/origin/" + repo.branch;
  for (int attempt = 1;; ++attempt) {
    if (const std::string marked = MarkedCommit(repo); !marked.empty() && !MergeWith(repo, marked))
      return kExitFailed;
    if (!CommitLocal(repo)) return kExitFailed;
    if (!Git({"fetch", "-q", "origin"})) {
      Fail("git fetch did not succeed; nothing was merged.");
      return kExitFailed;
    }
    const std::string theirs = GitLine({"rev-parse", "-q", "--verify", tracking + "^{commit}"});
    std::string head = GitLine({"rev-parse", "-q", "--verify", "HEAD^{commit}"});
    if (!theirs.empty() && !IsAncestor(theirs, head)) {
      if (!MergeWith(repo, theirs)) return kExitFailed;
      head = GitLine({"rev-parse", "-q", "--verify", "HEAD^{commit}"});
    }
    if (head.empty() || head == theirs) {
      Print("Up to date with origin/" + repo.branch + ".");
      return kExitOk;
    }
    if (Git({"push", "-q", "origin", "HEAD:refs/heads/" + repo.branch})) {
      Print("Pushed to origin/" + repo.branch + ".");
      return kExitOk;
    }
    if (attempt == kPushTries) {
      Fail("the push was refused " + std::to_string(kPushTries) + " times; run sync again.");
      return kExitFailed;
    }
  }
}

namespace {

std::string sync_init;

void AddSyncOptions(CLI::App& command) {
  command.add_option("--init", sync_init,
                     "Make this folder a git repository with the remote URL first")
      ->type_name("URL");
}

int RunSync() { return SyncCommand(sync_init); }

}  // namespace

const ToolCommand kSyncRow{"sync", "Commit, merge record by record and push over git",
                           AddSyncOptions, AlwaysOnStore, RunSync};
