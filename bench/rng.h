// The benchmarks' random numbers: splitmix64, small, fast, and the same on
// every platform and library, so that a seed makes the same store or list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  bool Percent(unsigned p) { return Below(100) < p; }
  template <class T, std::size_t K>
  const T& Pick(const std::array<T, K>& a) { return a[Below(K)]; }
};
