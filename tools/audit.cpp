/*
 * Audits every stored record without showing or keeping a password: AuditCommand optionally opens
 * a breach list, checks the key, then walks the store and turns each record folder into an Audited
 * entry through Weigh, which keeps only a SHA-1 digest, the age, the strength and whether the
 * password equals the name or login. FindReused and then FindBreaches add findings by sorting the
 * entries on their digests, Count totals them, and PrintText or PrintJson reports only the records
 * with findings plus a summary. Digests are wiped before returning, and any finding makes the exit
 * status a failure. The options live in audit_options, which CLI parsing fills before RunAudit
 * reads them.
 */
#include "tools/audit.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/exit_status.h"
#include "store/layout.h"
#include "store/store.h"
#include "term/io.h"
#include "term/progress.h"
#include "tools/breach.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/report.h"
#include "tools/strength.h"

namespace {

using Digest = std::array<std::uint8_t, SHA1_DIGEST_SIZE>;

// What the audit keeps of a record: never its password, only the digest
// that tells equal ones apart and finds it in a breach list.
struct Audited {
  std::string shown;  // the name quoted, or the folder when the name does not read
  std::string name, slot;
  Digest digest{};
  bool unreadable = false, empty = false;
  // Points only at a string literal from Weigh, so the view never dangles; empty means neither.
  std::string_view equal_to;  // "name" or "login"
  // Set only when the strength falls below kWeakBits.
  std::optional<double> weak_bits;
  // Set only when the age is strictly over the --older-than limit.
  std::optional<long> age_days;
  std::size_t reused = 0;           // how many others have the same password
  // Indices into the same vector of Audited, capped at kJsonNames, while `reused` counts every
  // other record.
  std::vector<std::size_t> shares;  // the first of them
  // Present only for a password found in the list; a count of 0 still marks it breached.
  std::optional<std::uint64_t> breached;
};

// Names listed per reused password; the rest are counted.
constexpr std::size_t kTextNames = 3, kJsonNames = 10;

// The days since a time stamp "YYYY-MM-DD HH:MM:SS...", local time.
std::optional<long> AgeDays(std::string_view stamp, std::time_t now) {
  tm t{};
  char tail;
  // Only the first 19 characters are parsed. %c matches only if the fields stop early, in which
  // case sscanf returns 7 and the stamp is rejected; an empty stamp returns fewer than 6.
  const std::string head(stamp.substr(0, 19));
  if (std::sscanf(head.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &tail) != 6)
    return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // -1 lets mktime decide whether daylight saving applies to the local time.
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  // The result is whole days, truncated toward zero, so a stamp 36 hours old gives 1.
  return static_cast<long>(std::difftime(now, when) / 86400);
}

Audited Weigh(const StoredRecord& r, unsigned older_than, std::time_t now) {
  const auto value = [&](std::string_view key) -> const Secret& {
    return r.values[FieldIndex(key)];
  };
  Audited a;
  a.name = std::string(r.name);
  a.slot = Escaped(r.slot);
  // A record whose name does not read is shown by its folder, as "bin/" plus the escaped slot.
  a.shown = r.name.empty() ? "bin/" + a.slot : Quoted(r.name);
  a.unreadable = r.states[FieldIndex("name")] == FieldState::kUnreadable ||
                 r.states[FieldIndex("pswd")] == FieldState::kUnreadable;
  const Secret& pswd = value("pswd");
  // An unreadable password is not also counted as empty.
  a.empty = pswd.empty() && !a.unreadable;
  // The age is checked even for empty passwords. With a limit of 90, an age of 91 days is flagged
  // and 90 is not.
  if (const auto age = AgeDays(value("time"), now); age && *age > static_cast<long>(older_than))
    a.age_days = age;
  // Without a password, the digest, equality and strength checks are skipped.
  if (pswd.empty()) return a;
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, pswd.size(), reinterpret_cast<const std::uint8_t*>(pswd.data()));
  sha1_digest(&ctx, a.digest.size(), a.digest.data());
  // The hash state is wiped because it was derived from the password.
  WipeBytes(&ctx, sizeof ctx);
  // Comparison is exact, and the name is tested first, so a password equal to both name and login
  // reports "name".
  if (pswd == value("name")) a.equal_to = "name";
  else if (pswd == value("login")) a.equal_to = "login";
  // The name, login and site are passed along with the password for the strength estimate.
  const double bits = StrengthBits(pswd, {value("name"), value("login"), value("site")});
  if (bits < kWeakBits) a.weak_bits = bits;
  return a;
}

// Links the records whose passwords have the same digest: each learns how
// many others share it, and the first kJsonNames of them.
void FindReused(std::vector<Audited>& all) {
  // Only readable, non-empty passwords take part in reuse.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].empty && !all[i].unreadable) order.push_back(i);
  // A stable sort keeps store order within equal digests, so `shares` lists the others in the
  // order the walk met them.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return all[a].digest < all[b].digest; });
  // Each pass handles one run [i, j) of equal digests; j then starts the next run.
  for (std::size_t i = 0, j; i < order.size(); i = j) {
    for (j = i + 1; j < order.size() && all[order[j]].digest == all[order[i]].digest;) ++j;
    // Runs of one are skipped. In a run of three equal digests, each entry gets reused = 2 and the
    // two others in `shares`.
    for (std::size_t k = i; j - i > 1 && k < j; ++k) {
      Audited& a = all[order[k]];
      a.reused = j - i - 1;
      for (std::size_t m = i; m < j && a.shares.size() < kJsonNames; ++m)
        if (m != k) a.shares.push_back(order[m]);
    }
  }
}

std::string Hex(const Digest& d) {
  std::string hex;
  for (std::uint8_t b : d) {
    // Uppercase hex, two characters per byte, so a 20-byte SHA-1 digest becomes 40 characters.
    hex.push_back("0123456789ABCDEF"[b >> 4]);
    hex.push_back("0123456789ABCDEF"[b & 15]);
  }
  return hex;
}

// Looks every distinct password up in the list, in the order of their
// digests, so that neighbouring look-ups share the pages they read.
bool FindBreaches(const BreachList& list, std::vector<Audited>& all, std::string& why) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].empty && !all[i].unreadable) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return all[a].digest < all[b].digest; });
  std::vector<std::string> hashes;
  // One hash per distinct digest, so the results are indexed by k, the rank of the distinct
  // digest.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i == 0 || all[order[i]].digest != all[order[i - 1]].digest)
      hashes.push_back(Hex(all[order[i]].digest));
  std::vector<Breach> found;
  std::vector<std::uint64_t> counts;
  if (!FindAllBreached(list, hashes, found, counts, why)) return false;
  for (std::size_t i = 0, k = 0; i < order.size(); ++i) {
    // k advances on each new digest in the same sorted order used to build `hashes`, so every
    // record sharing a password gets that password's result.
    if (i > 0 && all[order[i]].digest != all[order[i - 1]].digest) ++k;
    if (found[k] == Breach::kFound) all[order[i]].breached = counts[k];
  }
  for (std::string& h : hashes) WipeBytes(h.data(), h.size());
  return true;
}

struct Counts {
  std::size_t records = 0, reused = 0, weak = 0, empty = 0, equal = 0, old = 0, breached = 0,
              unreadable = 0;
  // The record total is left out; only findings count.
  std::size_t Any() const { return reused + weak + empty + equal + old + breached + unreadable; }
};

Counts Count(const std::vector<Audited>& all) {
  Counts c;
  c.records = all.size();
  for (const Audited& a : all) {
    // Each record counts at most once per kind of finding, however many others share its password.
    c.reused += a.reused > 0;
    c.weak += a.weak_bits.has_value();
    c.empty += a.empty;
    c.equal += !a.equal_to.empty();
    c.old += a.age_days.has_value();
    c.breached += a.breached.has_value();
    c.unreadable += a.unreadable;
  }
  return c;
}

// The others sharing a's password: up to kTextNames names, then how many more.
std::string Others(const std::vector<Audited>& all, const Audited& a) {
  const std::size_t total = a.reused;
  std::string text;
  for (std::size_t k = 0; k < a.shares.size() && k < kTextNames; ++k)
    text.append(k == 0 ? "" : ", ").append(all[a.shares[k]].shown);
  // The "more" count uses the full reused total. With 5 others, three names are followed by " and
  // 2 more".
  if (total > kTextNames) text.append(" and " + std::to_string(total - kTextNames) + " more");
  return text;
}

void PrintText(const std::vector<Audited>& all, const Counts& c, const AuditOptions& o) {
  char bits[64];
  for (const Audited& a : all) {
    std::vector<std::string> found;
    if (a.unreadable) found.push_back("does not read under the key");
    if (a.empty) found.push_back("empty");
    if (a.reused > 0) found.push_back("reused (also " + Others(all, a) + ")");
    if (a.weak_bits) {
      std::snprintf(bits, sizeof bits, "weak (%.1f bits)", *a.weak_bits);
      found.push_back(bits);
    }
    if (!a.equal_to.empty()) found.push_back("equal to the " + std::string(a.equal_to));
    if (a.age_days) found.push_back(std::to_string(*a.age_days) + " days old");
    if (a.breached)
      found.push_back(*a.breached > 0 ? "breached (seen " + std::to_string(*a.breached) + " times)"
                                      : "breached");
    // Records with no finding print no line, but the summary still counts them among the records.
    if (found.empty()) continue;
    std::string line = a.shown + ":";
    for (std::size_t i = 0; i < found.size(); ++i) line.append(i ? "; " : " ").append(found[i]);
    Print(line);
  }
  std::string summary = "Records: " + std::to_string(c.records) +
                        ", reused: " + std::to_string(c.reused) +
                        ", weak: " + std::to_string(c.weak) + ", empty: " + std::to_string(c.empty) +
                        ", equal to name or login: " + std::to_string(c.equal) + ", older than " +
                        std::to_string(o.older_than) + " days: " + std::to_string(c.old);
  // The breached count appears only when a breach list was given; the unreadable count appears
  // only when it is non-zero.
  if (!o.breached.empty()) summary += ", breached: " + std::to_string(c.breached);
  if (c.unreadable > 0) summary += ", unreadable: " + std::to_string(c.unreadable);
  Print(summary + ".");
}

void PrintJson(const std::vector<Audited>& all, const Counts& c, const AuditOptions& o) {
  using nlohmann::ordered_json;
  ordered_json records = ordered_json::array();
  for (const Audited& a : all) {
    ordered_json r;
    if (a.unreadable) r["unreadable"] = true;
    if (a.empty) r["empty"] = true;
    if (a.reused > 0) {
      ordered_json names = ordered_json::array();
      for (std::size_t k : a.shares) names.push_back(all[k].name);
      r["reused_with"] = names;
      r["reused_count"] = a.reused;
    }
    // Rounded to one decimal, matching the %.1f of the text output.
    if (a.weak_bits) r["weak_bits"] = std::round(*a.weak_bits * 10) / 10;
    if (!a.equal_to.empty()) r["equal_to"] = a.equal_to;
    if (a.age_days) r["age_days"] = *a.age_days;
    if (a.breached) r["breached"] = *a.breached;
    if (r.empty()) continue;
    // Name and slot come first, followed by the findings in the order they were set, because
    // ordered_json keeps insertion order.
    ordered_json one = {{"name", a.name}, {"slot", a.slot}};
    one.update(r);
    records.push_back(one);
  }
  ordered_json summary = {{"records", c.records}, {"reused", c.reused}, {"weak", c.weak},
                          {"empty", c.empty}, {"equal", c.equal}, {"old", c.old}};
  if (!o.breached.empty()) summary["breached"] = c.breached;
  // Unlike in the text summary, the unreadable count is always present in JSON.
  summary["unreadable"] = c.unreadable;
  const ordered_json doc = {{"older_than_days", o.older_than}, {"records", records},
                            {"summary", summary}};
  // The output is indented by two spaces and not escaped to ASCII; invalid UTF-8 in a name is
  // replaced instead of making dump throw.
  Print(doc.dump(2, ' ', false, ordered_json::error_handler_t::replace));
}

}  // namespace

int AuditCommand(const AuditOptions& o) {
  BreachList list;
  std::string why;
  // The breach list is opened before the store is read, so a bad file fails before any work is
  // done.
  if (!o.breached.empty() && !OpenBreachList(o.breached, list, why)) {
    Warn("Cannot use the breach list " + o.breached + ": " + why + ".");
    return kExitFailed;
  }
  // A negative status means reading may go on; any other value is returned as the exit status.
  if (const int status = KeyMayRead(); status >= 0) return status;
  const std::time_t now = std::time(nullptr);
  std::vector<Audited> all;
  StartProgress("Audit");
  const bool read = WalkRecords([&](const StoredRecord& r) {
    StepProgress(r.number, r.count);
    // Entries that are not folders still step the progress but are not audited.
    if (r.folder) all.push_back(Weigh(r, o.older_than, now));
  });
  if (!read) return ReportStoreUnreadable();
  FindReused(all);
  if (!o.breached.empty() && !FindBreaches(list, all, why)) {
    Warn("Cannot use the breach list " + o.breached + ": " + why + ".");
    return kExitFailed;
  }
  const Counts counts = Count(all);
  if (o.format == "json") PrintJson(all, counts, o);
  else PrintText(all, counts, o);
  for (Audited& a : all) WipeBytes(a.digest.data(), a.digest.size());
  // Any finding makes the exit status kExitFailed, so a caller can test the result without reading
  // the report.
  return counts.Any() > 0 ? kExitFailed : kExitOk;
}

namespace {

// Filled by CLI option parsing before RunAudit passes it to AuditCommand.
AuditOptions audit_options;

void AddAuditOptions(CLI::App& sub) {
  AuditOptions& o = audit_options;
  sub.add_option("--older-than", o.older_than, "Flag passwords not changed for DAYS")
      ->type_name("DAYS")
      ->capture_default_str();
  sub.add_option("--format", o.format, "text or json")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  sub.add_option("--breached", o.breached, "Look every password up in this breach list")
      ->type_name("FILE")
      ->check(Completes(kFile))
      ->transform(AbsolutePath);
}

int RunAudit() { return AuditCommand(audit_options); }

}  // namespace

const ToolCommand kAuditRow{"audit", "List weak, reused and old passwords, unshown",
                            AddAuditOptions, AlwaysOnStore, RunAudit};
