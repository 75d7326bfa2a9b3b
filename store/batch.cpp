#include "store/batch.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "store/files.h"
#include "store/store.h"

namespace {

// A larger field file is read on its own, file by file, so that the buffers
// in flight stay small whatever the store holds.
constexpr std::size_t kBatchedFile = std::size_t{64} << 10;

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

void ReadPlain(std::span<const std::string> slots, std::span<const Field* const> fields,
               const SlotSink& sink) {
  std::vector<Secret> values(fields.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    for (std::size_t j = 0; j < fields.size(); ++j) values[j] = GetInfo(slots[i], fields[j]->key);
    sink(i, values);
  }
}

// The files of slots [head, head + window) are open, being read or read; a
// slot's values are handed on once all its files are read and every slot
// before it has been handed on. A cell is the place of one file of one slot
// of the window; request tags are the cell number, twice, plus 1 for a read.
class Batch {
 public:
  Batch(std::span<const std::string> slots, std::span<const Field* const> fields,
        const SlotSink& sink)
      : slots_(slots),
        fields_(fields),
        sink_(sink),
        window_(std::max<std::size_t>(1, kBatchDepth / fields.size())),
        cells_(window_ * fields.size()),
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
    Secret bytes;  // ciphertext
    Secret value;
    int fd = -1;
  };

  void Queue();
  void Opened(std::size_t cell, int res);
  void Finish(std::size_t cell, bool read);
  void ReadAlone(std::size_t cell);
  void Deliver();
  bool Abandon();

  std::span<const std::string> slots_;
  std::span<const Field* const> fields_;
  const SlotSink& sink_;
  const std::size_t window_;  // slots in flight
  std::vector<Cell> cells_;
  std::vector<std::size_t> left_;  // files still to read, per slot of the window
  std::vector<Secret> values_;
  io_uring ring_;
  bool ready_ = false;
  std::size_t head_ = 0;  // first slot not handed on
  std::size_t next_ = 0;  // next file to open, numbered slot * fields + field
};

bool Batch::Start() {
  if (io_uring_queue_init(kBatchDepth, &ring_, 0) != 0) return false;
  ready_ = true;
  io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
  const bool usable = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                      io_uring_opcode_supported(probe, IORING_OP_READ);
  io_uring_free_probe(probe);
  if (!usable) return false;
  // A cold open waits in one of the kernel's workers; their default number
  // (four per CPU) would bound the reads in flight.
  unsigned workers[2] = {kBatchDepth, 0};
  io_uring_register_iowq_max_workers(&ring_, workers);
  values_.resize(fields_.size());
  return true;
}

void Batch::Queue() {
  const std::size_t k = fields_.size();
  const std::size_t end = std::min(slots_.size(), head_ + window_) * k;
  for (; next_ < end; ++next_) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return;
    const std::size_t cell = next_ % cells_.size();
    Cell& c = cells_[cell];
    c.path.clear();
    AppendFieldPath(c.path, slots_[next_ / k], fields_[next_ % k]->ext);
    io_uring_prep_openat(sqe, AT_FDCWD, c.path.c_str(), kOpenFlags, 0);
    io_uring_sqe_set_data64(sqe, 2 * cell);
  }
}

// As ReadRegularFile: a regular file (links followed) up to kMaxFieldFile
// bytes; anything else reads as nothing. Small files are read on the ring.
void Batch::Opened(std::size_t cell, int res) {
  Cell& c = cells_[cell];
  if (res < 0) return Finish(cell, false);
  c.fd = res;
  struct stat st;
  if (fstat(c.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxFieldFile)
    return Finish(cell, false);
  const auto size = static_cast<std::size_t>(st.st_size);
  // A cell takes one entry at a time, so the queue always has room.
  io_uring_sqe* sqe = size <= kBatchedFile ? io_uring_get_sqe(&ring_) : nullptr;
  if (sqe == nullptr) return ReadAlone(cell);
  // One byte more than the size: a file that grew meanwhile shows it.
  c.bytes.resize(size + 1);
  io_uring_prep_read(sqe, c.fd, c.bytes.data(), static_cast<unsigned>(size + 1), 0);
  io_uring_sqe_set_data64(sqe, 2 * cell + 1);
}

// Reads the cell's file again, from its path, by the rules of the plain path.
void Batch::ReadAlone(std::size_t cell) {
  Cell& c = cells_[cell];
  close(c.fd);
  c.fd = -1;
  Finish(cell, ReadRegularFile(c.path.c_str(), c.bytes, kMaxFieldFile));
}

void Batch::Finish(std::size_t cell, bool read) {
  Cell& c = cells_[cell];
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  if (!read || !DecodeField(c.bytes, c.value)) Wipe(c.value);
  Wipe(c.bytes);
  // A file read alone may have been large: every cell keeping such a buffer
  // would hold the depth times the largest file.
  if (c.bytes.capacity() > kBatchedFile) c.bytes.shrink_to_fit();
  --left_[cell / fields_.size()];
}

void Batch::Deliver() {
  const std::size_t k = fields_.size();
  while (head_ < slots_.size() && left_[head_ % window_] == 0) {
    const std::size_t first = head_ % window_ * k;
    for (std::size_t j = 0; j < k; ++j) values_[j] = std::move(cells_[first + j].value);
    sink_(head_, values_);
    for (Secret& v : values_) Wipe(v);
    left_[head_ % window_] = k;
    ++head_;
  }
}

// The ring failed with requests in flight, into whose buffers the kernel
// may still read after the ring is closed: the cells are never freed (at
// most kBatchDepth buffers of at most kBatchedFile bytes, once per
// failure). Returns false for Run.
bool Batch::Abandon() {
  for (Cell& c : cells_)
    if (c.fd >= 0) close(c.fd);
  new std::vector<Cell>(std::move(cells_));
  return false;
}

bool Batch::Run() {
  while (head_ < slots_.size()) {
    Queue();
    const int n = io_uring_submit_and_wait(&ring_, 1);
    if (n < 0 && n != -EINTR && n != -EAGAIN && n != -EBUSY) return Abandon();
    io_uring_cqe* cqe;
    while (io_uring_peek_cqe(&ring_, &cqe) == 0) {
      const std::size_t cell = io_uring_cqe_get_data64(cqe) / 2;
      const bool is_read = io_uring_cqe_get_data64(cqe) % 2 == 1;
      const int res = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      if (!is_read) {
        Opened(cell, res);
      } else if (res >= 0 && static_cast<std::size_t>(res) + 1 == cells_[cell].bytes.size()) {
        cells_[cell].bytes.resize(static_cast<std::size_t>(res));
        Finish(cell, true);
      } else {
        ReadAlone(cell);  // it changed size or failed since it was opened
      }
    }
    Deliver();
  }
  return true;
}

}  // namespace

void ReadFields(std::span<const std::string> slots, std::span<const Field* const> fields,
                const SlotSink& sink) {
  if (slots.empty() || fields.empty()) return;
  const char* io = std::getenv("KESSVALD_IO");
  if (io != nullptr && std::string_view(io) == "plain") return ReadPlain(slots, fields, sink);
  Batch batch(slots, fields, sink);
  if (!batch.Start()) return ReadPlain(slots, fields, sink);
  if (batch.Run()) return;
  // The ring failed midway: the rest is read file by file.
  const std::size_t next = batch.Next();
  ReadPlain(slots.subspan(next), fields, [&](std::size_t i, std::span<Secret> values) {
    sink(next + i, values);
  });
}
