// kessvald_floor: the file-system floor of a benchmark workload. It opens,
// reads and closes the same field files as kessvald does for that workload,
// as often and in the same order, and nothing else: no decryption, no
// sorting, no output. Its time is what the workload costs at the least.
//
// Usage, in a folder made by kessvald_gen, with the workload's input on
// standard input:
//   kessvald_floor [--batched|--checked] start|list|passlist|maillist|timelist|card|edit|show
//
// --batched reads the files of every walk over the store (the master list,
// the summary views) on an io_uring, kBatchDepth files in flight, each
// opened, read and closed by one linked chain of requests on a direct
// descriptor: the least a batched reader of those files costs.
//
// --checked reads them on the ring too, but as a reader must that may not
// read a FIFO or a device planted in the store: each file is opened to a
// descriptor of its own and checked with fstat (a regular file) before its
// read and close are queued. The least a batched reader that keeps that
// rule costs.
//
// The master-list order is taken from DIR/order, which kessvald works out by
// decrypting and sorting the names; the editor's writes from DIR/edit.ops.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/batch.h"
#include "store/layout.h"
#include "store/store.h"

namespace {

char gBuf[1 << 16];

// Reads a whole file, or nothing when it cannot be opened.
void ReadFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (read(fd, gBuf, sizeof gBuf) > 0) {
  }
  close(fd);
}

std::string Slurp(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  for (ssize_t n; (n = read(fd, gBuf, sizeof gBuf)) > 0;) text.append(gBuf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// The path FieldPath gives, built in place.
const char* Path(const std::string& slot, std::string_view field) {
  static char path[512];
  const std::string_view ext = FieldOf(field).ext;
  std::snprintf(path, sizeof path, "%.*s%.*s%s%.*s%s%.*s", static_cast<int>(kStoreFolder.size()),
                kStoreFolder.data(), static_cast<int>(gFolderBorder.size()), gFolderBorder.data(),
                slot.c_str(), static_cast<int>(gFolderBorder.size()), gFolderBorder.data(),
                slot.c_str(), static_cast<int>(ext.size()), ext.data());
  return path;
}

void ReadFieldFile(const std::string& slot, std::string_view field) { ReadFile(Path(slot, field)); }

// Set by --batched and --checked: the ring the walks read their files on.
io_uring* gRing = nullptr;
bool gChecked = false;

// Each cell's read buffer: larger than any field file the generator writes
// (at most a few hundred bytes).
char gCellBuf[kBatchDepth][4096];

// A request's tag: what it is, and its cell in the low bits.
enum : uint64_t { kOpened = 1ull << 32, kClosed = 2ull << 32, kCell = (1ull << 32) - 1 };

// Runs `paths` through kBatchDepth cells on gRing: start(cell, path) queues
// a file's first requests; finish(tag, res) takes a completion and says
// whether it freed its cell.
template <class Start, class Finish>
void Drive(const std::vector<std::string>& paths, Start start, Finish finish) {
  std::vector<unsigned> free;
  for (unsigned c = 0; c < kBatchDepth; ++c) free.push_back(c);
  std::size_t next = 0;
  while (next < paths.size() || free.size() < kBatchDepth) {
    for (; next < paths.size() && !free.empty(); ++next) {
      start(free.back(), paths[next].c_str());
      free.pop_back();
    }
    if (io_uring_submit_and_wait(gRing, 1) < 0) std::exit(1);
    io_uring_cqe* cqe;
    while (io_uring_peek_cqe(gRing, &cqe) == 0) {
      const uint64_t tag = io_uring_cqe_get_data64(cqe);
      const int res = cqe->res;
      io_uring_cqe_seen(gRing, cqe);
      if (finish(tag, res)) free.push_back(static_cast<unsigned>(tag & kCell));
    }
  }
}

// Each file takes an open into the direct descriptor of its cell, a read
// and a close, linked; the close's completion frees the cell.
void ReadDirect(const std::vector<std::string>& paths) {
  const auto start = [](unsigned cell, const char* path) {
    io_uring_sqe* sqe = io_uring_get_sqe(gRing);
    io_uring_prep_openat_direct(sqe, AT_FDCWD, path, O_RDONLY, 0, cell);
    sqe->flags |= IOSQE_IO_LINK;
    io_uring_sqe_set_data64(sqe, 0);  // entries are reused: clear the tag
    sqe = io_uring_get_sqe(gRing);
    io_uring_prep_read(sqe, static_cast<int>(cell), gCellBuf[cell], sizeof gCellBuf[cell], 0);
    // A short read (every read here) would cancel a plain link's close.
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(sqe, 0);
    sqe = io_uring_get_sqe(gRing);
    io_uring_prep_close_direct(sqe, cell);
    io_uring_sqe_set_data64(sqe, kClosed | cell);
  };
  Drive(paths, start, [](uint64_t tag, int) { return (tag & kClosed) != 0; });
}

// Each file takes an open; once it is open, fstat, then a read and a close,
// hard-linked so that the close runs whatever the read returns. The close's
// completion frees the cell, or the open's when it fails.
void ReadChecked(const std::vector<std::string>& paths) {
  const auto start = [](unsigned cell, const char* path) {
    io_uring_sqe* sqe = io_uring_get_sqe(gRing);
    io_uring_prep_openat(sqe, AT_FDCWD, path, O_RDONLY | O_NONBLOCK, 0);
    io_uring_sqe_set_data64(sqe, kOpened | cell);
  };
  const auto finish = [](uint64_t tag, int fd) {
    if (tag & kClosed) return true;
    if (!(tag & kOpened)) return false;
    if (fd < 0) return true;
    const auto cell = static_cast<unsigned>(tag & kCell);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      io_uring_sqe* sqe = io_uring_get_sqe(gRing);
      io_uring_prep_read(sqe, fd, gCellBuf[cell], sizeof gCellBuf[cell], 0);
      sqe->flags |= IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(sqe, 0);
    }
    io_uring_sqe* sqe = io_uring_get_sqe(gRing);
    io_uring_prep_close(sqe, fd);
    io_uring_sqe_set_data64(sqe, kClosed | cell);
    return false;
  };
  Drive(paths, start, finish);
}

// The field files of a walk, read in this order.
class Walk {
 public:
  void Add(const std::string& slot, std::string_view key) {
    if (gRing == nullptr) return ReadFieldFile(slot, key);
    paths_.emplace_back(Path(slot, key));
  }
  ~Walk() {
    if (gRing == nullptr) return;
    if (gChecked)
      ReadChecked(paths_);
    else
      ReadDirect(paths_);
  }

 private:
  std::vector<std::string> paths_;
};

// The master list: every name in enumeration order, then site, login and
// description in list order.
void MasterList(const std::vector<std::string>& order) {
  std::vector<std::string> slots;
  DIR* dir = opendir(std::string(kStoreFolder).c_str());
  if (dir == nullptr) std::exit(1);
  while (const dirent* e = readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") slots.emplace_back(n);
  }
  closedir(dir);
  {
    Walk names;
    for (const std::string& slot : slots) names.Add(slot, "name");
  }
  Walk walk;
  for (const std::string& slot : order) {
    walk.Add(slot, "site");
    walk.Add(slot, "login");
    walk.Add(slot, "desc");
  }
}

// passlist and maillist read name, the grouping field and time; timelist
// name and time.
void Summary(const std::vector<std::string>& order, std::string_view key) {
  Walk walk;
  for (const std::string& slot : order) {
    walk.Add(slot, "name");
    if (key != "time") walk.Add(slot, key);
    walk.Add(slot, "time");
  }
}

// Each line that is a record number opens that record's card: name first,
// then the other fields in the order the card reads them.
void Cards(const std::vector<std::string>& order, const std::vector<std::string>& input) {
  for (const std::string& line : input) {
    const std::size_t k = std::strtoull(line.c_str(), nullptr, 10);
    if (k == 0 || k > order.size()) continue;
    for (const Field& f : kFields) ReadFieldFile(order[k - 1], f.key);
  }
}

// kessvald-tool show: the record whose slot is the first input line, all
// of its fields, with no master list before it.
void Show(const std::vector<std::string>& input) {
  if (input.empty()) return;
  for (const Field& f : kFields) ReadFieldFile(input[0], f.key);
}

// Replaces a field file's contents and flushes it: the least a durable
// save costs.
void Write(const std::string& slot, std::string_view key, const std::string& bytes) {
  const int fd = open(Path(slot, key), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      fsync(fd) != 0)
    std::exit(1);
  close(fd);
}

std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// Each dialog writes the name, then reads and writes each asked field, then
// writes the time stamp.
void Edits(const std::vector<std::string>& ops) {
  for (const std::string& line : ops) {
    std::vector<std::string> words;
    for (std::size_t at = 0, sp; at < line.size(); at = sp + 1) {
      sp = line.find(' ', at);
      if (sp == std::string::npos) sp = line.size();
      words.push_back(line.substr(at, sp - at));
    }
    const std::string& slot = words[0];
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (f > 0 && f < 8) ReadFieldFile(slot, kFields[f].key);
      Write(slot, kFields[f].key, Unhex(words[f + 1]));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  io_uring ring;
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode == "--batched" || mode == "--checked") {
    unsigned workers[2] = {kBatchDepth, 0};
    if (io_uring_queue_init(3 * kBatchDepth, &ring, 0) != 0 ||
        io_uring_register_files_sparse(&ring, kBatchDepth) != 0 ||
        io_uring_register_iowq_max_workers(&ring, workers) != 0) {
      std::fputs("kessvald_floor: io_uring cannot be set up\n", stderr);
      return 1;
    }
    gRing = &ring;
    gChecked = mode == "--checked";
    ++argv;
    --argc;
  }
  if (argc != 2) {
    std::fputs("usage: kessvald_floor [--batched|--checked] "
               "start|list|passlist|maillist|timelist|card|edit|show\n",
               stderr);
    return 2;
  }
  const std::string_view work = argv[1];
  const std::vector<std::string> input = Lines(Slurp("/dev/stdin"));
  // kessvald-tool show reads no master-list order either.
  if (work == "show") {
    Show(input);
    return 0;
  }
  const std::vector<std::string> order = Lines(Slurp("order"));
  MasterList(order);
  if (work == "list") MasterList(order);
  else if (work == "passlist") Summary(order, "pswd");
  else if (work == "maillist") Summary(order, "email");
  else if (work == "timelist") Summary(order, "time");
  else if (work == "card") Cards(order, input);
  else if (work == "edit") Edits(Lines(Slurp("edit.ops")));
  else if (work != "start") return 2;
  return 0;
}
