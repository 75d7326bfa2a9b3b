#include "tools/edit.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "base/files.h"
#include "base/text.h"
#include "store/layout.h"
#include "store/record.h"
#include "store/store.h"
#include "tools/command.h"
#include "tools/record.h"
#include "tools/report.h"
#include "tools/save.h"

namespace {

// The fields the file shows, in the card's order; the comment comes last,
// as a block of its own.
bool OnOneLine(std::string_view field) { return IsUserField(field) && field != "comment"; }

// The line that opens the comment block: its label without the space.
std::string_view CommentHead() {
  std::string_view label = FieldOf("comment").label;
  label.remove_suffix(1);
  return label;
}

// The editor's words: $VISUAL, else $EDITOR, split at spaces and tabs (no
// quoting: a program whose path holds a space is named through a script).
// Empty when neither is set.
std::vector<std::string> EditorWords() {
  const char* given = std::getenv("VISUAL");
  if (given == nullptr || *given == '\0') given = std::getenv("EDITOR");
  std::vector<std::string> words;
  if (given == nullptr) return words;
  std::string word;
  for (const char* c = given;; ++c) {
    if (*c != '\0' && *c != ' ' && *c != '\t') {
      word += *c;
      continue;
    }
    if (!word.empty()) words.push_back(word);
    word.clear();
    if (*c == '\0') return words;
  }
}

// True when `folder` is an absolute path to a folder on a memory file
// system, so that the record in clear never reaches a disk.
bool InMemory(const char* folder) {
  struct statfs fs;
  if (folder == nullptr || folder[0] != '/' || statfs(folder, &fs) != 0) return false;
  return static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC ||
         static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC;
}

// The record as the file shows it.
Secret Text(const Record& record) {
  Secret text;
  for (const Field& f : kFields) {
    if (!OnOneLine(f.key)) continue;
    text.append(f.label).append(record.value(f.key)).push_back('\n');
  }
  text.append(CommentHead()).push_back('\n');
  const Secret& comment = record.value("comment");
  if (!comment.empty()) text.append(comment).push_back('\n');
  return text;
}

// Reads the edited text back into record: each "Label: value" line sets
// its field, the line "Comment:" starts the comment, which takes the rest
// but for the line end of the last line. A field whose line is missing
// keeps its value. False, once the reason is on standard error, for a line
// that names no field, a field named twice, or a value that the store
// would not read back as it is.
bool Parse(std::string_view text, Record& record) {
  FieldSet seen;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    std::string_view field, value;
    if (line == CommentHead()) {
      field = "comment";
      value = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
      text = {};
    }
    for (const Field& f : kFields) {
      if (!field.empty() || !OnOneLine(f.key)) continue;
      const std::string_view label = f.label;
      if (line.starts_with(label) || line == label.substr(0, label.size() - 1)) {
        field = f.key;
        value = line.substr(std::min(line.size(), label.size()));
      }
    }
    if (field.empty()) {
      Warn("line " + std::to_string(number) +
           " of the edited record names no field; nothing saved");
      return false;
    }
    const std::size_t index = FieldIndex(field);
    if (seen.test(index)) {
      Warn("the " + FieldLabel(field) + " is given twice; nothing saved");
      return false;
    }
    seen.set(index);
    if (TrimSpace(value).size() != value.size()) {
      Warn("the " + FieldLabel(field) + " " + std::string(kEndSpaces) + "; nothing saved");
      return false;
    }
    record.values[index] = Secret(value);
  }
  return true;
}

// Runs the editor on path and waits for it. True when it ran and exited
// with status 0; else the reason is on standard error.
bool RunEditor(const std::vector<std::string>& words, const std::string& path) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    Warn(std::string("cannot start the editor: ") + std::strerror(errno) + "; nothing saved");
    return false;
  }
  if (child == 0) {
    // The store's lock and every other descriptor stay with us.
    close_range(3, ~0U, 0);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno == EINTR) continue;
    Warn(std::string("cannot wait for the editor: ") + std::strerror(errno) + "; nothing saved");
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  const std::string how = WIFEXITED(status)
                              ? "ended with status " + std::to_string(WEXITSTATUS(status))
                              : "was killed by signal " + std::to_string(WTERMSIG(status));
  Warn("the editor " + Escaped(words[0]) + " " + how + "; nothing saved");
  return false;
}

// Zeroes the whole file behind fd, then empties it.
void Overwrite(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string zeros(4096, '\0');
  for (off_t at = 0; at < st.st_size; at += static_cast<off_t>(zeros.size()))
    if (pwrite(fd, zeros.data(), zeros.size(), at) < 0) return;
  if (ftruncate(fd, 0) != 0) return;
}

// The file the record is edited in: made 0600 in a memory folder; its
// contents, whatever the editor left under its name, zeroed and removed
// when it is dropped.
class EditFile {
 public:
  bool Make(const char* folder) {
    path_ = std::string(folder) + "/kessvald-edit-XXXXXX.txt";
    fd_ = mkostemps(path_.data(), 4, O_CLOEXEC);
    return fd_ >= 0;
  }
  ~EditFile() {
    if (fd_ < 0) return;
    // An editor that saves by renaming a new file over this one leaves our
    // first copy behind the descriptor and its own under the name.
    const int now = open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (now >= 0) {
      Overwrite(now);
      close(now);
    }
    Overwrite(fd_);
    unlink(path_.c_str());
    close(fd_);
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

int EditCommand(std::string_view name) {
  const std::vector<std::string> editor = EditorWords();
  if (editor.empty()) {
    Warn("no editor: set VISUAL or EDITOR");
    return kExitFailed;
  }
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (!InMemory(folder)) folder = InMemory("/dev/shm") ? "/dev/shm" : nullptr;
  if (folder == nullptr) {
    Warn(
        "neither $XDG_RUNTIME_DIR nor /dev/shm is a memory file system (tmpfs, ramfs), where "
        "the record could be edited without reaching a disk; nothing edited");
    return kExitFailed;
  }
  if (const int status = MayStore(name); status >= 0) return status;
  const Found found = FindRecord(name);
  Record stored;
  if (found.holds == SlotHolds::kThisName) LoadRecord(found.slot, stored);
  for (const Field& f : kFields) {
    if (!IsUserField(f.key)) continue;
    if (stored.state(f.key) == FieldState::kUnreadable) return ReportUnreadableField(f.key, name);
    if (OnOneLine(f.key) && stored.value(f.key).find('\n') != Secret::npos) {
      Warn("the " + FieldLabel(f.key) + " of " + Quoted(name) +
           " holds several lines, which edit cannot show on one; nothing edited");
      return kExitFailed;
    }
  }

  EditFile file;
  if (!file.Make(folder) || !WriteAll(file.fd(), Text(stored))) {
    Warn("Cannot write " + Escaped(file.path()) + ": " + std::strerror(errno) + ".");
    return kExitFailed;
  }
  if (!RunEditor(editor, file.path())) return kExitFailed;
  Secret text;
  if (!ReadRegularFile(file.path().c_str(), text, 2 * kMaxFieldFile)) {
    Warn("Cannot read " + Escaped(file.path()) + ": " + std::strerror(errno) + "; nothing saved.");
    return kExitFailed;
  }
  if (!IsUtf8(text)) {
    Warn("the edited record is not UTF-8 text; nothing saved");
    return kExitFailed;
  }
  Record edited = stored;
  if (!Parse(text, edited)) return kExitFailed;
  FieldSet changed;
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (IsUserField(kFields[i].key) && edited.values[i] != stored.values[i]) changed.set(i);
  if (changed.none()) {
    Warn("nothing changed; nothing saved");
    return kExitOk;
  }
  if (const int status = SaveFields(name, edited, changed); status != kExitOk) return status;
  Warn("Saved " + Quoted(name) + ".");
  return kExitOk;
}

namespace {

std::string edit_name;

void AddEditOptions(CLI::App& command) {
  command.add_option("NAME", edit_name, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
}

int RunEdit() {
  if (!ResolveNumber(edit_name)) return kExitFailed;
  return EditCommand(edit_name);
}

}  // namespace

const ToolCommand kEditRow{"edit", "Edit a record in $VISUAL or $EDITOR, notes as lines",
                           AddEditOptions, AlwaysOnStore, RunEdit};
