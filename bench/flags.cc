/*
 * Fills CompareFlags from the command line, left to right, starting from the defaults and stopping
 * at the first error. Each flag is split into a name and a value; the directory is kept as text,
 * and other values must pass parsePositive. When a flag is repeated, the last one wins.
 */
#include "bench/flags.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "bench/workload.h"
#include "quor/core/util/format.h"

namespace quor::bench {
namespace {

using core::Error;
using core::Result;

Result<uint64_t> parsePositive(std::string_view name, const std::string& text) {
  // strtoull by itself would accept leading blanks and a sign, and would wrap "-5" to a huge
  // number, so the text must be digits throughout.
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = digits_only ? std::strtoull(text.c_str(), &end, 10) : 0;
  // `end` is still null when the digit check failed, so that test has to come first.
  if (!digits_only || errno != 0 || *end != '\0' || value == 0) {
    return Error::Format("--%.*s wants a positive whole number, got \"%s\"",
                         static_cast<int>(name.size()), name.data(), text.c_str());
  }
  return static_cast<uint64_t>(value);
}

}  // namespace

Result<CompareFlags> ParseFlags(int argc, const char* const* argv, bool floor_flags,
                                uint64_t default_rows) {
  CompareFlags flags;
  flags.Rows = default_rows != 0 ? default_rows : DefaultRows;
  flags.Dir = ".";
  flags.Floor.CommitPages = DefaultFloorCommitPages;
  // Stays empty unless the flag is given, because the default depends on the final row count.
  std::optional<uint64_t> data_pages;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing continues, so a bad flag after --help is still an error.
      flags.Help = true;
      continue;
    }
    if (arg.substr(0, 2) != "--") return Error::Format("unexpected argument \"%s\"", argv[i]);
    arg.remove_prefix(2);
    std::string_view name = arg;
    std::string value;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    } else if (i + 1 < argc) {
      // Takes the next argument as it stands, even one that begins with dashes.
      value = argv[++i];
    } else {
      return Error::Format("--%s wants a value", argv[i] + 2);
    }

    if (name == "dir") {
      if (value.empty()) return Error::New("--dir wants a directory");
      flags.Dir = value;
      continue;
    }
    Result<uint64_t> number = parsePositive(name, value);
    if (!number.ok()) return number.error();
    if (name == "rounds") {
      flags.Rounds = *number;
    } else if (name == "rows") {
      flags.Rows = *number;
    } else if (floor_flags && name == "floor-pages") {
      data_pages = *number;
    } else if (floor_flags && name == "floor-commit-pages") {
      flags.Floor.CommitPages = *number;
    } else {
      return Error::Format("unknown flag --%.*s", static_cast<int>(name.size()), name.data());
    }
  }
  // Settled after the loop so that --rows counts wherever it appears: 1000 rows give 1003 pages.
  flags.Floor.DataPages = data_pages.value_or(DefaultFloorDataPages(flags.Rows));
  return flags;
}

std::string Usage(const char* program) {
  return core::util::Format(
      "usage: %s [--rounds N] [--rows N] [--dir DIR] [--floor-pages N] "
      "[--floor-commit-pages N]\n"
      "  Runs the driver's workload through each contender, alternating them within\n"
      "  each round, and prints per-phase times, peak memory, file sizes and ratios.\n"
      "  --rounds N              rounds (default 3)\n"
      "  --rows N                records (default %llu)\n"
      "  --dir DIR               where the scratch directory goes (default: .)\n"
      "  --floor-pages N         pages the floor writes in place (default: rows + 0.3%%)\n"
      "  --floor-commit-pages N  dirty pages per floor commit (default %llu)\n",
      program, static_cast<unsigned long long>(DefaultRows),
      static_cast<unsigned long long>(DefaultFloorCommitPages));
}

}  // namespace quor::bench
