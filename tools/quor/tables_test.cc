/*
 * Checks `quor tables` on the sample file, on a new database without tables and on files whose
 * directory page has been damaged in three ways. The damaged cases must end in an error with the
 * tool's own prefix, not in a crash or an endless walk.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/db.h"
#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RowStartingWith;
using testing::RunTool;
using Words = std::vector<std::string>;

class TablesTest : public testing::SampleFileTest {};

TEST_F(TablesTest, ListsEveryTableWithItsCounts) {
  testing::Run run = RunTool({"tables", path_});
  ASSERT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(RowStartingWith(run.out, "table"),
            (Words{"table", "rows", "columns", "dropped", "versions", "active", "indexes"}));
  // The 3 columns are the live ones; the dropped one is counted apart.
  EXPECT_EQ(RowStartingWith(run.out, "users"), (Words{"users", "5", "3", "1", "3", "3", "2"}));
  EXPECT_EQ(RowStartingWith(run.out, "notes"), (Words{"notes", "0", "2", "0", "1", "1", "1"}));
  EXPECT_LT(run.out.find("users"), run.out.find("notes")) << "directory order";
}

TEST(Tables, EmptyDatabaseHasNone) {
  core::testing::ScratchDir dir;
  const std::string path = dir.Path("empty.db");
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(path);
  ASSERT_QUOR_OK(db);
  // Closed first, so the tool does not open the file while this handle still has it open.
  ASSERT_QUOR_OK((*db)->Close());
  testing::Run run = RunTool({"tables", path});
  EXPECT_EQ(run.exit, ExitOk) << run.err;
  EXPECT_EQ(run.out, "no tables\n");
}

TEST_F(TablesTest, DamagedDirectoryIsAnError) {
  // Taken before any damage is done; the three cases capture it by reference.
  const uint32_t dir = Header().TablePage;
  struct Case {
    const char* name;
    std::function<void(core::util::Bytes&)> damage;
    const char* message;
  } cases[] = {
      {"kind", [&](core::util::Bytes& f) { testing::PageOf(f, dir)[0] = 0x55; }, "page"},
      {"use size",
       [&](core::util::Bytes& f) {
         // This claims 2147483647 bytes in use, far more than a page can hold.
         core::util::StoreLE32(testing::PageOf(f, dir).data() + core::PageHdr::UseSizeOffset,
                               0x7fffffff);
       },
       "UseSize"},
      {"link to itself",
       [&](core::util::Bytes& f) {
         // The chain of directory pages now leads back to the same page, so the reader has to
         // notice the repeat to end.
         core::util::StoreLE32(testing::PageOf(f, dir).data() + core::PageHdr::NextPageOffset, dir);
       },
       "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Damage(c.damage);
    testing::Run run = RunTool({"tables", path_});
    EXPECT_EQ(run.exit, ExitFailure) << run.out;
    // The start of the message is the same for each case; the part that depends on the damage is
    // checked apart, through c.message.
    EXPECT_NE(run.err.find("quor tables: " + path_ + ": the tables cannot be read: "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace quor::tools
