#include "quor/core/compact.h"

#include <cinttypes>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/db.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/query/query.h"
#include "quor/core/table/table.h"

namespace quor::core {

namespace {

// The kind of the error a row copy ends the source's scan with; its cause is the
// copy's own error.
const Error errCopyStopped = Error::New("row copy stopped the scan");

std::string_view NameView(const util::Bytes& name) {
  return {reinterpret_cast<const char*>(name.data()), name.size()};
}

// The names of the columns a row written under `version` decodes to: the
// version's columns that are not dropped now, in row order.
std::vector<util::Bytes> LiveNames(const std::vector<FieldInfo>& columns,
                                   const SchemaVersion& version) {
  std::vector<util::Bytes> names;
  for (uint8_t field : version.FieldIndices) {
    if (field < columns.size() && !IsHighBitSet(columns[field].FieldType)) {
      names.push_back(columns[field].FieldName);
    }
  }
  return names;
}

bool SameNames(const std::vector<util::Bytes>& names, const Row& row) {
  if (names.size() != row.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != row[i].FieldName) return false;
  }
  return true;
}

// Copies one table: its schema history as the rows ask for it, its indexes and
// its rows.
class TableCopy {
 public:
  TableCopy(Table& from, DB& dst, const CompactOptions& options, CompactStats& stats,
            CompactProgress& progress)
      : from_(from),
        dst_(dst),
        options_(options),
        stats_(stats),
        progress_(progress),
        name_(BytesToString(from.Info().Name)),
        columns_(from.Codec().Columns()),
        versions_(from.Codec().Versions()) {}

  Status Run() {
    QUOR_RETURN_IF_ERROR(checkHistory());
    QUOR_RETURN_IF_ERROR(createTable());
    for (const IndexMeta& m : from_.Indexes().metas()) {
      if (!m.IsDeleted() && m.StoresRows()) QUOR_RETURN_IF_ERROR(createIndex(m));
    }
    progress_.table = name_;
    progress_.table_rows = 0;
    progress_.table_total = from_.TotalRows();
    QUOR_RETURN_IF_ERROR(copyRows());
    // Versions no row was written under still belong to the history.
    QUOR_RETURN_IF_ERROR(advanceTo(versions_.size() - 1));
    for (const IndexMeta& m : from_.Indexes().metas()) {
      if (!m.IsDeleted() && !m.StoresRows()) QUOR_RETURN_IF_ERROR(createIndex(m));
    }
    if (options_.progress) options_.progress(progress_);
    return OkStatus();
  }

 private:
  Error fail(const char* step, const Error& cause) const {
    return Error::Wrapf(cause, "table %s: %s: ", name_.c_str(), step);
  }

  // The copy replays the history one change at a time, so it must be the one a
  // sequence of changes makes: versions 1, 2, ... in order, the last one active,
  // the first listing the first columns in order.
  Status checkHistory() const {
    if (versions_.empty()) return fail("schema", Error::New("the table has no schema version"));
    for (size_t i = 0; i < versions_.size(); ++i) {
      if (versions_[i].Version != i + 1) {
        return fail("schema", Error::Format("version %u is listed in place %zu, so the history "
                                            "is not one a sequence of column changes made",
                                            unsigned{versions_[i].Version}, i + 1));
      }
    }
    if (from_.Codec().ActiveVersion() != versions_.back().Version) {
      return fail("schema", Error::Format("active version %u is not the last one, %u",
                                          unsigned{from_.Codec().ActiveVersion()},
                                          unsigned{versions_.back().Version}));
    }
    const std::vector<uint8_t>& first = versions_.front().FieldIndices;
    for (size_t i = 0; i < first.size(); ++i) {
      if (first[i] != i) {
        return fail("schema", Error::New("version 1 does not list the first columns in order"));
      }
    }
    return OkStatus();
  }

  Status createTable() {
    std::vector<FieldInfo> fields;
    for (uint8_t field : versions_.front().FieldIndices) fields.push_back(liveColumn(field));
    Result<Table*> made = dst_.CreateTable(name_, fields);
    if (!made.ok()) return fail("create", made.error());
    to_ = *made;
    ++stats_.tables;
    ++stats_.versions;
    return OkStatus();
  }

  // Column `field` as a live column, with the type it has now.
  FieldInfo liveColumn(uint8_t field) const {
    FieldInfo f = columns_[field];
    f.FieldType &= 0x7f;
    return f;
  }

  Status createIndex(const IndexMeta& m) {
    const std::span<const uint8_t> fields(m.FieldIDs.data(), m.FieldCnt);
    Result<IndexMeta> made = to_->CreateIndex(m.Name(), m.IndexType, fields);
    if (!made.ok()) return fail(("index " + m.Name()).c_str(), made.error());
    ++stats_.indexes;
    return OkStatus();
  }

  // Makes version `index` (a place in the source's list) the copy's active one,
  // one change at a time.
  Status advanceTo(size_t index) {
    for (; reached_ < index; ++reached_) {
      QUOR_RETURN_IF_ERROR(change(versions_[reached_].FieldIndices,
                                  versions_[reached_ + 1].FieldIndices,
                                  versions_[reached_ + 1].Version));
      ++stats_.versions;
    }
    return OkStatus();
  }

  // The change from a version listing `from` to the next one, listing `to`: one
  // column appended (added, or revived at its old position) or one removed.
  Status change(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, uint8_t version) {
    const size_t known = to_->Codec().Columns().size();
    if (to.size() == from.size() + 1 && std::equal(from.begin(), from.end(), to.begin())) {
      const uint8_t field = to.back();
      // A new column takes the next position; a revived one keeps its own.
      if (field < columns_.size() && field <= known) {
        Status added = to_->AddField(liveColumn(field));
        if (!added.ok()) return fail(("version " + std::to_string(version)).c_str(), added.error());
        if (to_->Codec().ActiveIndices() == to) return OkStatus();
      }
    } else if (from.size() == to.size() + 1) {
      size_t at = 0;
      while (at < to.size() && from[at] == to[at]) ++at;
      if (std::equal(to.begin() + static_cast<ptrdiff_t>(at), to.end(),
                     from.begin() + static_cast<ptrdiff_t>(at) + 1)) {
        Status dropped = to_->DropField(NameView(columns_[from[at]].FieldName));
        if (!dropped.ok()) {
          return fail(("version " + std::to_string(version)).c_str(), dropped.error());
        }
        if (to_->Codec().ActiveIndices() == to) return OkStatus();
      }
    }
    return fail("schema", Error::Format("version %u is not one column added to or dropped from "
                                        "the version before it",
                                        unsigned{version}));
  }

  // The place in the source's version list of the version `row` was written
  // under. A row decodes to the live columns of its version, which tell most
  // versions apart; when several versions have the same live columns (one only
  // differs from another by a column dropped since), the stored row says which,
  // looked up by its key.
  Result<size_t> versionOf(const Row& row) {
    std::vector<size_t> matches;
    for (size_t i = 0; i < versions_.size(); ++i) {
      if (SameNames(names_[i], row)) matches.push_back(i);
    }
    if (matches.empty()) {
      return Error::Wrapf(ErrCorrupt,
                          "table %s: row %" PRIu64 " in scan order has the columns of no version: ",
                          name_.c_str(), progress_.table_rows + 1);
    }
    size_t found = matches.front();
    if (matches.size() > 1) {
      Result<size_t> stored = storedVersionOf(row);
      if (!stored.ok()) return stored.error();
      found = *stored;
    }
    if (found < reached_) {
      return Error::Wrapf(ErrCompactOrder,
                          "table %s: row %" PRIu64
                          " in scan order is of version %u, after "
                          "rows of version %u: ",
                          name_.c_str(), progress_.table_rows + 1,
                          unsigned{versions_[found].Version},
                          unsigned{versions_[reached_].Version});
    }
    return found;
  }

  // The place of the version that the stored row of `row` records, found through
  // the table's primary index by the row's key.
  Result<size_t> storedVersionOf(const Row& row) {
    const IndexMeta* primary = nullptr;
    for (const IndexMeta& m : from_.Indexes().metas()) {
      if (!m.IsDeleted() && m.StoresRows()) {
        primary = &m;
        break;
      }
    }
    auto unknown = [&](const char* why) {
      return Error::Format("table %s: row %" PRIu64
                           " in scan order has the columns of several "
                           "versions, and %s",
                           name_.c_str(), progress_.table_rows + 1, why);
    };
    if (primary == nullptr || primary->IndexType != IndexTypePrimary || primary->FieldCnt == 0) {
      return unknown("the table has no primary index to look the row up in");
    }
    const util::Bytes& key_name = columns_[primary->FieldIDs[0]].FieldName;
    const uint64_t* key = nullptr;
    for (const FieldValue& v : row) {
      if (v.FieldName == key_name) key = std::get_if<uint64_t>(&v.Value);
    }
    if (key == nullptr) return unknown("the row holds no key");
    Result<std::optional<util::Bytes>> stored = from_.Indexes().ResolveByPK(*key, columns_);
    if (!stored.ok()) return fail("read row", stored.error());
    if (!*stored || (*stored)->size() <= StoredRowKeySize) {
      return unknown("the primary index does not find its stored row");
    }
    const uint8_t version = (**stored)[StoredRowKeySize];
    for (size_t i = 0; i < versions_.size(); ++i) {
      if (versions_[i].Version == version) return i;
    }
    return unknown("its stored row names a version the table lacks");
  }

  Status copyRow(const Row& row) {
    Result<size_t> version = versionOf(row);
    if (!version.ok()) return version.error();
    QUOR_RETURN_IF_ERROR(advanceTo(*version));
    Result<uint64_t> inserted = to_->InsertRow(row);
    if (!inserted.ok()) return fail("insert", inserted.error());
    ++progress_.table_rows;
    ++progress_.rows;
    ++stats_.rows;
    if (options_.commit_rows != 0 && progress_.rows % options_.commit_rows == 0) {
      Status committed = dst_.Commit();
      if (!committed.ok()) return fail("commit", committed.error());
      ++stats_.commits;
      if (options_.progress) options_.progress(progress_);
    }
    return OkStatus();
  }

  // Walks the source's rows with a full scan of the table (its scan order is key
  // order, or time order for a table stored in a time index) and inserts each one.
  Status copyRows() {
    names_.clear();
    for (const SchemaVersion& v : versions_) names_.push_back(LiveNames(columns_, v));
    // A row that cannot be copied ends the scan with its error, marked so that it
    // is told apart from the scan's own failure to read the rows.
    Status scanned = from_.Query().scan([&](Row row) -> Result<bool> {
      Status copied = copyRow(row);
      if (!copied.ok()) return Error::OfKind(errCopyStopped, copied.error());
      return true;
    });
    if (scanned.ok()) return OkStatus();
    if (Is(scanned.error(), errCopyStopped)) return *scanned.error().Cause();
    return fail("read rows", scanned.error());
  }

  Table& from_;
  DB& dst_;
  const CompactOptions& options_;
  CompactStats& stats_;
  CompactProgress& progress_;
  const std::string name_;
  const std::vector<FieldInfo> columns_;
  const std::vector<SchemaVersion> versions_;
  std::vector<std::vector<util::Bytes>> names_;  // LiveNames of each version
  Table* to_ = nullptr;
  size_t reached_ = 0;  // the place of the copy's active version in versions_
};

Status CopyAll(DB& src, DB& dst, const CompactOptions& options, CompactStats& stats) {
  CompactProgress progress;
  const std::vector<Table*> tables = src.Tables();
  for (Table* t : tables) progress.total += t->TotalRows();
  for (Table* t : tables) {
    QUOR_RETURN_IF_ERROR(TableCopy(*t, dst, options, stats, progress).Run());
  }
  Status committed = dst.Commit();
  if (!committed.ok()) return Error::Wrap("commit: ", committed.error());
  ++stats.commits;
  return OkStatus();
}

}  // namespace

Result<CompactStats> Compact(const std::string& src, const std::string& dst,
                             const CompactOptions& options) {
  FileSystem& fs = options.file_system != nullptr ? *options.file_system : DefaultFileSystem();
  DBOptions read;
  read.file_system = &fs;
  read.read_only = true;
  Result<std::unique_ptr<DB>> from = DB::Open(src, read);
  if (!from.ok()) return Error::Wrapf(from.error(), "compact %s: source: ", src.c_str());

  // The destination is created exclusively, so it is this call's own file from
  // here on: a file that was there (readable or not, another compaction's
  // included) is refused and never touched. A failed open removes what it created
  // itself; only failures after it are this call's to clean up.
  DBOptions write;
  write.file_system = &fs;
  write.create_new = true;
  write.pack_rows = true;
  write.page_checksums = (*from)->DebugHeader().Checksummed;  // as the source's commits did
  Result<std::unique_ptr<DB>> to = DB::Open(dst, write);
  if (!to.ok()) {
    if (Is(to.error(), ErrFileExists)) {
      return Error::Wrapf(Error::OfKind(ErrCompactTarget, to.error()),
                          "compact %s into %s: ", src.c_str(), dst.c_str());
    }
    return Error::Wrapf(to.error(), "compact %s: destination: ", src.c_str());
  }

  CompactStats stats;
  Status copied = CopyAll(**from, **to, options, stats);
  // After the last commit Close reports only what leaves the copy incomplete or
  // damaged (a cut it cannot make is not such a failure).
  Status closed = (*to)->Close();
  static_cast<void>((*from)->Close());
  if (copied.ok() && !closed.ok()) copied = Error::Wrap("close: ", closed.error());
  if (!copied.ok()) {
    to->reset();
    static_cast<void>(fs.Remove(dst));
    return Error::Wrapf(copied.error(), "compact %s into %s: ", src.c_str(), dst.c_str());
  }
  return stats;
}

}  // namespace quor::core
