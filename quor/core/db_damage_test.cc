// Small valid databases damaged in one field of the file: every read that meets
// the damage fails with a corruption error naming the page, and no commit writes
// over pages that are in use.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/db.h"
#include "quor/core/index/btree/node.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/testing/test_db.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

namespace qt = quor::core::testing;
using util::Bytes;

constexpr char kPath[] = "damage.db";
const std::vector<std::string> kUsers = {"ann", "bob", "cy"};

class DbDamageTest : public ::testing::Test {
 protected:
  // A closed file holding the user table "t" with kUsers.
  void MakeFile() {
    auto db = Open();
    ASSERT_NE(db, nullptr);
    Table* t = qt::CreateUsers(*db, "t").value();
    for (const std::string& name : kUsers) ASSERT_QUOR_OK(qt::AddUser(*t, name));
    ASSERT_QUOR_OK(db->Close());
  }
  std::unique_ptr<DB> Open() {
    Result<std::unique_ptr<DB>> db = DB::Open(kPath, qt::OnFileSystem(fs_));
    EXPECT_QUOR_OK(db);
    return db.ok() ? std::move(*db) : nullptr;
  }
  Bytes Contents() { return fs_.Contents(kPath); }
  uint32_t NextFreePage() {
    return util::LoadLE32(Contents().data() + HeaderPage::NextFreePageOffset);
  }
  void SetNextFreePage(uint32_t page) {
    Bytes bytes = Contents();
    util::StoreLE32(bytes.data() + HeaderPage::NextFreePageOffset, page);
    fs_.SetContents(kPath, bytes);
  }
  uint8_t KindOf(uint32_t page) { return Contents().at(PageOffset(page)); }
  // The first tree leaf in the file.
  uint32_t FirstLeaf() {
    for (uint32_t p = FirstAllocatedPage; p < NextFreePage(); ++p) {
      if (KindOf(p) == IndexDataIndex &&
          Contents().at(PageOffset(p) + IndexHead::IsLeafOffset) == index::BTreeLeafFlag) {
        return p;
      }
    }
    ADD_FAILURE() << "no leaf";
    return NoPage;
  }
  // The search of user `id` in table "t".
  Result<Row> Find(DB& db, uint64_t id) {
    return db.FindTable("t")->SearchByIndex("pk_t", util::EncodeBE64(id));
  }

  qt::MemFileSystem fs_;
};

// A link at or past NextFreePage, or to page 1, names no page that was ever handed
// out: the read is refused, whatever the file holds there.
TEST_F(DbDamageTest, ALinkToAPageNeverHandedOutIsCorruption) {
  MakeFile();
  const uint32_t leaf = FirstLeaf();
  const uint32_t next_free = NextFreePage();
  for (uint32_t target : {next_free, next_free + 1, next_free + 1000, 1u}) {
    SCOPED_TRACE(target);
    Bytes bytes = Contents();
    // User 2's leaf entry names the data page `target`.
    util::StoreBE32(bytes.data() + PageOffset(leaf) + index::BTreeEntriesOffset +
                        index::PKEntryLen + StoredRowKeySize,
                    target);
    fs_.SetContents(kPath, bytes);
    auto db = Open();
    ASSERT_NE(db, nullptr);
    Result<Row> row = Find(*db, 2);
    ASSERT_FALSE(row.ok());
    EXPECT_TRUE(Is(row.error(), ErrCorrupt)) << row.error().Message();
    EXPECT_NE(row.error().Message().find(util::Format("page %u: not an allocated page", target)),
              std::string::npos)
        << row.error().Message();
    EXPECT_QUOR_OK(Find(*db, 1)) << "a healthy row";
    ASSERT_QUOR_OK(db->Close());
  }
}

// Pages handed out since the last commit lie at or past the file's NextFreePage but
// below the one in memory: they are read like any other.
TEST_F(DbDamageTest, PagesHandedOutSinceTheLastCommitAreRead) {
  MakeFile();
  auto db = Open();
  ASSERT_NE(db, nullptr);
  Table* t = db->FindTable("t");
  ASSERT_QUOR_OK(qt::AddUser(*t, "dee"));
  ASSERT_GT(db->DebugHeader().NextFreePage, NextFreePage());
  Result<Row> row = Find(*db, 4);
  EXPECT_QUOR_OK(row);
  ASSERT_QUOR_OK(db->Close());
}

// A header whose NextFreePage was lowered below pages in use. Below a structure
// that opening loads, the open fails. Below only the rows, the open succeeds, every
// read of a page past it fails, and a commit that would put its log or its new
// pages over them is refused before anything reaches the file.
TEST_F(DbDamageTest, ANextFreePageLoweredBelowPagesInUse) {
  MakeFile();
  const Bytes intact = Contents();
  // Opening loads the directory, the schema and the index catalog; the rows and the
  // tree come after the last of them.
  uint32_t last_loaded = NoPage;
  for (uint32_t p = FirstAllocatedPage; p < NextFreePage(); ++p) {
    const uint8_t kind = KindOf(p);
    if (kind == TableIndex || kind == HeapIndex || kind == IndexMetaIndex) last_loaded = p;
  }
  ASSERT_EQ(KindOf(last_loaded), IndexMetaIndex);
  const uint32_t first_row_page = last_loaded + 1;
  ASSERT_LT(first_row_page, NextFreePage());
  ASSERT_EQ(KindOf(first_row_page), DataIndex);

  SetNextFreePage(last_loaded);
  Result<std::unique_ptr<DB>> refused = DB::Open(kPath, qt::OnFileSystem(fs_));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrCorrupt)) << refused.error().Message();

  fs_.SetContents(kPath, intact);
  SetNextFreePage(first_row_page);
  const Bytes damaged = Contents();
  auto db = Open();
  ASSERT_NE(db, nullptr);
  for (uint64_t id = 1; id <= kUsers.size(); ++id) {
    Result<Row> row = Find(*db, id);
    ASSERT_FALSE(row.ok()) << id;
    EXPECT_TRUE(Is(row.error(), ErrCorrupt)) << row.error().Message();
  }
  Status insert = qt::AddUser(*db->FindTable("t"), "dee");
  ASSERT_FALSE(insert.ok());
  EXPECT_TRUE(Is(insert.error(), ErrCorrupt)) << insert.error().Message();
  // A new table takes pages from NextFreePage on, which hold rows in the file.
  ASSERT_QUOR_OK(qt::CreateUsers(*db, "u"));
  Status commit = db->Commit();
  ASSERT_FALSE(commit.ok());
  EXPECT_TRUE(Is(commit.error(), ErrCorrupt)) << commit.error().Message();
  EXPECT_NE(commit.error().Message().find(util::Format("page %u ", first_row_page)),
            std::string::npos)
      << commit.error().Message();
  const Bytes after = Contents();
  ASSERT_EQ(after.size(), damaged.size());
  EXPECT_TRUE(
      std::equal(after.begin() + HeaderPage::Size, after.end(), damaged.begin() + HeaderPage::Size))
      << "no page was written";
  EXPECT_FALSE(db->Close().ok());
}

}  // namespace
}  // namespace quor::core
