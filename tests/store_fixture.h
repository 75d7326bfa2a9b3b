// Fills a store in a test folder through the store itself, for tests that
// run kessvald-tool on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/cipher.h"
#include "store/store.h"
#include "tests/harness.h"

using FieldValues = std::vector<std::pair<std::string_view, std::string_view>>;

// Saves the fields of the record `name` in the store of dir under key; a
// save that fails fails the test.
inline void SaveRecord(const std::filesystem::path& dir, std::string_view key,
                       std::string_view name, const FieldValues& fields) {
  WorkIn work(dir);
  SetKey(key);
  EXPECT_NE(BaseContur(), StoreState::kFailed) << dir;
  for (const auto& [field, value] : fields)
    EXPECT_EQ(SavePswd(name, field, value), SaveStatus::kOk) << "\"" << name << "\" " << field;
  SetKey("");
}

// Options that give kessvald-tool its keys through the environment.
inline RunOptions WithKeys(std::string_view key, std::string_view new_key = {},
                           std::vector<std::string> args = {}) {
  RunOptions o;
  o.args = std::move(args);
  o.env.emplace_back("KESSVALD_KEY", key);
  if (!new_key.empty()) o.env.emplace_back("KESSVALD_NEW_KEY", new_key);
  return o;
}

// The records of the store in dir, exported as CSV under key, each line
// without its time stamp (the last column).
inline std::string RecordsWithoutStamps(const std::filesystem::path& dir, std::string_view key) {
  const Outcome o = RunTool(dir, "", WithKeys(key, {}, {"export", "--format", "csv"}));
  std::string out;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) out += line.substr(0, line.rfind(',')) + "\n";
  return out;
}
