// Seeded moments at which the kill tests stop a run of the tool.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

// Moments from 0 to `percent` per cent of `whole`, the time the run takes
// when left alone. The seed comes from the environment variable
// `seed_variable` when it is set, so that a failure can be repeated, else at
// random; it is printed and recorded with the test.
class KillMoments {
 public:
  KillMoments(const char* seed_variable, std::string_view run, std::chrono::microseconds whole,
              long percent)
      : seed_(Seed(seed_variable)), random_(seed_), moment_(0, whole.count() * percent / 100) {
    std::cout << "kill seed " << seed_ << " (" << seed_variable << "), whole " << run << " "
              << whole.count() << " us\n";
    ::testing::Test::RecordProperty("kill_seed", std::to_string(seed_));
  }

  // The next moment, in microseconds.
  long Next() { return moment_(random_); }
  unsigned seed() const { return seed_; }

 private:
  static unsigned Seed(const char* variable) {
    const char* given = std::getenv(variable);
    return given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  }

  unsigned seed_;
  std::mt19937 random_;
  std::uniform_int_distribution<long> moment_;
};
