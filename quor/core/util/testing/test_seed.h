// The seed of a seeded random test: `fixed` unless QUOR_TEST_SEED names another,
// printed with the line that replays it, so that every failure can be run again.
//
//   std::mt19937_64 rng(TestSeed(20240611));
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace quor::core::testing {

inline uint32_t TestSeed(uint32_t fixed) {
  const char* env = std::getenv("QUOR_TEST_SEED");
  const uint32_t seed =
      env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : fixed;
  std::cout << "seed " << seed << " (replay with QUOR_TEST_SEED=" << seed << ")\n";
  return seed;
}

// Whether QUOR_TEST_SEED names a seed: a test that loops over several seeds runs
// only that one then.
inline bool SeedReplayed() { return std::getenv("QUOR_TEST_SEED") != nullptr; }

}  // namespace quor::core::testing
