// The field cipher, the run's key and where it comes from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "store/cipher.h"
#include "store/key.h"
#include "tests/harness.h"

namespace {

std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string Decrypt(std::string_view cipher) {
  Secret plain;
  EXPECT_TRUE(DeCoder(cipher, plain));
  return std::string(plain);
}

}  // namespace

TEST(Cipher, DesKnownAnswer) {
  SetKey(Unhex("133457799bbcdff1"));
  std::string out;
  ASSERT_TRUE(Coder(Unhex("0123456789abcdef"), out));
  EXPECT_EQ(Hex(out), "85e813540f0ab405");
}

TEST(Cipher, FillsWithSpacesToWholeBlocks) {
  SetKey("kessvald");
  struct Case {
    std::string value;
    std::size_t stored;
  } cases[] = {
      {"", 0},          {"1234567", 8},        {"12345678", 8},
      {"123456789", 16}, {"\xC3\xA9\xC3\xA9\xC3\xA9", 8},  // three 2-byte characters
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Coder(c.value, out)) << c.value;
    EXPECT_EQ(out.size(), c.stored) << c.value;
    std::string expected = c.value;
    expected.append(c.stored - c.value.size(), ' ');
    EXPECT_EQ(Decrypt(out), expected) << c.value;
  }
}

TEST(Cipher, EncryptsBlockByBlock) {
  SetKey("kessvald");
  std::string one, two;
  ASSERT_TRUE(Coder("abcdefgh", one));
  ASSERT_TRUE(Coder("abcdefghabcdefgh", two));
  EXPECT_EQ(two, one + one);  // ECB: equal blocks, equal ciphertext
}

TEST(Cipher, KeyMustBeEightBytes) {
  std::string out;
  Secret plain;
  for (const char* key : {"", "short", "ninebytes", "\xC3\xA9" "abcdefg"}) {
    SetKey(key);
    EXPECT_FALSE(KeyFits(gKey)) << key;
    EXPECT_FALSE(Coder("value", out)) << key;
    EXPECT_FALSE(DeCoder("12345678", plain)) << key;
  }
}

TEST(Cipher, ParityBitsAreIgnored) {
  SetKey("kessvald");
  std::string out;
  ASSERT_TRUE(Coder("password", out));
  SetKey("jdrrwamd");  // every byte with its lowest bit flipped
  EXPECT_EQ(Decrypt(out), "password");
}

TEST(Cipher, DecoderRejectsBadInput) {
  SetKey("kessvald");
  std::string out;
  ASSERT_TRUE(Coder("password", out));
  Secret plain;
  EXPECT_FALSE(DeCoder(out.substr(0, 7), plain));  // not a whole block
  SetKey("otherkey");
  // Under another key the bytes decrypt to noise, which is not UTF-8 here.
  EXPECT_FALSE(DeCoder(out, plain));
  EXPECT_TRUE(plain.empty());
}

// Decryption checks UTF-8 block by block: a character split across blocks
// still reads, and an invalid byte anywhere, the last block included, is
// refused with nothing kept.
TEST(Cipher, DecryptionChecksUtf8AcrossBlocks) {
  const Cipher cipher("abcdefgh");
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"1234567\xC3\xA9", true},                      // two bytes across a border
      {"123456\xE2\x82\xAC", true},                  // three bytes across
      {"12345\xF0\x9F\x98\x80", true},              // four bytes across
      {"1234567\xF0\x9F\x98\x80" + std::string(20, 'x'), true},
      {std::string(4096, 'a') + "\xC3\xA9", true},
      {std::string(4096, 'a') + "\xFF", false},      // in the last block
      {"1234567\xC3" + std::string(30, 'a'), false},  // unfinished before ASCII
      {"\x80" + std::string(100000, 'a'), false},     // in the first block
      {std::string(16, 'a') + "\xF0\x9F\x98", false},
  };
  for (const Case& c : cases) {
    std::string encrypted;
    ASSERT_TRUE(cipher.Encrypt(c.text, encrypted));
    Secret plain("left over from before");
    EXPECT_EQ(cipher.Decrypt(encrypted, plain), c.valid) << Hex(c.text);
    if (c.valid) {
      EXPECT_EQ(std::string_view(plain).substr(0, c.text.size()), c.text);
      EXPECT_EQ(plain.size(), encrypted.size());
    } else {
      EXPECT_TRUE(plain.empty());
      EXPECT_LT(plain.capacity(), 64u) << "a refused value keeps its memory";
    }
  }
}

TEST(Cipher, EachCipherKeepsItsOwnKey) {
  const Cipher first("abcdefgh"), second("zyxwvuts"), short_key("short");
  std::string cipher;
  ASSERT_TRUE(first.Encrypt("value of nine", cipher));
  Secret plain;
  EXPECT_FALSE(second.Decrypt(cipher, plain));
  ASSERT_TRUE(first.Decrypt(cipher, plain));
  EXPECT_EQ(plain, "value of nine   ");
  EXPECT_FALSE(short_key.Encrypt("x", cipher));
  EXPECT_FALSE(short_key.Decrypt(cipher, plain));
}

TEST(Key, GivenKeyIsTakenAsItStandsAndBlanked) {
  char given[] = "any length";
  std::string error;
  ASSERT_TRUE(TakeKey({given, sizeof given - 1}, error));
  EXPECT_EQ(gKey, "any length");
  EXPECT_EQ(std::string(given, sizeof given - 1), std::string(sizeof given - 1, '\0'));
  SetKey("");
}

TEST(Key, DefaultKeySettingMustBeEightAscii) {
  struct Case {
    const char* setting;
    bool taken;
  } cases[] = {
      {"kessvald", true}, {"kessval", false}, {"kessvalds", false}, {"kessva\xC3\xA9", false}};
  for (const Case& c : cases) {
    setenv(kDefaultKeyVariable, c.setting, 1);
    std::string error;
    EXPECT_EQ(TakeKey({}, error), c.taken) << c.setting;
    EXPECT_EQ(error, c.taken ? ""
                             : "Default key setting KESSVALD_DEFAULT_KEY must be 8 ASCII "
                               "characters.")
        << c.setting;
    if (c.taken) {
      EXPECT_EQ(gKey, c.setting);
    }
  }
  // Empty counts as unset: the built-in setting is used.
  setenv(kDefaultKeyVariable, "", 1);
  std::string error;
  EXPECT_TRUE(TakeKey({}, error));
  EXPECT_TRUE(KeyFits(gKey));
  unsetenv(kDefaultKeyVariable);
  SetKey("");
}
