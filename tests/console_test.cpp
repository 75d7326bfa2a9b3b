// Unit tests for console rules that are easiest to see alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "console/card.h"
#include "console/master_list.h"
#include "store/views.h"
#include "store/store.h"

// A number with fewer than four digits is zero-padded to four, and a longer one is printed whole
// (123456). Each empty part is dropped together with its punctuation: ", site", " (login)" and "
// [desc]" appear only when that part is non-empty.
TEST(MasterList, LineFormat) {
  struct Case {
    std::size_t number;
    const char *name, *site, *login, *desc, *line;
  } cases[] = {
      {2, "Bank", "online banking", "jsmith", "savings",
       " 0002. Bank, online banking (jsmith) [savings]"},
      {1, "", "forum", "", "", " 0001. , forum"},
      {1, "", "", "", "", " 0001. "},
      {17, "Mail", "", "me", "", " 0017. Mail (me)"},
      {999, "A", "", "", "d", " 0999. A [d]"},
      {1000, "A", "", "", "", " 1000. A"},
      {123456, "A", "", "", "", " 123456. A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListLine(c.number, c.name, c.site, c.login, c.desc), c.line);
}

// Only the canonical decimal form of 1 to the slot count selects a slot, counted from 1: "7" gives
// s7 but "07", "+7", " 7" and "12" give none. gSlotArray is global, so it is cleared at the end.
TEST(MasterList, RecordNumbersMatchByExactDecimalText) {
  gSlotArray = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11"};
  struct Case {
    const char* typed;
    const char* slot;  // nullptr: no record number
  } cases[] = {
      {"1", "s1"},    {"7", "s7"},      {"11", "s11"},   {"12", nullptr},
      {"0", nullptr}, {"07", nullptr},  {"0007", nullptr}, {" 7", nullptr},
      {"7 ", nullptr}, {"+7", nullptr}, {"-7", nullptr},  {"", nullptr},
      {"99999999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    const std::string* slot = FindNumber(c.typed);
    if (c.slot == nullptr) {
      EXPECT_EQ(slot, nullptr) << c.typed;
      // When the text is not a record number, Check falls back to mdfive of the typed text itself.
      EXPECT_EQ(Check(c.typed), mdfive(c.typed)) << c.typed;
    } else {
      ASSERT_NE(slot, nullptr) << c.typed;
      EXPECT_EQ(*slot, c.slot);
      EXPECT_EQ(Check(c.typed), c.slot);
    }
  }
  gSlotArray.clear();
}

// Arguments come in the order slot, name, password, login, phone, mail, site, comment,
// description, time, but the lines come out in the order shown. Every empty field drops its line,
// the slot included, and an empty time drops the blank line too.
TEST(Card, BodyOrderAndOptionalLines) {
  EXPECT_EQ(GenShowList("slot", "Bank", "pw", "js", "555", "a@b", "site", "c", "d", "t"),
            "Name: Bank\nSlot: slot\nSite: site\nLogin/User: js\nPassword: pw\nPhone: 555\n"
            "E-Mail: a@b\nComment: c\nDescription: d\n\nDate and time update: t");
  EXPECT_EQ(GenShowList("slot", "Bank", "", "", "", "", "", "", "", ""),
            "Name: Bank\nSlot: slot");
  EXPECT_EQ(GenShowList("", "Bank", "pw", "", "", "", "", "", "", ""),
            "Name: Bank\nPassword: pw");
}
