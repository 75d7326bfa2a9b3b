// Transcript tests: the built program runs in a temporary folder with piped
// input, and its whole output is compared.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

// Separator of 69 dashes that frames the editor dialog and every card in the expected texts.
const std::string kRule(69, '-');

// The lines the record editor prints for a dialog that asks every field and
// completes; `shown` are the seven bracketed values.
std::string EditorScreen(const std::vector<std::string>& shown) {
  // Labels follow the order in which the dialog asks the fields, with Password first. This differs
  // from the order the card prints them, where Site comes before Password.
  const char* labels[] = {"Password: ", "Site: ",     "Login/User: ", "Phone: ",
                          "E-Mail: ",   "Comment: ",  "Description: "};
  // The name prompt has no bracketed value, so it goes in bare before the seven field lines.
  std::vector<std::string> lines{kRule, "New/update record", kRule, "Name: "};
  // `shown` must hold at least seven entries. Each line reads "[value] Label", so shown[0] = "old"
  // gives "[old] Password: ".
  for (int i = 0; i < 7; ++i) lines.push_back("[" + shown[i] + "] " + labels[i]);
  lines.insert(lines.end(), {kRule, "Record added/updated.", ""});
  return Lines(lines);
}

// Seven empty values, for a record that had nothing stored, so every field prompt reads "[]
// Label".
const std::vector<std::string> kNothingShown(7, "");

// The card of a record, with the time stamp shown as <time>.
std::string Card(const std::string& title, const std::vector<std::string>& body) {
  // A card is an empty line, the title and a rule, then the body, then a closing rule and an empty
  // line.
  std::vector<std::string> lines{"", title, kRule};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.insert(lines.end(), {kRule, ""});
  return Lines(lines);
}

// Replaces every time stamp ("2022-05-13 10:00:00", optionally followed by
// six digits of microseconds) with "<time>".
std::string MaskTimes(const std::string& text) {
  // Each '0' in the shape stands for any digit; every other character must match exactly.
  static constexpr std::string_view kShape = "0000-00-00 00:00:00";
  auto fits = [&](std::size_t at, std::string_view shape) {
    // `at` never exceeds text.size() at either call, so the subtraction cannot wrap. A shape that
    // would run past the end simply does not fit.
    if (text.size() - at < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const char c = text[at + i];
      // The cast to unsigned char keeps std::isdigit defined for bytes above 0x7F.
      if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
        return false;
    }
    return true;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // A position that starts no stamp copies one byte and moves on by one.
    if (!fits(at, kShape)) {
      out += text[at++];
      continue;
    }
    out += "<time>";
    at += kShape.size();
    // Only a dot with exactly six digits is swallowed, so "10:00:00.5" becomes "<time>.5". Tests
    // that expect literal stamps call RunKessvald directly, which skips this masking.
    if (fits(at, ".000000")) at += 7;
  }
  return out;
}

// gtest builds a new fixture for each test, so each test gets its own dir_ and starts without a
// store.
class Transcript : public ::testing::Test {
 protected:
  // Runs the program with `input`; time stamps in its output read "<time>".
  Outcome Run(std::string_view input, const RunOptions& options = {}) {
    // Only the standard output is masked; err and status pass through unchanged.
    Outcome o = RunKessvald(dir_.path(), input, options);
    o.out = MaskTimes(o.out);
    return o;
  }

  // Runs the program on an existing store and returns what it prints after
  // the start-up screens, which must show `list` as the master list.
  std::string After(std::string_view input, const std::string& list = "",
                    const RunOptions& options = {}) {
    // EXPECT rather than ASSERT lets the caller still compare the rest of the output when the
    // start differs.
    const Outcome o = Run(input, options);
    EXPECT_EQ(o.status, 0);
    // For example, the list " 0001. Bank\n" makes the expected start Banner() + "\n 0001.
    // Bank\n\n".
    const std::string start = Banner() + "\n" + list + "\n";
    EXPECT_EQ(o.out.substr(0, start.size()), start);
    // std::min keeps substr from throwing when the output is shorter than the expected start; the
    // result is then empty.
    return o.out.substr(std::min(start.size(), o.out.size()));
  }

  // Writes a field file directly, under `key`.
  void Plant(std::string_view name, std::string_view field, std::string_view value,
             std::string_view key = "kessvald") {
    // The slot folder under bin is named by mdfive of the record name, so planted records sit
    // exactly where the program looks for them.
    const std::string slot = mdfive(name);
    fs::create_directories(dir_.path() / "bin" / slot);
    // The key is set before Coder runs, so the cipher text is made under `key`. This is "kessvald"
    // unless a test passes another, as CardWithUnreadableNamePrintsNothing does.
    SetKey(key);
    std::string cipher;
    // A fatal assertion in this void helper returns from Plant only; the calling test goes on.
    ASSERT_TRUE(Coder(value, cipher));
    // `field` must be a name FindField knows, because its result is dereferenced here.
    std::ofstream(dir_.path() / FieldPath(slot, FindField(field)->ext), std::ios::binary)
        << cipher;
  }

  // A record with a name and the given fields, under the default key.
  void Record(std::string_view name,
              std::initializer_list<std::pair<std::string_view, std::string_view>> fields = {}) {
    // The name field is always written, so every record made here lists under its name. Nameless
    // records are planted with Plant alone.
    Plant(name, "name", name);
    for (const auto& [field, value] : fields) Plant(name, field, value);
  }

  fs::path Store() const { return dir_.path() / "bin"; }
  fs::path Slot(std::string_view name) const { return Store() / mdfive(name); }

  TempDir dir_;
};

}  // namespace

// ---- start-up and command loop ---------------------------------------------

TEST_F(Transcript, StartsInAnEmptyFolder) {
  // On a folder with no store, the program makes bin, warns about the default key on stderr, and
  // exits with status 0.
  const Outcome o = Run("exit\n");
  EXPECT_EQ(o.out, FreshStart() + ">>\n");
  EXPECT_EQ(o.err, "kessvald: the store is made under the built-in default key.\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(fs::is_directory(Store()));
}

TEST_F(Transcript, HelpAndManShowTheHelpScreen) {
  EXPECT_EQ(Run("help\nman\nexit\n").out,
            FreshStart() + ">>\n" + HelpScreen() + ">>\n" + HelpScreen() + ">>\n");
}

// Seven input lines give seven prompts; none of the first six prints anything, and the final
// "exit" ends the run.
TEST_F(Transcript, LinesThatAreNoCommandPrintNothing) {
  // Commands match exactly: these are record look-ups that find nothing.
  EXPECT_EQ(Run("\nexit \nHelp\n list\nlist \nnobody\nexit\n").out,
            FreshStart() + ">>\n>>\n>>\n>>\n>>\n>>\n>>\n");
}

TEST_F(Transcript, EndOfInputEndsQuietly) {
  EXPECT_EQ(Run("").out, FreshStart() + ">>\n");
  const Outcome o = Run("help");  // a last line without a line feed still counts
  // This second run finds the store made by the first run, which is why it expects EmptyStart
  // rather than FreshStart.
  EXPECT_EQ(o.out, EmptyStart() + ">>\n" + HelpScreen() + ">>\n");
  EXPECT_EQ(o.status, 0);
}

TEST_F(Transcript, CarriageReturnBeforeLineFeedIsPartOfTheBreak) {
  EXPECT_EQ(Run("help\r\nexit\r\n").out, FreshStart() + ">>\n" + HelpScreen() + ">>\n");
  // A lone CR is kept: "help\r" is no command.
  EXPECT_EQ(Run("help\r\r\nexit\n").out, EmptyStart() + ">>\n>>\n");
}

TEST_F(Transcript, InvalidUtf8LineIsIgnored) {
  EXPECT_EQ(Run("\xFFhelp\nexit\n").out,
            FreshStart() + ">>\nInput ignored: not valid UTF-8.\n>>\n");
}

TEST_F(Transcript, DefaultKeySetting) {
  // The record is planted under "kessvald". Under "otherkey" its name does not read, so the list
  // shows the number with a blank after it.
  Record("Bank");
  // The setting from the environment is used when no key is given...
  RunOptions env_key{.env = {{"KESSVALD_DEFAULT_KEY", "otherkey"}}};
  EXPECT_EQ(After("exit\n", " 0001. \n", env_key), ">>\n");
  // ...and ignored when one is.
  RunOptions arg_key{.args = {"kessvald"}, .env = {{"KESSVALD_DEFAULT_KEY", "bad"}}};
  EXPECT_EQ(After("exit\n", " 0001. Bank\n", arg_key), ">>\n");
  // An empty argument still reads the record planted under "kessvald", so the default is used.
  RunOptions empty_arg{.args = {""}};
  EXPECT_EQ(After("exit\n", " 0001. Bank\n", empty_arg), ">>\n");
  // The three settings are five characters, eleven characters, and eight bytes that are not all
  // ASCII. Each stops the program before it prints anything, with status 2.
  for (const char* bad : {"short", "muchtoolong", "kessva\xC3\xA9"}) {
    const Outcome o = Run("exit\n", {.env = {{"KESSVALD_DEFAULT_KEY", bad}}});
    EXPECT_EQ(o.out, "") << bad;
    EXPECT_EQ(o.err, "Default key setting KESSVALD_DEFAULT_KEY must be 8 ASCII characters.\n")
        << bad;
    EXPECT_EQ(o.status, 2) << bad;
  }
}

TEST_F(Transcript, StoreFolderThatCannotBeCreated) {
  // A plain file named bin blocks the store folder. The run ends with status 1 and never reaches a
  // prompt.
  std::ofstream(dir_.path() / "bin") << "not a folder";
  const Outcome o = Run("exit\n");
  EXPECT_EQ(o.out, Banner() + "Dir \"bin\" create.\n");
  EXPECT_EQ(o.err, "Store folder error [filesystem].\n");
  EXPECT_EQ(o.status, 1);
}

// ---- record editor ---------------------------------------------------------

TEST_F(Transcript, EditorCreatesThenUpdatesARecord) {
  // The answers are name Bank, then password, site and login, an empty phone, "-" for the e-mail,
  // an empty comment, and the description. The following "1" prints nothing because the index was
  // taken while the store was empty, while "Bank" opens the new record by name. The card lists
  // only fields that have a value.
  EXPECT_EQ(Run("new\nBank\nsecret\nonline banking\njsmith\n\n-\n\nsavings\n1\nBank\nexit\n").out,
            FreshStart() + ">>\n" + EditorScreen(kNothingShown) + ">>\n>>\n" +
                Card("savings [Bank]", {"Name: Bank", "Slot: " + mdfive("Bank"),
                                        "Site: online banking", "Login/User: jsmith",
                                        "Password: secret", "Description: savings", "",
                                        "Date and time update: <time>"}) +
                ">>\n");
  // "edit" and "new" are one dialog; "-" and empty answers keep, one space blanks.
  EXPECT_EQ(After("edit\nBank\n-\n \n\n555\nme@example.org\n  spaced  \n\nBank\nexit\n",
                  " 0001. Bank, online banking (jsmith) [savings]\n"),
            ">>\n" +
                EditorScreen({"secret", "online banking", "jsmith", "", "", "", "savings"}) +
                ">>\n" +
                Card("savings [Bank]", {"Name: Bank", "Slot: " + mdfive("Bank"),
                                        "Login/User: jsmith", "Password: secret", "Phone: 555",
                                        "E-Mail: me@example.org", "Comment: spaced",
                                        "Description: savings", "",
                                        "Date and time update: <time>"}) +
                ">>\n");
  // The blanked site keeps its file.
  EXPECT_TRUE(fs::exists(dir_.path() / FieldPath(mdfive("Bank"), ".pbs")));
}

TEST_F(Transcript, EditorWithoutNameStoresNothing) {
  // The dialog ends at the name: the answers meant for the fields are
  // command lines that find nothing.
  const std::string dialog = Lines({kRule, "New/update record", kRule, "Name: "});
  // Neither "-" nor an empty name stores a record, and "list" on the empty index prints nothing.
  // That leaves four prompts between the two dialogs and two after the second one.
  EXPECT_EQ(Run("new\n-\npw\nforum\nlist\nedit\n\nx\nexit\n").out,
            FreshStart() + ">>\n" + dialog + ">>\n>>\n>>\n>>\n" + dialog + ">>\n>>\n");
  EXPECT_TRUE(fs::is_empty(Store()));
}

TEST_F(Transcript, StopWordAsNameIsStoredThenEndsTheProgram) {
  const std::string dialog = ">>\n" + Lines({kRule, "New/update record", kRule, "Name: "});
  // The name "stop" is stored and the program ends at once: no field prompts and no further ">>"
  // follow, so "help" is never read.
  EXPECT_EQ(Run("new\nstop\nhelp\n").out, FreshStart() + dialog);
  EXPECT_EQ(After("new\nbreak\nhelp\n", " 0001. stop\n"), dialog);
  const Outcome o = Run("new\nexit\nhelp\n");
  // The third run's start-up list already shows the two records stored by the earlier runs, in
  // name order.
  EXPECT_EQ(o.out, Banner() + "\n 0001. break\n 0002. stop\n\n" + dialog);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(After("list\nexit\n", " 0001. break\n 0002. exit\n 0003. stop\n"),
            ">>\n 0001. break\n 0002. exit\n 0003. stop\n>>\n");
  // "exit" is a command, so that record opens only by number; "stop" is no
  // command and opens by name.
  const std::string exit_card = Card(" [exit]", {"Name: exit", "Slot: " + mdfive("exit")});
  const std::string stop_card = Card(" [stop]", {"Name: stop", "Slot: " + mdfive("stop")});
  // "2" opens the record named "exit" by its number. Each title starts with a space because these
  // records have no description.
  EXPECT_EQ(After("2\nstop\nexit\n", " 0001. break\n 0002. exit\n 0003. stop\n"),
            ">>\n" + exit_card + ">>\n" + stop_card + ">>\n");
}

TEST_F(Transcript, EndOfInputInsideTheEditorKeepsWhatWasGiven) {
  // Input ends in the middle of the site answer, and that unterminated line still counts. Fields
  // answered before the end are on disk; the login prompt is printed but nothing is stored for it.
  const Outcome o = Run("new\nBank\npw\nsite");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, FreshStart() + ">>\n" +
                       Lines({kRule, "New/update record", kRule, "Name: ", "[] Password: ",
                              "[] Site: ", "[] Login/User: "}));
  EXPECT_TRUE(fs::exists(Slot("Bank") / (mdfive("Bank") + ".pbs")));
  EXPECT_FALSE(fs::exists(Slot("Bank") / (mdfive("Bank") + ".pbt")));
}

TEST_F(Transcript, InvalidUtf8Answers) {
  // At the name prompt the dialog ends; at a field prompt the value is kept.
  EXPECT_EQ(Run("new\n\xC0\x80\nexit\n").out,
            FreshStart() + ">>\n" +
                Lines({kRule, "New/update record", kRule, "Name: ",
                       "Input ignored: not valid UTF-8.", ">>"}));
  EXPECT_TRUE(fs::is_empty(Store()));
  Record("Bank", {{"pswd", "old"}});
  std::string expected = EditorScreen({"old", "", "", "", "", "", ""});
  // The notice comes right after the password prompt. The password keeps "old", and the dialog
  // goes on to the site.
  expected.insert(expected.find("[] Site"), "Input ignored: not valid UTF-8.\n");
  // After the name, the invalid line answers the password, and the six empty answers keep the
  // other fields.
  EXPECT_EQ(After("new\nBank\n\xED\xA0\x80\n\n\n\n\n\n\nexit\n", " 0001. Bank\n"),
            ">>\n" + expected + ">>\n");
}

TEST_F(Transcript, WrongKeyCannotUpdateARecord) {
  Record("Bank", {{"pswd", "old"}});
  // Under "otherkey" the name does not read, so the list shows a blank entry and saving fails with
  // [key]. The dialog stops at the name, and the following "exit" is read as a command.
  EXPECT_EQ(After("new\nBank\nexit\n", " 0001. \n", {.args = {"otherkey"}}),
            ">>\n" + Lines({kRule, "New/update record", kRule, "Name: ",
                            "Record saving error [key].", ">>"}));
  // Under its own key the record is whole and as it was.
  EXPECT_EQ(After("1\nexit\n", " 0001. Bank\n"),
            ">>\n" + Card(" [Bank]", {"Name: Bank", "Slot: " + mdfive("Bank"), "Password: old"}) +
                ">>\n");
}

TEST_F(Transcript, ValueThatCannotBeStoredStopsTheDialog) {
  // A key of the wrong length cannot encrypt.
  fs::create_directory(Store());
  // The store folder is made first so that After finds an empty list. The five-character key is
  // accepted at the prompt, and only saving fails.
  EXPECT_EQ(After("key\nshort\nnew\nBank\nexit\n", ""),
            ">>\nEnter new Key: \n>>\n" +
                Lines({kRule, "New/update record", kRule, "Name: ",
                       "Record saving error [key].", ">>"}));
  // Even when saving fails, the name "exit" ends the program: no prompt follows the error, and
  // "help" is never read.
  EXPECT_EQ(After("key\nshort\nnew\nexit\nhelp\n", ""),
            ">>\nEnter new Key: \n>>\n" +
                Lines({kRule, "New/update record", kRule, "Name: ",
                       "Record saving error [key]."}));
  // A file-system failure: WriteFailure in reliability_fault_test.cpp.
}

// ---- master list -----------------------------------------------------------

TEST_F(Transcript, MasterListSortsByNameInByteOrder) {
  Record("apple", {{"site", "fruit"}});
  Record("Zebra", {{"login", "z"}});
  // Sorting is by bytes, so names beyond ASCII come after the small letters, and capital letters
  // come before small ones.
  Record("\xC3\x84pfel");  // beyond ASCII: after the small letters
  Record("Bank", {{"desc", "savings"}});
  Record("Bank ");  // reads back as "Bank" too
  Plant("nameless", "site", "forum");
  std::ofstream(Store() / "stray") << "x";
  const Outcome o = Run("list\nexit\n");
  // The two "Bank" records keep their enumeration order; find it.
  std::vector<std::string> order;
  // The order of directory_iterator is unspecified, so the expected order of entries with equal
  // names is taken from it.
  for (const auto& e : fs::directory_iterator(Store())) order.push_back(e.path().filename());
  const bool plain_first =
      std::find(order.begin(), order.end(), mdfive("Bank")) <
      std::find(order.begin(), order.end(), mdfive("Bank "));
  const bool stray_first = std::find(order.begin(), order.end(), "stray") <
                           std::find(order.begin(), order.end(), mdfive("nameless"));
  const std::string banks = plain_first ? " 0003. Bank [savings]\n 0004. Bank\n"
                                        : " 0003. Bank\n 0004. Bank [savings]\n";
  // The stray file lists as an entry with nothing after the number; the nameless record shows only
  // its site, as ", forum".
  const std::string nameless = stray_first ? " 0001. \n 0002. , forum\n"
                                           : " 0001. , forum\n 0002. \n";
  const std::string expected =
      nameless + banks + " 0005. Zebra (z)\n 0006. apple, fruit\n 0007. \xC3\x84pfel\n";
  // The start-up screen and "list" print the same lines.
  EXPECT_EQ(o.out, Banner() + "\n" + expected + "\n>>\n" + expected + ">>\n");
}

TEST_F(Transcript, ThousandAndMoreRecordsAreNumberedWithoutPadding) {
  for (int i = 0; i < 1001; ++i) {
    char name[16];
    // Zero-padded names keep byte order equal to number order, so record number i + 1 is named
    // r(i), up to 1001 for r1000.
    std::snprintf(name, sizeof name, "r%04d", i);
    Record(name);
  }
  const Outcome o = Run("exit\n");
  EXPECT_NE(o.out.find("\n 0999. r0998\n 1000. r0999\n 1001. r1000\n\n>>\n"), std::string::npos);
  EXPECT_NE(o.out.find("\n 0001. r0000\n"), std::string::npos);
}

TEST_F(Transcript, IndexIsASnapshotUntilList) {
  // The existing record makes Mail number 2 only once "list" has taken a new index.
  Record("Bank");
  // A new record opens by name at once, by number only after "list".
  EXPECT_EQ(After("new\nMail\n\n\n\n\n\n\n\n2\nMail\nlist\n2\nexit\n", " 0001. Bank\n"),
            ">>\n" + EditorScreen(kNothingShown) + ">>\n>>\n" +
                Card(" [Mail]", {"Name: Mail", "Slot: " + mdfive("Mail"), "",
                                 "Date and time update: <time>"}) +
                ">>\n 0001. Bank\n 0002. Mail\n>>\n" +
                Card(" [Mail]", {"Name: Mail", "Slot: " + mdfive("Mail"), "",
                                 "Date and time update: <time>"}) +
                ">>\n");
}

// ---- record card -----------------------------------------------------------

TEST_F(Transcript, CardByNumberAndByExactName) {
  Record("Bank", {{"site", "online banking"}, {"login", "jsmith"}, {"pswd", "pw"},
                  {"phone", "555"}, {"email", "j@bank"}, {"comment", "note"},
                  {"desc", "savings"}, {"time", "2022-05-13 10:00:00.5"}});
  const std::string card =
      Card("savings [Bank]", {"Name: Bank", "Slot: " + mdfive("Bank"), "Site: online banking",
                              "Login/User: jsmith", "Password: pw", "Phone: 555",
                              "E-Mail: j@bank", "Comment: note", "Description: savings", "",
                              "Date and time update: 2022-05-13 10:00:00.5"});
  // RunKessvald is called directly so that the one-digit fraction of the stamp stays literal.
  // "bank" (different case), "Bank " (trailing space), "01" (leading zero) and "2" (out of range)
  // each print nothing.
  const Outcome o = RunKessvald(dir_.path(), "1\nBank\nbank\nBank \n01\n2\nexit\n");
  EXPECT_EQ(o.out, Banner() + "\n 0001. Bank, online banking (jsmith) [savings]\n\n>>\n" + card +
                       ">>\n" + card + ">>\n>>\n>>\n>>\n>>\n");
}

TEST_F(Transcript, RecordNumberWinsOverADigitName) {
  Record("1");
  Record("2");
  // "1" is record number 1 (the record named "1") and "2" number 2; a record
  // named "3" exists but the index has only two numbers, so "3" is its name.
  Record("3");
  // The empty file zz lists first with no name and moves every number up by one. So "2" opens the
  // record named "1" and "3" the one named "2".
  std::ofstream(Store() / "zz") << "";
  const std::string out = After("2\n3\nexit\n", " 0001. \n 0002. 1\n 0003. 2\n 0004. 3\n");
  EXPECT_EQ(out, ">>\n" + Card(" [1]", {"Name: 1", "Slot: " + mdfive("1")}) + ">>\n" +
                     Card(" [2]", {"Name: 2", "Slot: " + mdfive("2")}) + ">>\n");
}

TEST_F(Transcript, CardWithUnreadableNamePrintsNothing) {
  // The name is unreadable under the default key even though the password reads, so neither the
  // number nor the name opens a card.
  Plant("Bank", "name", "Bank", "otherkey");
  Plant("Bank", "pswd", "pw");
  EXPECT_EQ(After("1\nBank\nexit\n", " 0001. \n"), ">>\n>>\n>>\n");
}

// ---- summary lists ---------------------------------------------------------

TEST_F(Transcript, EmptyIndexListsNothing) {
  EXPECT_EQ(Run("passlist\nmaillist\ntimelist\nexit\n").out, FreshStart() + ">>\n>>\n>>\n>>\n");
}

TEST_F(Transcript, PassListGroupsByPassword) {
  // The password "Other" groups before "hunter2" because capitals sort first; inside a group,
  // records are in name order. Run masks the stamps in this output.
  Record("Bank", {{"pswd", "hunter2"}, {"time", "2021-01-01 10:00:00"}});
  Record("Alpha", {{"pswd", "hunter2"}, {"time", "2022-01-01 10:00:00.500000"}});
  Record("Mail", {{"pswd", "Other"}});
  // A record without a password prints first; a blank line separates it from the first header.
  Record("Forum");  // no password: first, under no header
  EXPECT_EQ(After("passlist\nexit\n", " 0001. Alpha\n 0002. Bank\n 0003. Forum\n 0004. Mail\n"),
            ">>\nForum - \n\n[Other]\nMail - \n\n[hunter2]\nAlpha - <time>\nBank - <time>\n>>\n");
}

TEST_F(Transcript, MailListPutsRecordsWithoutAddressFirst) {
  // Within one address, records are listed in name order ("a" before "b"), whatever order they
  // were planted in.
  Record("b", {{"email", "x@example.org"}});
  Record("a", {{"email", "x@example.org"}});
  Record("c");
  Record("d", {{"email", "a@example.org"}});
  EXPECT_EQ(After("maillist\nexit\n", " 0001. a\n 0002. b\n 0003. c\n 0004. d\n"),
            ">>\nc - \n\n[a@example.org]\nd - \n\n[x@example.org]\na - \nb - \n>>\n");
}

TEST_F(Transcript, TimeListOrdersByTimeStampText) {
  // A stamp without a fraction sorts before the same stamp with one, because it is a prefix of it.
  // The nameless record prints as " - " followed by its stamp.
  Record("late", {{"time", "2024-03-01 08:00:00.000001"}});
  Record("whole", {{"time", "2024-03-01 08:00:00"}});  // microseconds were zero
  Record("early", {{"time", "2019-12-31 23:59:59.999999"}});
  Record("never");
  Plant("nameless", "time", "2020-01-01 00:00:00.1");
  // The stamps must stay literal here, so RunKessvald is used and the output is compared from the
  // first prompt onward.
  const Outcome o = RunKessvald(dir_.path(), "timelist\nexit\n");
  EXPECT_EQ(o.out.substr(o.out.find(">>\n")),
            ">>\nnever - \n"
            "early - 2019-12-31 23:59:59.999999\n"
            " - 2020-01-01 00:00:00.1\n"
            "whole - 2024-03-01 08:00:00\n"
            "late - 2024-03-01 08:00:00.000001\n>>\n");
}

TEST_F(Transcript, ListsReadTheIndexAsOfTheLastListing) {
  Record("Bank", {{"pswd", "pw"}, {"time", "2020-01-01 00:00:00"}});
  Record("Mail", {{"pswd", "pw"}, {"time", "2021-01-01 00:00:00"}});
  // Mail is deleted from outside, Zed created since the listing: Mail prints
  // as " - " and Zed is missing until "list".
  Session s(dir_.path());
  ASSERT_TRUE(s.WaitFor(">>\n"));
  const std::size_t started = s.out().size();
  fs::remove_all(Slot("Mail"));
  Record("Zed", {{"pswd", "pw"}});
  s.Send("passlist\ntimelist\nlist\npasslist\n");
  s.CloseInput();
  EXPECT_EQ(s.Wait(), 0);
  // The deleted Mail no longer reads, so it prints with no name in the group without a password.
  // After "list", that group is empty but its separating blank line is still printed, and Zed,
  // which has no stamp, shows nothing after " - ".
  EXPECT_EQ(s.out().substr(started),
            " - \n\n[pw]\nBank - 2020-01-01 00:00:00\n>>\n"
            " - \nBank - 2020-01-01 00:00:00\n>>\n"
            " 0001. Bank\n 0002. Zed\n>>\n"
            "\n[pw]\nBank - 2020-01-01 00:00:00\nZed - \n>>\n");
}

// ---- deletion --------------------------------------------------------------

TEST_F(Transcript, DeleteByRecordNumberOnly) {
  Record("Bank");
  Record("Mail");
  // In order: a name, "02", the out-of-range "3", and an empty answer are each refused, and only
  // the empty one prints no message. The last two lines after the deletion print nothing, because
  // the index still lists Mail's number while the folder is gone.
  EXPECT_EQ(After("delete\nBank\ndelete\n02\ndelete\n3\ndelete\n\ndelete\n2\n2\nMail\nexit\n",
                  " 0001. Bank\n 0002. Mail\n"),
            ">>\nRecord num for delete: \nNothing found.\n"
            ">>\nRecord num for delete: \nNothing found.\n"
            ">>\nRecord num for delete: \nNothing found.\n"
            ">>\nRecord num for delete: \n"
            ">>\nRecord num for delete: \nDeletion successful.\n"
            ">>\n>>\n>>\n");
  EXPECT_FALSE(fs::exists(Slot("Mail")));
  EXPECT_TRUE(fs::exists(Slot("Bank")));
}

TEST_F(Transcript, DeleteTwiceFailsTheSecondTime) {
  Record("Bank");
  // The second delete finds the slot folder already gone and reports a file-system error. The list
  // afterwards is empty.
  EXPECT_EQ(After("delete\n1\ndelete\n1\nlist\nexit\n", " 0001. Bank\n"),
            ">>\nRecord num for delete: \nDeletion successful.\n"
            ">>\nRecord num for delete: \nRecord deletion error [filesystem].\n>>\n>>\n");
}

TEST_F(Transcript, DeleteRefusesWhatIsNoSlotFolder) {
  fs::create_directories(Store());
  std::ofstream(Store() / "stray") << "x";
  fs::create_directory(dir_.path() / "outside");
  std::ofstream(dir_.path() / "outside" / "keep") << "x";
  // The store holds a plain file, a link to a folder outside it, and Gone, whose folder is removed
  // after start-up. All three index entries fail to delete, and nothing outside bin is touched.
  fs::create_directory_symlink(dir_.path() / "outside", Store() / "link");
  Record("Gone");
  Session s(dir_.path());
  ASSERT_TRUE(s.WaitFor(">>\n"));
  const std::size_t started = s.out().size();
  fs::remove_all(Slot("Gone"));
  s.Send("delete\n1\ndelete\n2\ndelete\n3\n");
  s.CloseInput();
  EXPECT_EQ(s.Wait(), 0);
  const std::string error = "Record num for delete: \nRecord deletion error [filesystem].\n>>\n";
  EXPECT_EQ(s.out().substr(started), error + error + error);
  EXPECT_TRUE(fs::exists(Store() / "stray"));
  EXPECT_TRUE(fs::is_symlink(Store() / "link"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside" / "keep"));
}

// ---- key change ------------------------------------------------------------

TEST_F(Transcript, KeyGovernsEveryLaterReadAndWrite) {
  Record("Bank", {{"pswd", "pw"}});
  const std::string bank_card =
      Card(" [Bank]", {"Name: Bank", "Slot: " + mdfive("Bank"), "Password: pw"});
  // Mail is stored under "otherkey", so after switching back to "kessvald" it lists without a name
  // and sorts first. That makes "1" open nothing.
  EXPECT_EQ(After("key\n\n1\nkey\notherkey\n1\nlist\nnew\nMail\n\n\n\n\n\n\n\nlist\n"
                  "key\nkessvald\nlist\n1\nexit\n",
                  " 0001. Bank\n"),
            // An empty answer keeps the key.
            ">>\nEnter new Key: \n>>\n" + bank_card +
                // Under another key the card opens nothing and the list shows numbers only.
                ">>\nEnter new Key: \n>>\n>>\n 0001. \n>>\n" + EditorScreen(kNothingShown) +
                ">>\n 0001. \n 0002. Mail\n"
                // The old key makes the old record readable again, the new one not.
                ">>\nEnter new Key: \n>>\n 0001. \n 0002. Bank\n>>\n>>\n");
}

TEST_F(Transcript, EndOfInputInTheDialogsChangesNothing) {
  Record("Bank");
  const Outcome del = Run("delete\n");
  EXPECT_EQ(del.status, 0);
  EXPECT_TRUE(fs::exists(Slot("Bank")));
  const Outcome key = Run("key\n");
  EXPECT_EQ(key.status, 0);
  // The output ends with the key prompt: 3 characters for ">>\n" plus 16 for "Enter new Key: \n"
  // make the 19 checked here.
  EXPECT_EQ(key.out.substr(key.out.size() - 19), ">>\nEnter new Key: \n");
}

TEST_F(Transcript, InvalidUtf8AnswersInTheDialogsAreNotGiven) {
  Record("Bank");
  // The invalid delete answer deletes nothing, and the invalid key answer leaves the key
  // unchanged, so "1" still opens the card.
  EXPECT_EQ(After("delete\n1\xFF\nkey\n\xC3\n1\nexit\n", " 0001. Bank\n"),
            ">>\nRecord num for delete: \nInput ignored: not valid UTF-8.\n"
            ">>\nEnter new Key: \nInput ignored: not valid UTF-8.\n>>\n" +
                Card(" [Bank]", {"Name: Bank", "Slot: " + mdfive("Bank")}) + ">>\n");
}
