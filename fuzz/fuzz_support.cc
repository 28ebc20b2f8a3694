/*
 * Gives fuzz targets their input reader and page store, and walks a database file looking for
 * contradictions. ExerciseFile drives the walk: CheckFile and Sound judge the file first, and that
 * verdict tells ReadEverything how strict to be. Errors returned for damaged files are tolerated,
 * while a broken promise ends the process through Fail. The verdict must be taken before the open
 * for writing, because WriteSomething changes the file it describes.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/check/check.h"
#include "quor/core/query/conditions.h"
#include "quor/core/query/query.h"
#include "quor/core/storage/header_page.h"
#include "quor/core/table/index_key.h"
#include "quor/core/table/table.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"

namespace quor::fuzz {

using core::ConstPageSpan;
using core::PageBuf;
using core::Result;
using core::Row;
using core::Status;
using core::Table;

// Aborting lets the fuzzer record the input as a crash. Callers rely on it not returning: code
// after a call assumes the tested condition holds.
void Fail(const char* fmt, ...) {
  std::fputs("fuzz: ", stderr);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

uint8_t ByteReader::U8() { return pos_ < data_.size() ? data_[pos_++] : 0; }

// The high byte is read in its own statement because the operands of | have no fixed evaluation
// order. Bytes 0x12 0x34 give 0x1234; with only 0x12 left the result is 0x1200.
uint16_t ByteReader::U16() {
  uint16_t hi = U8();
  return static_cast<uint16_t>(hi << 8 | U8());
}

uint32_t ByteReader::U32() {
  uint32_t hi = U16();
  return hi << 16 | U16();
}

uint64_t ByteReader::U64() {
  uint64_t hi = U32();
  return hi << 32 | U32();
}

Bytes ByteReader::Take(size_t n) {
  // With 10 bytes of input, pos_ at 8 and n = 5, take is 2 and pos_ ends at 10, never past the
  // end.
  size_t take = std::min(n, data_.size() - std::min(pos_, data_.size()));
  Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
            data_.begin() + static_cast<std::ptrdiff_t>(pos_ + take));
  pos_ += take;
  return out;
}

PageServer::PageServer() = default;

void PageServer::Put(uint32_t id, ConstPageSpan image) {
  std::memcpy(pages_[id].data(), image.data(), core::PageSize);
}

void PageServer::SetMirror(ConstPageSpan image) {
  mirror_.emplace();
  std::memcpy(mirror_->data(), image.data(), core::PageSize);
}

core::Status PageServer::SavePage(uint32_t id, ConstPageSpan buf) {
  Put(id, buf);
  return core::OkStatus();
}

core::Status PageServer::ReadPage(uint32_t id, core::PageSpan buf) {
  // A walk that never ends would hang the target: the readers promise bounded
  // walks, so a million reads of one small page map is a broken promise.
  if (++reads_ > 1000000) Fail("more than a million page reads");
  // Stored pages win over the mirror, so a page saved during a walk reads back as saved.
  auto it = pages_.find(id);
  if (it != pages_.end()) {
    std::memcpy(buf.data(), it->second.data(), core::PageSize);
    return core::OkStatus();
  }
  if (mirror_) {
    std::memcpy(buf.data(), mirror_->data(), core::PageSize);
    return core::OkStatus();
  }
  return core::Error::Format("page %u cannot be read", id);
}

PageBuf PageFromInput(std::span<const uint8_t> data) {
  PageBuf page{};
  std::memcpy(page.data(), data.data(), std::min<size_t>(data.size(), core::PageSize));
  return page;
}

uint32_t PageIDOf(ConstPageSpan page) {
  uint32_t id = core::util::LoadLE32(page.data() + core::PageHdr::PageIDOffset);
  return id == core::NoPage ? 2 : id;
}

core::DBOptions TargetOptions(core::FileSystem& fs, bool read_only) {
  core::DBOptions options;
  // Only the address is kept, so fs must stay alive while these options are in use.
  options.file_system = &fs;
  options.dirty_threshold = 0;
  options.buffer_pool_capacity = 64;
  options.read_only = read_only;
  return options;
}

Result<std::unique_ptr<core::DB>> OpenDb(core::FileSystem& fs, bool read_only) {
  Result<std::unique_ptr<core::DB>> db = core::DB::Open(DbPath, TargetOptions(fs, read_only));
  if (db.ok()) (*db)->SetAutoCommitDelay(std::chrono::nanoseconds(0));
  return db;
}

namespace {

// Rows a walk reads at most from one table, and rows whose keys it looks up.
constexpr size_t MaxRowsRead = 4096;
constexpr size_t MaxLookups = 64;

// The value of column `field` of table `t` in a decoded row, if the row has it.
const core::TaggedValue* valueOf(const Table& t, const Row& row, uint8_t field) {
  const std::vector<core::FieldInfo>& columns = t.Codec().Columns();
  if (field >= columns.size()) return nullptr;
  // Row values carry column names, not positions, so the match is by name. The returned pointer
  // points into row and is valid only as long as row is.
  for (const core::FieldValue& v : row) {
    if (v.FieldName == columns[field].FieldName) return &v.Value;
  }
  return nullptr;
}

// The first live primary index of a table, if any.
std::optional<core::IndexMeta> primaryIndex(const Table& t) {
  for (const core::IndexMeta& m : t.Indexes().metas()) {
    if (m.IndexType == core::IndexTypePrimary && !m.IsDeleted()) return m;
  }
  return std::nullopt;
}

// Searches each live index by its first column, using values from scanned rows. Only the primary
// index of a sound file must find them; elsewhere the result is ignored and the lookup just has to
// return.
void lookUpKeys(Table& t, const std::vector<Row>& rows, bool sound) {
  const std::vector<core::FieldInfo>& columns = t.Codec().Columns();
  const std::optional<core::IndexMeta> primary = primaryIndex(t);
  for (const core::IndexMeta& m : t.Indexes().metas()) {
    if (m.IsDeleted() || m.FieldCnt == 0) continue;
    const uint8_t field = m.FieldIDs[0];
    // A damaged file may name a column that does not exist, so the number is checked before it
    // indexes columns.
    if (field >= columns.size()) continue;
    const std::string name = m.Name();
    for (size_t i = 0; i < rows.size() && i < MaxLookups; ++i) {
      const core::TaggedValue* value = valueOf(t, rows[i], field);
      if (value == nullptr) continue;
      Result<Bytes> key = core::encodeIndexKey(*value, columns[field].FieldType);
      if (!key.ok()) continue;
      Result<Row> found = t.SearchByIndex(name, *key);
      // A sound file's primary index finds every row a scan delivers.
      if (sound && primary && m.Name() == primary->Name() && !found.ok()) {
        Fail("table %s: a scanned row is not found through %s: %s",
             core::BytesToString(t.Info().Name).c_str(), name.c_str(),
             found.error().Message().c_str());
      }
    }
    // Keys of eight, one and zero bytes try both ends of the byte order and unusual lengths. A hit
    // is as acceptable as a miss.
    for (const Bytes& miss : {Bytes(8, 0), Bytes(8, 0xff), Bytes(1, 0x7f), Bytes{}}) {
      (void)t.SearchByIndex(name, miss);
    }
  }
}

void runQueries(Table& t, const std::vector<Row>& rows) {
  const std::vector<uint8_t> active = t.Codec().ActiveIndices();
  const std::vector<core::FieldInfo>& columns = t.Codec().Columns();
  for (size_t n = 0; n < active.size() && n < 3; ++n) {
    const uint8_t field = active[n];
    if (field >= columns.size()) continue;
    const std::string name = core::BytesToString(columns[field].FieldName);
    // The last scanned row supplies the comparison value, so a table that yielded no rows gets no
    // queries here.
    const core::TaggedValue* value = rows.empty() ? nullptr : valueOf(t, rows.back(), field);
    if (value == nullptr) continue;
    (void)t.Query().Where(core::Ge(name, *value)).OrderBy(name, true).Limit(5).Offset(1).Rows();
    (void)t.Query().Where(core::Lt(name, *value)).Count();
    (void)t.Query().Where(core::Eq(name, *value)).Rows();
  }
}

}  // namespace

void ReadEverything(core::DB& db, bool sound) {
  for (Table* t : db.Tables()) {
    std::vector<Row> rows;
    Status scanned = t->Query().scan([&](Row row) {
      rows.push_back(std::move(row));
      return rows.size() < MaxRowsRead;
    });
    Result<int64_t> count = t->Query().Count();
    // Holding exactly 4096 rows counts as incomplete, because the callback stopped the scan and
    // more rows may follow.
    const bool whole = scanned.ok() && rows.size() < MaxRowsRead;
    // This applies to damaged files too: a complete scan and a successful Count() must agree.
    if (whole && count.ok() && static_cast<size_t>(*count) != rows.size()) {
      Fail("table %s: Count() %lld, a scan delivered %zu rows",
           core::BytesToString(t->Info().Name).c_str(), static_cast<long long>(*count),
           rows.size());
    }
    if (sound && !whole) {
      Fail("table %s of a sound file: the scan failed: %s",
           core::BytesToString(t->Info().Name).c_str(),
           scanned.ok() ? "too many rows" : scanned.error().Message().c_str());
    }
    // With sound set, the test above has already established that the scan was complete, so
    // rows.size() is the full count.
    if (sound && rows.size() != t->TotalRows()) {
      Fail("table %s of a sound file: %zu rows scanned, %llu counted",
           core::BytesToString(t->Info().Name).c_str(), rows.size(),
           static_cast<unsigned long long>(t->TotalRows()));
    }
    lookUpKeys(*t, rows, sound);
    runQueries(*t, rows);
  }
}

void WriteSomething(core::DB& db) {
  // Starts at 2147483632 and grows by one per 8-byte column, across tables too, so no two such
  // columns get the same value in one call.
  uint64_t key = 0x7ffffff0;
  for (Table* t : db.Tables()) {
    const std::vector<core::FieldInfo>& columns = t->Codec().Columns();
    Row row;
    for (uint8_t field : t->Codec().ActiveIndices()) {
      if (field >= columns.size()) continue;
      core::TaggedValue value;
      // Types without a case of their own get three bytes; if InsertRow refuses the row, the
      // refusal is ignored.
      switch (columns[field].FieldType & core::TypeCodeMask) {
        case core::FieldType_1byte:
          value = uint8_t{1};
          break;
        case core::FieldType_2byte:
          value = int16_t{-2};
          break;
        case core::FieldType_4byte:
          value = int32_t{4};
          break;
        case core::FieldType_8byte:
          value = key++;
          break;
        default:
          value = Bytes{'f', 'u', 'z'};
          break;
      }
      row.push_back(core::FieldValue{columns[field].FieldName, std::move(value)});
    }
    (void)t->InsertRow(row);
  }
  (void)db.Commit();
}

void ExerciseFile(core::testing::MemFileSystem& fs) {
  // Stays true for a file shorter than the header page, which is too short to read NextFreePage
  // from.
  bool writable = true;
  {
    const Bytes file = fs.Contents(DbPath);
    if (file.size() >= core::HeaderPage::Size) {
      const uint32_t next =
          core::util::LoadLE32(file.data() + core::HeaderPage::NextFreePageOffset);
      // The margin is 67108864 bytes, or 4096 pages of 16384 bytes; a page starting exactly at the
      // limit is still accepted.
      writable = core::PageOffset(next) <= file.size() + MaxWriteBeyondEnd;
    }
  }

  const std::optional<core::CheckReport> before = CheckFile(fs);
  const bool sound = before && Sound(*before);
  const bool settled = before && before->log == core::CheckLogState::None;

  {
    Result<std::unique_ptr<core::DB>> db = OpenDb(fs, /*read_only=*/true);
    if (db.ok()) {
      ReadEverything(**db, sound);
      (void)(*db)->Close();
    } else if (sound && settled) {
      Fail("a read-only open of a file the check passes failed: %s", db.error().Message().c_str());
    }
  }

  if (!writable) return;
  Result<std::unique_ptr<core::DB>> db = OpenDb(fs, /*read_only=*/false);
  if (!db.ok()) {
    if (sound) Fail("an open of a file the check passes failed: %s", db.error().Message().c_str());
    return;
  }
  ReadEverything(**db, sound);
  WriteSomething(**db);
  // Passing false drops the strict lookups and the row total after the write, but Count() is still
  // compared with a complete scan.
  ReadEverything(**db, false);
  const Status closed = (*db)->Close();
  // The database object is destroyed before the check below reads the file.
  db->reset();

  // A refused insert or commit does not skip this check: either way the file must stay free of
  // errors.
  if (sound && closed.ok()) {
    const std::optional<core::CheckReport> after = CheckFile(fs);
    if (!after || !NoErrors(*after)) {
      Fail("a sound file is damaged after an insert and a commit:\n%s",
           after ? core::FormatCheckReport(*after).c_str() : "the check failed");
    }
  }
}

std::optional<core::CheckReport> CheckFile(core::FileSystem& fs) {
  core::CheckOptions options;
  options.file_system = &fs;
  Result<core::CheckReport> report = core::CheckDatabase(DbPath, options);
  if (!report.ok()) return std::nullopt;
  return std::move(*report);
}

bool NoErrors(const core::CheckReport& report) {
  // Unlisted problems have no severity to inspect, so even one makes the answer false, though all
  // listed ones may be milder.
  if (report.problems_not_listed != 0) return false;
  for (const core::CheckProblem& p : report.problems) {
    if (p.severity == core::CheckSeverity::Error) return false;
  }
  return true;
}

bool Sound(const core::CheckReport& report) {
  return NoErrors(report) &&
         std::none_of(report.notes.begin(), report.notes.end(), [](const std::string& note) {
           // This depends on the wording of the check's notes: if that phrase changed, a file with
           // an unread index would count as sound.
           return note.find("is not checked") != std::string::npos;
         });
}

}  // namespace quor::fuzz
