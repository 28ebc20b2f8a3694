/*
 * Runs the indexes command on a sample database and checks its exit code and the rows it prints,
 * first on the sound file and then after one byte of a catalog record has been changed. The damage
 * test finds its page through UsersCatalog, which follows the header to the table directory and
 * the directory to the catalog, so no page number is fixed here. Both tests rely on the order in
 * which the sample creates its tables and indexes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/table_info.h"
#include "tools/quor/command.h"
#include "tools/quor/testing/sample_files.h"

namespace quor::tools {
namespace {

using testing::RowStartingWith;
using testing::RunTool;
using Words = std::vector<std::string>;

class IndexesTest : public testing::SampleFileTest {
 protected:
  // The users table's first catalog page in the sample.
  uint32_t UsersCatalog() const {
    // PageOf gives out a writable span, while sample_ is const in this method, so a copy is used.
    core::util::Bytes copy = sample_;
    Result<core::TableInfo> info =
        core::TableInfo::Read(testing::PageOf(copy, Header().TablePage), core::PageHdrSize);
    EXPECT_QUOR_OK(info);
    return info.ok() ? info->FirstIndexID : 0;
  }
};

TEST_F(IndexesTest, ListsTheIndexesOfATable) {
  testing::Run users = RunTool({"indexes", path_, "users"});
  ASSERT_EQ(users.exit, ExitOk) << users.err;
  Words pk = RowStartingWith(users.out, "pk_users");
  // Stops the test on a short row, since the lines below use four cells.
  ASSERT_EQ(pk.size(), 4u) << users.out;
  EXPECT_EQ(Words(pk.begin(), pk.begin() + 3), (Words{"pk_users", "primary", "id"}));
  // Root page numbers depend on how the sample was written, so they are only required to be
  // allocated and, further down, to differ.
  EXPECT_GE(std::stoul(pk[3]), core::FirstAllocatedPage);
  Words by_name = RowStartingWith(users.out, "by_name");
  ASSERT_EQ(by_name.size(), 4u) << users.out;
  EXPECT_EQ(Words(by_name.begin(), by_name.begin() + 3), (Words{"by_name", "btree", "name"}));
  EXPECT_GE(std::stoul(by_name[3]), core::FirstAllocatedPage);
  EXPECT_NE(by_name[3], pk[3]);
  EXPECT_LT(users.out.find("pk_users"), users.out.find("by_name")) << "catalog order";

  testing::Run notes = RunTool({"indexes", path_, "notes"});
  ASSERT_EQ(notes.exit, ExitOk) << notes.err;
  EXPECT_EQ(RowStartingWith(notes.out, "pk_notes"), (Words{"pk_notes", "primary", "id", "empty"}));
}

// A catalog record no writer stores (an unknown kind) makes the tables unreadable:
// the tool says where, and shows nothing it cannot trust.
TEST_F(IndexesTest, DamagedCatalogRecordIsAnError) {
  const uint32_t catalog = UsersCatalog();
  Damage([&](core::util::Bytes& f) {
    // Skips the catalog header and one whole record, which lands on the second record.
    std::span<uint8_t> rec =
        testing::PageOf(f, catalog).subspan(core::IndexMetaHdrSize + core::IndexMeta::Size);
    rec[core::IndexMeta::IndexTypeOffset] = 42;
  });
  testing::Run run = RunTool({"indexes", path_, "users"});
  EXPECT_EQ(run.exit, ExitFailure);
  // The tables fail to load before the command prints a row.
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find("quor indexes: " + path_ + ": the tables cannot be read: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("index catalog page " + std::to_string(catalog)), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace quor::tools
