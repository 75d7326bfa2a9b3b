// kessvald-tool otp, set NAME otp and audit on small stores: the code of
// the first usable secret, secrets stored and refused, and every finding
// of the audit, with and without a breach list, in both formats.
#include <gtest/gtest.h>
#include <nettle/sha1.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "store/stamp.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"
#include "tools/totp.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1";
// Base32 secret used for computing codes, and the form set must write back.
constexpr std::string_view kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

class Otp : public testing::Test {
 protected:
  // Runs the tool in dir_ with kA; env entries are appended after those WithKeys sets, and input
  // is what standard input receives.
  Outcome Tool(std::vector<std::string> args, std::string_view input = "",
               std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions o = WithKeys(kA, {}, std::move(args));
    o.env.insert(o.env.end(), env.begin(), env.end());
    return RunIn(ToolBinary(), dir_.path(), input, o);
  }
  // The comment as show prints it, ending in a newline.
  std::string Comment(std::string_view name) {
    return Tool({"show", std::string(name), "--field", "comment"}).out;
  }
  TempDir dir_;
};

// The code of secret at the time now, as liboath gives it.
std::string CodeAt(std::string_view secret, std::time_t now, unsigned digits) {
  Totp totp;
  totp.secret = secret;
  totp.digits = digits;
  Secret code;
  unsigned left;
  std::string why;
  // why explains a failure in the assertion message. The newline added afterwards matches the
  // tool's line on standard output.
  EXPECT_TRUE(TotpCode(totp, now, code, left, why)) << why;
  return std::string(code) + "\n";
}

TEST_F(Otp, PrintsTheCodeOfTheFirstSecretAndNamesTheOthers) {
  const std::string comment = "note\nTOTP: otpauth://totp/Bank?secret=" + std::string(kSecret) +
                              "&digits=8\nkey=JBFHX9CSUMMI2IFV";
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}, {"comment", comment}});
  const std::time_t before = std::time(nullptr);
  const Outcome got = Tool({"otp", "Bank"});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(got.status, 0) << got.err;
  // The period may have turned during the run.
  EXPECT_TRUE(got.out == CodeAt(kSecret, before, 8) || got.out == CodeAt(kSecret, after, 8))
      << got.out;
  // The seconds left vary from run to run, hence a regular expression rather than a fixed text.
  EXPECT_TRUE(std::regex_match(got.err, std::regex("line 3 of the comment holds another secret; "
                                                   "not used\nvalid for [0-9]+ more seconds\n")))
      << got.err;
}

TEST_F(Otp, SaysWhyThereIsNoCode) {
  SaveRecord(dir_.path(), kA, "Plain", {{"name", "Plain"}, {"comment", "just a note"}});
  SaveRecord(dir_.path(), kA, "Broken",
             {{"name", "Broken"}, {"comment", "TOTP: 1234\notpauth://hotp/x?secret=AAAA"}});
  SaveRecord(dir_.path(), kA, "Later",
             {{"name", "Later"}, {"comment", "TOTP: 1234\nTOTP: " + std::string(kSecret)}});
  const struct {
    std::vector<std::string> args;
    std::string err;  // a regular expression
    int status;
  } cases[] = {
      {{"otp", "Plain"}, "\"Plain\" has no TOTP secret in its comment\n", 1},
      {{"otp", "Broken"},
       "line 1 of the comment: the secret is not base32 \\(A-Z, 2-7\\)\n"
       "line 2 of the comment: counter-based \\(HOTP\\) codes are not supported\n",
       1},
      {{"otp", "Later"},
       "line 1 of the comment: the secret is not base32 \\(A-Z, 2-7\\); not used\n"
       "valid for [0-9]+ more seconds\n",
       0},
      {{"otp", "Nobody"}, "no record named \"Nobody\"\n", 1},
      {{"otp", "Later", "--qr"}, "--qr draws on a terminal only, and standard output is not one\n",
       2},
  };
  // Failed runs print nothing on standard output; c.args[1] is the record name in the messages.
  for (const auto& c : cases) {
    const Outcome got = Tool(c.args);
    EXPECT_EQ(got.status, c.status) << c.args[1];
    EXPECT_TRUE(std::regex_match(got.err, std::regex(c.err))) << got.err;
    if (c.status != 0) {
      EXPECT_EQ(got.out, "") << c.args[1];
    }
  }
}

TEST_F(Otp, CopiesTheCodeAsClipDoes) {
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}, {"comment", "TOTP: " + std::string(kSecret)}});
  TempDir fake;
  // Shell script named xclip, put first on PATH. When -in is among its arguments, it writes its
  // standard input to clipboard next to itself; any other call does nothing.
  WriteFile(fake.path() / "xclip", "#!/bin/sh\ncase \" $* \" in *\" -in \"*) cat > \"$(dirname \"$0\")/clipboard\" ;; esac\n");
  // owner_all includes execute, so the script can run.
  fs::permissions(fake.path() / "xclip", fs::perms::owner_all);
  const std::time_t before = std::time(nullptr);
  // DISPLAY is set and WAYLAND_DISPLAY is empty, and with these the code reaches the script; the
  // KESSVALD_CLIP_TIME of 1 comes back in the message as the clearing time.
  const Outcome got = Tool({"otp", "Bank", "--clip"}, "",
                           {{"PATH", fake.path().string() + ":" + std::getenv("PATH")},
                            {"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", ""},
                            {"KESSVALD_CLIP_TIME", "1"}});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "");
  // The script stores the code without a newline, so one is added before comparing with CodeAt.
  const std::string copied = Slurp(fake.path() / "clipboard") + "\n";
  EXPECT_TRUE(copied == CodeAt(kSecret, before, 6) || copied == CodeAt(kSecret, after, 6))
      << copied;
  EXPECT_TRUE(std::regex_match(got.err, std::regex("Copied the code of \"Bank\"; clears in 1 "
                                                   "seconds.\nvalid for [0-9]+ more seconds\n")))
      << got.err;
}

TEST_F(Otp, SetStoresOrReplacesTheSecretLine) {
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}, {"comment", "note"}});
  const std::string uri =
      "otpauth://totp/Bank?secret=" + std::string(kSecret) + "&algorithm=SHA1&digits=6&period=30";
  // A bare secret in lower case with spaces is stored as a full URI: upper case, spaces dropped,
  // the name as label, and SHA1, 6 digits and 30 seconds spelt out. The comment had no secret
  // line, so the new line goes after "note".
  Outcome got = Tool({"set", "Bank", "otp", "--stdin"}, "gezd gnbv gy3t qojq gezd gnbv gy3t qojq\n");
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(Comment("Bank"), "note\n" + uri + "\n");
  // A URI replaces the line as it was typed.
  const std::string given = "otpauth://totp/ACME:me?secret=JBFHX9CSUMMI2IFV&issuer=ACME&digits=8";
  // Leading spaces are trimmed; the rest is kept as typed, issuer and 8 digits included.
  got = Tool({"set", "Bank", "otp"}, "  " + given + "\n");
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(Comment("Bank"), "note\n" + given + "\n");
  // KeePassXC's form is spelt out; a new name makes a record.
  got = Tool({"set", "New one", "otp"}, "key=JBFHX9CSUMMI2IFV&step=60&size=7\n");
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(Comment("New one"), "otpauth://totp/New%20one?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1"
                                "&digits=7&period=60\n");
  EXPECT_EQ(Tool({"show", "New one", "--field", "name"}).out, "New one\n");
}

TEST_F(Otp, SetRefusesWhatIsNoSecretAndKeepsTheComment) {
  // The line "TOTP: AAAAAAAA" must survive every refused input below.
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}, {"comment", "note\nTOTP: AAAAAAAA"}});
  // '1' is outside base32. Nine characters is a length no base32 text has, since only lengths of
  // 0, 2, 4, 5 or 7 modulo 8 occur. counter belongs to counter-based codes. MD5 is not an accepted
  // algorithm. Empty input gives no value at all.
  const struct {
    std::string input, err;
  } cases[] = {
      {"JBRUF4RFHVWA9RB8\n", "not a TOTP secret: the secret is not base32 (A-Z, 2-7)\n"},
      {"JBSWY3DPE\n", "not a TOTP secret: the secret's length is not that of base32\n"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&counter=3\n",
       "not a TOTP secret: unsupported parameter \"counter\"\n"},
      {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5\n",
       "not a TOTP secret: the algorithm is not SHA1, SHA256 or SHA512\n"},
      {"", "no value given\n"},
  };
  for (const auto& c : cases) {
    const Outcome got = Tool({"set", "Bank", "otp", "--stdin"}, c.input);
    EXPECT_EQ(got.status, 1) << c.input;
    EXPECT_EQ(got.err, c.err);
  }
  // After five refusals, each with status 1, the comment is as it was.
  EXPECT_EQ(Comment("Bank"), "note\nTOTP: AAAAAAAA\n");
}

// Upper-case hex of the SHA-1 of text, 40 characters with the high nibble first, as the breach
// list lines below use before ":count".
std::string Sha1Hex(std::string_view text) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  std::string hex;
  for (uint8_t b : digest) {
    hex.push_back("0123456789ABCDEF"[b >> 4]);
    hex.push_back("0123456789ABCDEF"[b & 15]);
  }
  return hex;
}

// kStrong is the one password meant to raise no finding; kShared goes into three records to make
// them reused.
constexpr std::string_view kStrong = "vT8#qL2!mZ9@wR4$kP7&", kShared = "Ghq7%Lw2!xPz9#Rm4&Tb";

class Audit : public Otp {
 protected:
  // Every record but Old is stamped now, so only Old is past the age limit. forum's password
  // equals its name and Bank's equals its login; Empty has no password.
  void SetUp() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now_ = TimeStamp(now);
    SaveRecord(dir_.path(), kA, "Clean", {{"name", "Clean"}, {"pswd", kStrong}, {"time", now_}});
    for (std::string_view name : {"Mail", "Shop", "Wiki"})
      SaveRecord(dir_.path(), kA, name, {{"name", name}, {"pswd", kShared}, {"time", now_}});
    SaveRecord(dir_.path(), kA, "forum", {{"name", "forum"}, {"pswd", "forum"}, {"time", now_}});
    SaveRecord(dir_.path(), kA, "Bank",
               {{"name", "Bank"}, {"pswd", "jsmith"}, {"login", "jsmith"}, {"time", now_}});
    SaveRecord(dir_.path(), kA, "Empty", {{"name", "Empty"}, {"site", "x"}, {"time", now_}});
    SaveRecord(dir_.path(), kA, "Old",
               {{"name", "Old"}, {"pswd", "Zq4!rT8@kM2#xW7$"}, {"time", "2001-02-03 04:05:06"}});
  }
  std::string now_;
};

TEST_F(Audit, ListsEveryFindingWithoutAPassword) {
  const Outcome got = Tool({"audit"});
  // Findings make the status 1, while standard error stays empty.
  EXPECT_EQ(got.status, 1) << got.err;
  EXPECT_EQ(got.err, "");
  // Old's age in whole days: 2001-02-03 04:05:06 read as local time (tm_year counts from 1900,
  // tm_mon from 0, and a tm_isdst of -1 lets mktime decide on summer time), subtracted from now,
  // divided by 86400 and cut toward zero.
  const long old = static_cast<long>(std::difftime(std::time(nullptr), [] {
                     tm t{};
                     t.tm_year = 101, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 4, t.tm_min = 5,
                     t.tm_sec = 6, t.tm_isdst = -1;
                     return std::mktime(&t);
                   }()) / 86400);
  // Findings are listed by name in byte order, so "forum" follows the upper-case names; Clean has
  // no finding and is left out. "equal to name or login: 2" counts forum and Bank.
  EXPECT_EQ(got.out,
            Lines({"\"Bank\": weak (1.0 bits); equal to the login",
                   "\"Empty\": empty",
                   "\"Mail\": reused (also \"Shop\", \"Wiki\")",
                   "\"Old\": " + std::to_string(old) + " days old",
                   "\"Shop\": reused (also \"Mail\", \"Wiki\")",
                   "\"Wiki\": reused (also \"Mail\", \"Shop\")",
                   "\"forum\": weak (0.0 bits); equal to the name",
                   "Records: 8, reused: 3, weak: 2, empty: 1, equal to name or login: 2, older "
                   "than 365 days: 1."}));
  // Neither password may appear anywhere in the report.
  for (std::string_view secret : {kStrong, kShared})
    EXPECT_EQ(got.out.find(secret), std::string::npos);
  // A limit of 100000 days leaves Old unreported.
  const Outcome young = Tool({"audit", "--older-than", "100000"});
  EXPECT_EQ(young.out.find("Old"), std::string::npos) << young.out;
}

TEST_F(Audit, FindsBreachedPasswordsInASortedList) {
  // Each line is a hash, a colon and a count; the third hash matches no stored password.
  std::vector<std::string> lines = {Sha1Hex(kShared) + ":42", Sha1Hex("forum") + ":7",
                                    Sha1Hex("not in the store") + ":1"};
  std::sort(lines.begin(), lines.end());
  TempDir lists;
  WriteFile(lists.path() / "sorted.txt", Lines(lines));
  // Reversing the sorted lines gives an unsorted list of the same lines.
  std::reverse(lines.begin(), lines.end());
  WriteFile(lists.path() / "unsorted.txt", Lines(lines));
  const Outcome got = Tool({"audit", "--breached", (lists.path() / "sorted.txt").string(),
                            "--format", "json"});
  EXPECT_EQ(got.status, 1) << got.err;
  const auto doc = nlohmann::json::parse(got.out);
  // breached counts records, not passwords: kShared in three records plus forum gives 4.
  EXPECT_EQ(doc["summary"]["breached"], 4);
  for (const auto& r : doc["records"]) {
    const std::string name = r["name"];
    if (name == "Mail" || name == "Shop" || name == "Wiki") {
      EXPECT_EQ(r["breached"], 42) << name;
      EXPECT_EQ(r["reused_count"], 2) << name;
    } else if (name == "forum") {
      EXPECT_EQ(r["breached"], 7);
      EXPECT_EQ(r["equal_to"], "name");
    } else {
      // A record whose password is in no line has no "breached" key at all.
      EXPECT_FALSE(r.contains("breached")) << name;
    }
  }
  EXPECT_EQ(got.out.find(kShared), std::string::npos);

  // The unsorted list is refused as a whole: status 1, nothing on standard output, and an error
  // giving the byte where the order breaks.
  const Outcome refused = Tool({"audit", "--breached", (lists.path() / "unsorted.txt").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("it is not sorted: the line at byte "), std::string::npos)
      << refused.err;
}

TEST_F(Audit, FindsNothingInACleanStore) {
  TempDir clean;
  // A folder of its own holding only Clean, run directly because Tool always works in dir_.
  SaveRecord(clean.path(), kA, "Clean", {{"name", "Clean"}, {"pswd", kStrong}, {"time", now_}});
  const Outcome got = RunIn(ToolBinary(), clean.path(), "", WithKeys(kA, {}, {"audit"}));
  // With no findings, the status is 0 and every count is zero.
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "Records: 1, reused: 0, weak: 0, empty: 0, equal to name or login: 0, "
                     "older than 365 days: 0.\n");
}

}  // namespace
