// kessvald_gen: makes a benchmark store of N records in DIR/bin, seeded and
// reproducible, plus the inputs the benchmark workloads need:
//   DIR/order     the slots in master-list order, one a line
//   DIR/edit.in   100 record-editor dialogs that save every field, then "exit"
//   DIR/edit.ops  what those dialogs write, for the floor reader
//
// Usage: kessvald_gen DIR N SEED [--durable]
//
// Files are written as SavePswd writes them (same path, mode and bytes) but
// without its temporary file and fsync calls, so 100,000 records take
// seconds. --durable writes through SavePswd instead; bench/run compares
// the two on a small store to show they agree byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench/rng.h"
#include "store/cipher.h"
#include "store/key.h"
#include "store/layout.h"
#include "store/stamp.h"
#include "store/store.h"

namespace {

// Words names and descriptions are made of; some outside ASCII, none with
// digits (a name's digits are its number, which keeps names unique).
constexpr std::array<std::string_view, 40> kWords{
    "Bank",    "bank",    "Mail",   "forum",    "Shop",     "shop",    "Café",   "Ørsted",
    "Müller",  "Żabka",   "Straße", "Москва",   "東京",     "Ångström", "cloud",  "Cloud",
    "Wiki",    "router",  "NAS",    "Steam",    "library",  "Library", "work",   "Work",
    "school",  "Gym",     "doctor", "insurance", "Tax",     "tax",     "phone",  "Zürich",
    "éditeur", "naïve",   "Ελλάδα", "stream",   "Streaming", "VPN",    "backup", "Backup"};

constexpr std::array<std::string_view, 12> kDomains{
    "example.com", "mail.example", "post.example.org", "example.net", "web.example",
    "firma.example", "uni.example.edu", "exemple.fr", "beispiel.de", "esempio.it",
    "ejemplo.es", "przyklad.pl"};

constexpr std::string_view kPasswordChars =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@_";

// The first `count` code points of text (UTF-8).
std::string Prefix(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size() && count > 0; --count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// A few words joined by spaces, at least `chars` bytes long.
std::string Words(Rng& rng, std::size_t chars) {
  std::string text(rng.Pick(kWords));
  while (text.size() < chars) text.append(" ").append(rng.Pick(kWords));
  return text;
}

// A name of 5 to 40 characters that ends in the record's number.
std::string Name(Rng& rng, std::size_t index) {
  const std::string number = std::to_string(index);
  const std::size_t length = std::max<std::size_t>(5 + rng.Below(36), number.size() + 1);
  return Prefix(Words(rng, 4 * length), length - number.size()) + number;
}

std::string Password(Rng& rng) {
  std::string pswd;
  for (std::size_t n = 8 + rng.Below(9); n > 0; --n)
    pswd.push_back(kPasswordChars[rng.Below(kPasswordChars.size())]);
  return pswd;
}

std::string Login(Rng& rng) {
  std::string login;
  for (std::size_t n = 4 + rng.Below(6); n > 0; --n)
    login.push_back(static_cast<char>('a' + rng.Below(26)));
  return login + std::to_string(rng.Below(100));
}

std::string Email(Rng& rng) { return Login(rng) + "@" + std::string(rng.Pick(kDomains)); }

std::string Phone(Rng& rng) {
  char phone[40];
  std::snprintf(phone, sizeof phone, "+%zu %zu %zu", 1 + rng.Below(99), 10 + rng.Below(90),
                1000000 + rng.Below(9000000));
  return phone;
}

// A time stamp between 2012 and 2025; one in a hundred has no microseconds.
std::string Time(Rng& rng) {
  timespec when{};
  when.tv_sec = static_cast<time_t>(1325376000 + rng.Below(14 * 365 * 86400));
  if (!rng.Percent(1)) when.tv_nsec = static_cast<long>(1 + rng.Below(999999)) * 1000;
  return TimeStamp(when);
}

// Values shared by many records, so the grouped views have groups: a pool
// of about n/8 passwords and n/6 addresses, drawn with a skew so that a few
// are shared by many.
struct Pools {
  std::vector<std::string> passwords, emails;
};

const std::string& Shared(Rng& rng, const std::vector<std::string>& pool) {
  const std::size_t a = rng.Below(pool.size()), b = rng.Below(pool.size());
  return pool[std::min(a, b)];
}

// The nine values of one record in field-table order; "" is a field left out.
using Record = std::array<std::string, kFields.size()>;
using Records = std::vector<Record>;

Record MakeRecord(Rng& rng, const Pools& pools, std::size_t index) {
  Record r;
  r[0] = Name(rng, index);
  if (rng.Percent(92)) r[1] = rng.Percent(70) ? Shared(rng, pools.passwords) : Password(rng);
  if (rng.Percent(85)) r[2] = "www." + std::string(rng.Pick(kDomains));
  if (rng.Percent(85)) r[3] = Login(rng);
  if (rng.Percent(45)) r[4] = Phone(rng);
  if (rng.Percent(80)) r[5] = rng.Percent(75) ? Shared(rng, pools.emails) : Email(rng);
  if (rng.Percent(35)) r[6] = Words(rng, 10 + rng.Below(50));
  if (rng.Percent(70)) r[7] = Prefix(Words(rng, 120), 5 + rng.Below(26));
  if (rng.Percent(97)) r[8] = Time(rng);
  return r;
}

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// Writes the record the way SavePswd leaves it, without flushing to disk.
void WriteFast(const Record& r) {
  const std::string slot = mdfive(r[0]);
  const std::string dir = std::string(kStoreFolder) + std::string(gFolderBorder) + slot;
  if (mkdir(dir.c_str(), 0700) != 0) Die(dir);
  std::string cipher;
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    if (r[f].empty()) continue;
    if (!Coder(r[f], cipher)) Die("key");
    const std::string path = FieldPath(slot, kFields[f].ext);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, cipher.data(), cipher.size()) != static_cast<ssize_t>(cipher.size()) ||
        close(fd) != 0)
      Die(path);
  }
}

void WriteDurable(const Record& r) {
  for (std::size_t f = 0; f < kFields.size(); ++f)
    if (!r[f].empty() && SavePswd(r[0], kFields[f].key, r[f]) != SaveStatus::kOk)
      Die(std::string(kFields[f].key));
}

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out.append({kHex[c >> 4], kHex[c & 0xF]});
  return out;
}

// The slots in master-list order: by name, in byte order, stably over the
// order the file system enumerates them in.
void WriteOrder(const std::vector<Record>& records) {
  std::vector<std::string> slots;
  if (!EnumerateSlots(slots)) Die("bin");
  std::vector<std::pair<std::string, std::size_t>> by_slot;  // slot, record
  by_slot.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) by_slot.emplace_back(mdfive(records[i][0]), i);
  std::sort(by_slot.begin(), by_slot.end());
  std::vector<std::pair<std::string, std::string>> named;  // name, slot
  for (const std::string& slot : slots) {
    const auto it = std::lower_bound(by_slot.begin(), by_slot.end(), std::make_pair(slot, std::size_t{0}));
    named.emplace_back(records[it->second][0], slot);
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  FILE* out = std::fopen("order", "w");
  if (out == nullptr) Die("order");
  for (const auto& [name, slot] : named) std::fprintf(out, "%s\n", slot.c_str());
  if (std::fclose(out) != 0) Die("order");
}

// 100 editor dialogs, each updating an existing record and answering every
// prompt with a new value. edit.ops holds, for each dialog, the slot and the
// ciphertexts it writes (name, the seven fields, a time stamp) in hex.
void WriteEditScript(const std::vector<Record>& records, Rng& rng, const Pools& pools) {
  FILE* in = std::fopen("edit.in", "w");
  FILE* ops = std::fopen("edit.ops", "w");
  if (in == nullptr || ops == nullptr) Die("edit script");
  std::string cipher;
  for (std::size_t k = 0; k < 100; ++k) {
    const Record& old = records[(k * 7919 + 17) % records.size()];
    Record fresh = MakeRecord(rng, pools, 0);
    fresh[0] = old[0];
    std::fprintf(in, "new\n%s\n", fresh[0].c_str());
    std::fprintf(ops, "%s", mdfive(fresh[0]).c_str());
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (fresh[f].empty()) fresh[f] = f == 8 ? Time(rng) : Words(rng, 5);
      if (f > 0 && f < 8) std::fprintf(in, "%s\n", fresh[f].c_str());
      if (!Coder(fresh[f], cipher)) Die("key");
      std::fprintf(ops, " %s", Hex(cipher).c_str());
    }
    std::fprintf(ops, "\n");
  }
  std::fprintf(in, "exit\n");
  if (std::fclose(in) != 0 || std::fclose(ops) != 0) Die("edit script");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::string_view(argv[4]) != "--durable")) {
    std::fputs("usage: kessvald_gen DIR N SEED [--durable]\n", stderr);
    return 2;
  }
  const std::size_t n = std::strtoull(argv[2], nullptr, 10);
  Rng rng{std::strtoull(argv[3], nullptr, 10)};
  const bool durable = argc == 5;
  if (n == 0) {
    std::fputs("N must be at least 1\n", stderr);
    return 2;
  }
  umask(077);
  if (mkdir(argv[1], 0700) != 0 || chdir(argv[1]) != 0) Die(argv[1]);
  if (BaseContur() != StoreState::kCreated) Die("bin");
  std::string error;
  if (!TakeKey({}, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  Pools pools;
  for (std::size_t i = 0; i < n / 8 + 1; ++i) pools.passwords.push_back(Password(rng));
  for (std::size_t i = 0; i < n / 6 + 1; ++i) pools.emails.push_back(Email(rng));
  Records records;
  records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    records.push_back(MakeRecord(rng, pools, i));
    if (durable)
      WriteDurable(records.back());
    else
      WriteFast(records.back());
  }
  WriteOrder(records);
  WriteEditScript(records, rng, pools);
  return 0;
}
