// Random damage to a database file never crashes a command or makes it read
// past a buffer (the sanitizer builds watch for that): every command ends with
// status 0 or 1, and says why when it fails. Each seed replays one run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::ArgsFor;
using testing::RunTool;

class DamagedFileTest : public testing::SampleFileTest {};

TEST_F(DamagedFileTest, RandomDamageGivesAnAnswerOrAnError) {
  const uint32_t pages = Header().NextFreePage;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    Damage([&](core::util::Bytes& f) {
      for (int i = 0; i < 16; ++i) {
        // Mostly the page headers and first entries, where links and counts lie.
        const uint32_t page = 2 + static_cast<uint32_t>(rng() % (pages - 2));
        const uint32_t at = static_cast<uint32_t>(rng() % (i % 4 == 0 ? core::PageSize : 80));
        testing::PageOf(f, page)[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      if (seed % 3 == 0) {
        // A word of a page header replaced by a page number near the end or any value.
        const uint32_t page = 2 + static_cast<uint32_t>(rng() % (pages - 2));
        const uint32_t at = static_cast<uint32_t>(rng() % 8) * 4;
        const uint32_t value = rng() % 2 == 0 ? pages - 1 + static_cast<uint32_t>(rng() % 3)
                                              : static_cast<uint32_t>(rng());
        core::util::StoreLE32(testing::PageOf(f, page).data() + at, value);
      }
    });
    for (const CommandEntry& c : Commands()) {
      for (const char* table : {"users", "notes"}) {
        std::vector<std::string> args = ArgsFor(c.name, path_, table);
        testing::Run run = RunTool(args);
        EXPECT_TRUE(run.exit == ExitOk || run.exit == ExitFailure) << c.name << " " << run.exit;
        if (run.exit == ExitFailure && std::string(c.name) != "check") {
          EXPECT_FALSE(run.err.empty()) << c.name;
        }
      }
      if (std::string(c.name) == "dump") RunTool({"dump", path_, "users", "--format", "json"});
      if (std::string(c.name) == "pages") RunTool({"pages", path_, "--list"});
    }
  }
}

}  // namespace
}  // namespace quor::tools
