#include "store/batch.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/split.h"
#include "store/store.h"

namespace {

// A larger field file is left to the plain path, read when its slot is
// handed on: the buffers in flight and the values held stay small whatever
// the store holds.
constexpr std::size_t kBatchedFile = std::size_t{64} << 10;

// Values are held until every slot before theirs is handed on. Files this
// far past the first slot not handed on are opened already, so that one
// slow file holds back no more than the reads that fit in this window.
constexpr std::size_t kWindowFiles = 4 * kBatchDepth;

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

void ReadPlain(std::span<const std::string> slots, std::span<const Field* const> fields,
               const SlotSink& sink) {
  std::vector<Secret> values(fields.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    for (std::size_t j = 0; j < fields.size(); ++j) values[j] = GetInfo(slots[i], fields[j]->key);
    sink(i, values);
  }
}

// What a completion finishes; a request's tag is its cell times 4 plus this.
enum Step : std::uint64_t { kOpen, kRead, kClose };

// A file is numbered slot * fields + field. It takes a cell from its open
// until the ring has closed it: an open, then, for a small regular file, a
// read and a close linked so that the close follows whatever the read does.
// Its value waits in the window, at its number modulo the window's size,
// until its slot is handed on.
class Batch {
 public:
  Batch(std::span<const std::string> slots, std::span<const Field* const> fields,
        const SlotSink& sink)
      : slots_(slots),
        fields_(fields),
        sink_(sink),
        window_(std::max<std::size_t>(1, kWindowFiles / fields.size())),
        held_(window_ * fields.size()),
        replain_(held_.size()),
        left_(window_, fields.size()) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() {
    if (ready_) io_uring_queue_exit(&ring_);
  }

  // Sets up the ring; false when io_uring or an operation it needs is not
  // available.
  bool Start();

  // Reads every file and hands every slot on. False when the ring fails on
  // the way: the slots from Next() on are then still to be read.
  bool Run();

  std::size_t Next() const { return head_; }

 private:
  struct Cell {
    std::string path;
    Secret bytes;  // ciphertext, one byte more than the file's size
    std::size_t file = 0;
  };

  io_uring_sqe* Request(std::size_t cell, Step step);
  void Queue();
  void Opened(std::size_t cell, int res);
  void Read(std::size_t cell, int res);
  void Settle(std::size_t file, bool plain);
  void Deliver();
  bool Abandon();

  std::span<const std::string> slots_;
  std::span<const Field* const> fields_;
  const SlotSink& sink_;
  const std::size_t window_;  // slots whose values may be held
  std::vector<Cell> cells_{kBatchDepth};
  std::vector<std::size_t> free_;  // cells not in use
  std::vector<Secret> held_;
  std::vector<char> replain_;      // per held value: to be read on the plain path
  std::vector<std::size_t> left_;  // files still to settle, per slot of the window
  io_uring ring_;
  bool ready_ = false;
  std::size_t head_ = 0;  // first slot not handed on
  std::size_t next_ = 0;  // next file to open
};

bool Batch::Start() {
  if (io_uring_queue_init(2 * kBatchDepth, &ring_, 0) != 0) return false;
  ready_ = true;
  io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
  const bool usable = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                      io_uring_opcode_supported(probe, IORING_OP_READ) &&
                      io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  io_uring_free_probe(probe);
  if (!usable) return false;
  // A cold open waits in one of the kernel's workers; their default number
  // (four per CPU) would bound the reads in flight.
  unsigned workers[2] = {kBatchDepth, 0};
  io_uring_register_iowq_max_workers(&ring_, workers);
  for (std::size_t c = kBatchDepth; c-- > 0;) free_.push_back(c);
  return true;
}

// Never short of entries: the queue holds two per cell, and a cell has at
// most two requests waiting to be submitted (its read and close, or its
// open).
io_uring_sqe* Batch::Request(std::size_t cell, Step step) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_sqe_set_data64(sqe, 4 * cell + step);
  return sqe;
}

void Batch::Queue() {
  const std::size_t end = std::min(slots_.size(), head_ + window_) * fields_.size();
  for (; next_ < end && !free_.empty(); ++next_) {
    const std::size_t cell = free_.back();
    free_.pop_back();
    io_uring_sqe* sqe = Request(cell, kOpen);
    Cell& c = cells_[cell];
    c.file = next_;
    c.path.clear();
    AppendFieldPath(c.path, slots_[next_ / fields_.size()], fields_[next_ % fields_.size()]->ext);
    io_uring_prep_openat(sqe, AT_FDCWD, c.path.c_str(), kOpenFlags, 0);
  }
}

// As ReadRegularFile: a regular file (links followed) up to kMaxFieldFile
// bytes; anything else reads as nothing. A small one is read on the ring,
// any other case that may read is left to the plain path.
void Batch::Opened(std::size_t cell, int fd) {
  Cell& c = cells_[cell];
  if (fd < 0) {
    // A missing file reads as nothing; any other failure, on the plain path,
    // as it may.
    Settle(c.file, fd != -ENOENT);
    free_.push_back(cell);
    return;
  }
  struct stat st;
  const bool stated = fstat(fd, &st) == 0;
  const bool small = stated && S_ISREG(st.st_mode) &&
                     static_cast<std::size_t>(st.st_size) <= kBatchedFile;
  if (small) {
    // One byte more than the size: a file that grew meanwhile shows it.
    c.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    io_uring_sqe* read = Request(cell, kRead);
    io_uring_prep_read(read, fd, c.bytes.data(), static_cast<unsigned>(c.bytes.size()), 0);
    read->flags |= IOSQE_IO_HARDLINK;
  } else {
    const bool nothing = stated && (!S_ISREG(st.st_mode) ||
                                    static_cast<std::size_t>(st.st_size) > kMaxFieldFile);
    Settle(c.file, !nothing);
  }
  io_uring_prep_close(Request(cell, kClose), fd);
}

void Batch::Read(std::size_t cell, int res) {
  Cell& c = cells_[cell];
  // Anything but the whole file at once: it changed since it was opened, or
  // the read failed. The plain path reads it again.
  if (res < 0 || static_cast<std::size_t>(res) + 1 != c.bytes.size()) {
    Wipe(c.bytes);
    return Settle(c.file, true);
  }
  c.bytes.resize(static_cast<std::size_t>(res));
  Secret& value = held_[c.file % held_.size()];
  if (!DecodeField(c.bytes, value)) Wipe(value);
  Wipe(c.bytes);
  Settle(c.file, false);
}

void Batch::Settle(std::size_t file, bool plain) {
  replain_[file % held_.size()] = plain;
  --left_[file / fields_.size() % window_];
}

void Batch::Deliver() {
  const std::size_t k = fields_.size();
  while (head_ < slots_.size() && left_[head_ % window_] == 0) {
    const std::size_t first = head_ % window_ * k;
    const std::span<Secret> values(held_.data() + first, k);
    for (std::size_t j = 0; j < k; ++j)
      if (replain_[first + j]) values[j] = GetInfo(slots_[head_], fields_[j]->key);
    sink_(head_, values);
    for (Secret& v : values) Wipe(v);
    left_[head_ % window_] = k;
    ++head_;
  }
}

// The ring failed with requests in flight, into whose buffers the kernel may
// still read after the ring is closed, and whose descriptors it may still
// close: neither is touched again (at most kBatchDepth buffers of at most
// kBatchedFile bytes, once per failure). Returns false for Run.
bool Batch::Abandon() {
  new std::vector<Cell>(std::move(cells_));
  return false;
}

// A failure of the ring itself; an interrupted or busy call is tried again.
bool Failed(int res) { return res < 0 && res != -EINTR && res != -EAGAIN && res != -EBUSY; }

bool Batch::Run() {
  std::vector<std::pair<std::size_t, int>> reads;
  std::vector<std::size_t> closed;
  // Until every slot is handed on and every file closed.
  while (head_ < slots_.size() || free_.size() < cells_.size()) {
    Queue();
    if (Failed(io_uring_submit_and_wait(&ring_, 1))) return Abandon();
    reads.clear();
    closed.clear();
    io_uring_cqe* cqe;
    while (io_uring_peek_cqe(&ring_, &cqe) == 0) {
      const std::uint64_t tag = io_uring_cqe_get_data64(cqe);
      const int res = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      const std::size_t cell = tag / 4;
      switch (tag % 4) {
        case kOpen: Opened(cell, res); break;
        case kRead: reads.emplace_back(cell, res); break;
        case kClose: closed.push_back(cell); break;
      }
    }
    // The reads of the files just opened go to the disk before the values
    // come in are decrypted and handed on: cold, the disk works meanwhile.
    if (io_uring_sq_ready(&ring_) > 0 && Failed(io_uring_submit(&ring_))) return Abandon();
    for (const auto& [cell, res] : reads) Read(cell, res);
    free_.insert(free_.end(), closed.begin(), closed.end());
    Deliver();
  }
  return true;
}

}  // namespace

FolderReader::FolderReader() {
  if (PlainIo()) return;
  if (io_uring_queue_init(2 * kBatchDepth, &ring_, 0) != 0) return;
  io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
  ready_ = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
           io_uring_opcode_supported(probe, IORING_OP_READ) &&
           io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  io_uring_free_probe(probe);
  if (!ready_) io_uring_queue_exit(&ring_);
}

FolderReader::~FolderReader() {
  if (ready_) io_uring_queue_exit(&ring_);
}

// The ring failed with requests in flight, into whose buffers the kernel may
// still read: they are left behind, and every later file to the caller.
bool FolderReader::Fail() {
  new std::vector<Secret>(std::move(buffers_));
  io_uring_queue_exit(&ring_);
  ready_ = false;
  return false;
}

void FolderReader::Read(int dfd, std::span<File> files) {
  for (File& f : files) f.read = false;
  if (!ready_ || files.size() > kBatchDepth) return;
  // Waits for `count` completions and hands each on; false when the ring
  // failed.
  const auto collect = [this](std::size_t count, const auto& each) {
    for (std::size_t got = 0; got < count;) {
      if (Failed(io_uring_submit_and_wait(&ring_, 1))) return Fail();
      io_uring_cqe* cqe;
      while (got < count && io_uring_peek_cqe(&ring_, &cqe) == 0) {
        each(io_uring_cqe_get_data64(cqe), cqe->res);
        io_uring_cqe_seen(&ring_, cqe);
        ++got;
      }
    }
    return true;
  };
  std::size_t opens = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // No field file is empty: one listed so is left to the caller, which
    // tells a FIFO or a device put in its place from a file.
    if (files[i].size == 0 || files[i].size > kBatchedFile) continue;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_prep_openat(sqe, dfd, files[i].name->c_str(), kOpenFlags, 0);
    io_uring_sqe_set_data64(sqe, i);
    ++opens;
  }
  std::vector<int> fds(files.size(), -1);
  if (!collect(opens, [&](std::uint64_t i, int fd) { fds[i] = fd; })) return;
  std::size_t requests = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (fds[i] < 0) continue;
    // One byte more than the size: a file that grew, or is no longer what
    // was listed, shows it.
    Secret& buffer = buffers_[i];
    buffer.resize(files[i].size + 1);
    io_uring_sqe* read = io_uring_get_sqe(&ring_);
    io_uring_prep_read(read, fds[i], buffer.data(), static_cast<unsigned>(buffer.size()), 0);
    read->flags |= IOSQE_IO_HARDLINK;
    io_uring_sqe_set_data64(read, 2 * i);
    io_uring_sqe* close = io_uring_get_sqe(&ring_);
    io_uring_prep_close(close, fds[i]);
    io_uring_sqe_set_data64(close, 2 * i + 1);
    requests += 2;
  }
  collect(requests, [&](std::uint64_t tag, int res) {
    if (tag % 2 != 0) return;
    File& f = files[tag / 2];
    Secret& buffer = buffers_[tag / 2];
    if (res >= 0 && static_cast<std::size_t>(res) == f.size) {
      buffer.resize(f.size);
      std::swap(f.bytes, buffer);
      f.read = true;
    }
    Wipe(buffer);
  });
}

bool ReadFields(std::span<const std::string> slots, std::span<const Field* const> fields,
                const SlotSink& sink) {
  if (slots.empty() || fields.empty()) return false;
  if (PlainIo()) {
    ReadPlain(slots, fields, sink);
    return false;
  }
  Batch batch(slots, fields, sink);
  if (!batch.Start()) {
    ReadPlain(slots, fields, sink);
    return false;
  }
  if (batch.Run()) return true;
  // The ring failed midway: the rest is read file by file.
  const std::size_t next = batch.Next();
  ReadPlain(slots.subspan(next), fields, [&](std::size_t i, std::span<Secret> values) {
    sink(next + i, values);
  });
  return false;
}
