// Damaged catalogs and rows through the typed layer. Each case takes a small
// sound database, changes one field on disk, and runs what an application runs:
// open, UseTable, Count, Find. The step that meets the damage must fail with
// ErrCorrupt (a smaller count, an empty record or a new, empty table or index
// would be a wrong answer given as success), and no step may write over the
// damaged file: it is the evidence.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/base/testing/status_assertions.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/catalog/table_info.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/page/layout.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/storage/testing/mem_file.h"
#include "quor/core/util/bytes.h"
#include "quor/table.h"
#include "quor/testing/records.h"
#include "quor/testing/typed_db.h"

namespace quor {
namespace {

namespace qc = quor::core;
using qc::util::Bytes;
using quor::testing::Record;

constexpr char kPath[] = "damaged.db";
constexpr char kTable[] = "users";

// A database file image with the places of the one table's structures.
class FileImage {
 public:
  explicit FileImage(Bytes bytes) : bytes_(std::move(bytes)) {}
  const Bytes& bytes() const { return bytes_; }

  uint8_t* Page(uint32_t id) { return bytes_.data() + qc::PageOffset(id); }
  uint32_t DirectoryPage() const {
    return qc::util::LoadLE32(bytes_.data() + qc::HeaderPage::TablePageOffset);
  }
  // The table's directory record (the first of the directory page).
  uint8_t* TableRecord() { return Page(DirectoryPage()) + qc::PageHdrSize; }
  // Column `i`'s entry in the schema bytes (its type byte, then its name length
  // and name).
  uint8_t* Column(int i) {
    uint8_t* p = TableRecord() + qc::TableInfo::Size + 2;  // active version, N
    for (int k = 0; k < i; ++k) p += 2 + p[1];
    return p;
  }
  // The key index's record (the first of the table's catalog page).
  uint8_t* KeyIndexRecord() {
    return Page(qc::util::LoadLE32(TableRecord() + qc::TableInfo::FirstIndexIDOffset)) +
           qc::PageHdrSize;
  }
  // The stored row of `key`: its length word, then the key and the row bytes; the
  // data page it lies in through `page`.
  uint8_t* StoredRow(uint64_t key, uint8_t** page = nullptr) {
    const uint32_t pages = static_cast<uint32_t>((bytes_.size() - qc::PageSize4K) / qc::PageSize);
    for (uint32_t id = 2; id <= pages; ++id) {
      uint8_t* p = Page(id);
      if (p[qc::PageHdr::TypeOffset] != qc::DataIndex) continue;
      const uint32_t use = qc::util::LoadLE32(p + qc::PageHdr::UseSizeOffset);
      for (uint32_t at = qc::index::DataPageHdrSize; at + 12 <= use;) {
        const uint32_t len = qc::util::LoadLE32(p + at) & qc::index::RowLenMask;
        if (qc::util::LoadBE64(p + at + 4) == key) {
          if (page != nullptr) *page = p;
          return p + at;
        }
        at += 4 + len;
      }
    }
    ADD_FAILURE() << "no stored row of key " << key;
    return bytes_.data();  // a place the damage may harmlessly hit
  }

 private:
  Bytes bytes_;
};

// A sound database: the table "users" with three records, keys 1 to 3.
Bytes SmallDatabase() {
  qc::testing::MemFileSystem fs;
  Result<DB> db = DB::Open(kPath, quor::testing::OptionsOn(fs));
  EXPECT_QUOR_OK(db);
  Result<Table<Record>> users = UseTable<Record>(*db, kTable);
  EXPECT_QUOR_OK(users);
  for (const char* name : {"ann", "bob", "cy"}) {
    Record r;
    r.Name = name;
    r.Age = 30;
    r.Score = 7;
    r.Dept = "x";
    EXPECT_QUOR_OK(users->Insert(r));
  }
  EXPECT_QUOR_OK(db->Close());
  return fs.Contents(kPath);
}

// Where the damage must first be met.
enum class Step { None, Open, UseTable, Rows };

struct DamageCase {
  const char* what;
  std::function<void(FileImage&)> damage;
  Step fails_at;
};

void PutLE32(uint8_t* at, uint32_t v) { qc::util::StoreLE32(at, v); }

const DamageCase kCases[] = {
    {"no damage", [](FileImage&) {}, Step::None},
    // The directory
    {"directory page zeroed while the header counts a table",
     [](FileImage& f) { std::fill_n(f.Page(f.DirectoryPage()), qc::PageSize, uint8_t{0}); },
     Step::Open},
    {"table name: a byte behind its end", [](FileImage& f) { f.TableRecord()[12] = 'x'; },
     Step::Open},
    {"table name: another name", [](FileImage& f) { f.TableRecord()[3] = 'c'; }, Step::UseTable},
    {"table flag: a bit besides the dropped mark",
     [](FileImage& f) { f.TableRecord()[qc::TableInfo::FlagOffset] = 0x04; }, Step::Open},
    {"table record: FieldCount",
     [](FileImage& f) { f.TableRecord()[qc::TableInfo::FieldCountOffset] += 1; }, Step::Open},
    {"table record: FirstIndexID",
     [](FileImage& f) { PutLE32(f.TableRecord() + qc::TableInfo::FirstIndexIDOffset, 0); },
     Step::Open},
    // The schema
    {"column name: a zero byte inside", [](FileImage& f) { f.Column(1)[3] = 0; }, Step::Open},
    {"column name: an earlier column's",
     [](FileImage& f) {
       uint8_t* age = f.Column(2);  // "Age", as long as "_id"
       std::copy_n(f.Column(0) + 2, 3, age + 2);
     },
     Step::Open},
    {"column type: an unknown code", [](FileImage& f) { f.Column(2)[0] = 0x0b; }, Step::Open},
    {"column type: the dropped mark", [](FileImage& f) { f.Column(2)[0] |= 0x80; }, Step::Open},
    {"schema: active version number", [](FileImage& f) { f.Column(0)[-2] = 2; }, Step::Open},
    // The index catalog
    {"key index type: an unknown code",
     [](FileImage& f) { f.KeyIndexRecord()[qc::IndexMeta::IndexTypeOffset] = 0x42; }, Step::Open},
    {"key index type: a kind that stores no rows",
     [](FileImage& f) { f.KeyIndexRecord()[qc::IndexMeta::IndexTypeOffset] = qc::IndexTypeStr; },
     Step::Open},
    {"key index flag: an unknown bit",
     [](FileImage& f) { f.KeyIndexRecord()[qc::IndexMeta::FlagOffset] = 0x01; }, Step::Open},
    {"key index flag: the deleted mark",
     [](FileImage& f) { f.KeyIndexRecord()[qc::IndexMeta::FlagOffset] = 0x80; }, Step::Open},
    {"key index: FieldCnt",
     [](FileImage& f) { f.KeyIndexRecord()[qc::IndexMeta::FieldCntOffset] = 0; }, Step::Open},
    {"key index: a column the table lacks",
     [](FileImage& f) { f.KeyIndexRecord()[qc::IndexMeta::FieldIDsOffset] = 9; }, Step::Open},
    {"key index name: another name", [](FileImage& f) { f.KeyIndexRecord()[4] = 'x'; },
     Step::UseTable},
    // The rows
    {"row: a schema version the table lacks",
     [](FileImage& f) { f.StoredRow(2)[4 + qc::StoredRowKeySize] = 9; }, Step::Rows},
    {"row: one byte short",
     [](FileImage& f) {
       uint8_t* page = nullptr;
       uint8_t* row = f.StoredRow(2, &page);
       const uint32_t len = qc::util::LoadLE32(row);
       const uint32_t use = qc::util::LoadLE32(page + qc::PageHdr::UseSizeOffset);
       ASSERT_EQ(row + 4 + len, page + use) << "the last row of its page";
       PutLE32(row, len - 1);
       PutLE32(page + qc::PageHdr::UseSizeOffset, use - 1);
     },
     Step::Rows},
};

void ExpectCorrupt(const Error& err, const char* step) {
  EXPECT_TRUE(Is(err, qc::ErrCorrupt)) << step << ": " << err.Message();
}

// Damages `sound` as `c` says and runs the steps; a failed assertion ends this
// case only.
void RunCase(const Bytes& sound, const DamageCase& c) {
  FileImage image(sound);
  c.damage(image);
  if (c.fails_at != Step::None) {
    ASSERT_NE(image.bytes(), sound) << "the case damages nothing";
  }
  qc::testing::MemFileSystem fs;
  fs.SetContents(kPath, image.bytes());
  {
    Result<DB> db = DB::Open(kPath, quor::testing::OptionsOn(fs));
    if (c.fails_at == Step::Open) {
      ASSERT_FALSE(db.ok());
      ExpectCorrupt(db.error(), "open");
    } else {
      ASSERT_QUOR_OK(db);
      Result<Table<Record>> users = UseTable<Record>(*db, kTable);
      if (c.fails_at == Step::UseTable) {
        ASSERT_FALSE(users.ok());
        ExpectCorrupt(users.error(), "UseTable");
      } else {
        ASSERT_QUOR_OK(users);
        Result<int64_t> n = users->Count();
        Result<Record> two = users->Find(2);
        if (c.fails_at == Step::Rows) {
          ASSERT_FALSE(n.ok());
          ExpectCorrupt(n.error(), "Count");
          ASSERT_FALSE(two.ok());
          ExpectCorrupt(two.error(), "Find");
          EXPECT_QUOR_OK(users->Find(1)) << "a sound row of the same table";
        } else {
          ASSERT_QUOR_OK(n);
          EXPECT_EQ(*n, 3);
          ASSERT_QUOR_OK(two);
          EXPECT_EQ(two->Name, "bob");
        }
      }
      EXPECT_QUOR_OK(db->Close());
    }
  }
  EXPECT_EQ(fs.Contents(kPath), image.bytes()) << "the file was written";
}

TEST(DamagedFileTest, DamageIsAnErrorAndNothingWritesOverIt) {
  const Bytes sound = SmallDatabase();
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    RunCase(sound, c);
  }
}

}  // namespace
}  // namespace quor
