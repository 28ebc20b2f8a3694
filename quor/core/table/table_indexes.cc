// The index operations of a table: creating an index over the rows the table
// already holds, dropping one, and the indexes whose keys must not repeat.
#include <cinttypes>
#include <string>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/index/btree/secondary.h"
#include "quor/core/index/entry_chain.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/table/table.h"
#include "quor/core/util/format.h"

namespace quor::core {
namespace {

// The kinds whose keys may repeat unless told otherwise: the secondary trees.
bool isSecondaryKind(uint8_t type) { return type == IndexTypeBTree || type == IndexTypeStr; }

// A readable form of an index key for messages: hex, cut after 16 bytes.
std::string keyText(std::span<const uint8_t> key) {
  std::string text;
  for (size_t i = 0; i < key.size() && i < 16; ++i) text += util::Format("%02x", key[i]);
  if (key.size() > 16) text += "...";
  return text;
}

// The table's store, listing every page it hands out, so that a failed index
// creation can give them back.
class TakenPagesStore final : public ForwardingPageStore {
 public:
  TakenPagesStore(PageStore& base, std::vector<uint32_t>& taken)
      : ForwardingPageStore(base), taken_(taken) {}

  uint32_t NewPage() override {
    const uint32_t id = base().NewPage();
    if (id != NoPage) taken_.push_back(id);
    return id;
  }

 private:
  std::vector<uint32_t>& taken_;
};

}  // namespace

Status Table::checkIndexFields(std::span<const uint8_t> fields) const {
  const std::vector<FieldInfo>& columns = codec_.Columns();
  for (uint8_t field : fields) {
    if (field >= columns.size()) {
      return Error::Wrapf(ErrFieldNotFound, "column %u of %zu: ", unsigned{field}, columns.size());
    }
  }
  // Rows of versions that lack the first field are not indexed; a dropped column
  // is in no version to come.
  if (!fields.empty() && IsHighBitSet(columns[fields.front()].FieldType)) {
    return Error::Wrapf(ErrFieldNotFound, "column %u is dropped: ", unsigned{fields.front()});
  }
  return OkStatus();
}

std::optional<uint64_t> Table::primaryKeyOf(std::span<const uint8_t> row) const {
  for (const IndexMeta& m : indexes_.metas()) {
    if (m.IndexType != IndexTypePrimary) continue;
    // A view, not a copy: every insert asks.
    std::optional<std::span<const uint8_t>> key =
        IndexMetaPage::indexKeyIn(row, m, codec_.Columns(), codec_.Versions());
    if (!key || key->size() < StoredRowKeySize) return std::nullopt;
    return util::LoadBE64(key->data());
  }
  return std::nullopt;
}

Status Table::fillIndex(IndexMeta& m, PageStore& handle, const IndexOptions& options,
                        const std::vector<uint32_t>& taken, size_t& durable) {
  const index::ComposeType& registry = indexes_.registry();
  const index::IndexHandler* handler = registry.GetHandler(m.IndexType);
  const uint64_t total = info_.TotalRows;
  if (handler == nullptr || total == 0) return OkStatus();
  // The rows are read where ResolveByPK finds them: the first index that stores
  // them and has a handler.
  const IndexMeta* source = nullptr;
  for (const IndexMeta& candidate : indexes_.metas()) {
    if (candidate.StoresRows() && registry.GetHandler(candidate.IndexType) != nullptr) {
      source = &candidate;
      break;
    }
  }
  if (source == nullptr) {
    return Error::Wrapf(ErrNoPrimaryIndex, "%" PRIu64 " rows to index: ", total);
  }

  uint64_t done = 0;
  // Only this fill changes the new index until it is recorded: its hint lives here.
  index::InsertHint fillHint;
  auto indexRow = [&](std::span<const uint8_t> stored) -> Status {
    if (stored.size() <= StoredRowKeySize) {
      return Error::Wrapf(ErrCorrupt,
                          "index %s: a stored row of %zu bytes: ", source->Name().c_str(),
                          stored.size());
    }
    const std::span<const uint8_t> row = stored.subspan(StoredRowKeySize);
    const uint64_t row_number = util::LoadBE64(stored.data());
    std::optional<util::Bytes> key = IndexMetaPage::extractIndexKey(
        row, m, codec_.Columns(), codec_.ActiveVersion(), codec_.Versions());
    if (!key) {
      // As an insert does: a row without the field is not indexed, unless the
      // index must store every row.
      if (!m.StoresRows()) return OkStatus();
      return Error::Wrapf(ErrRowKeyMissing, "row %" PRIu64 ": ", row_number);
    }
    // As IndexMetaPage::InsertRow names rows in indexes that hold no rows.
    const uint64_t id = m.StoresRows() ? row_number : primaryKeyOf(row).value_or(row_number);
    Result<uint32_t> inserted = handler->InsertWithHint(handle, m.EntryPage, *key, id, row,
                                                        static_cast<int>(key->size()), fillHint);
    if (!inserted.ok()) return Error::Wrapf(inserted.error(), "row %" PRIu64 ": ", row_number);
    return OkStatus();
  };
  QUOR_RETURN_IF_ERROR(registry.GetHandler(source->IndexType)
                           ->RangeScan(handle_, source->EntryPage, index::KeyRange::All(),
                                       [&](std::span<const uint8_t> stored) -> Result<bool> {
                                         QUOR_RETURN_IF_ERROR(indexRow(stored));
                                         ++done;
                                         if (options.progress &&
                                             done % IndexFillProgressRows == 0) {
                                           options.progress(done, total);
                                         }
                                         // Nothing refers to the new tree yet: a commit
                                         // here makes nothing visible in part. The pages
                                         // taken so far are durable from then on: undoing
                                         // a failure no longer gives them back.
                                         if (gate_ != nullptr) {
                                           bool committed = false;
                                           QUOR_RETURN_IF_ERROR(gate_->CommitIfDue(&committed));
                                           if (committed) durable = taken.size();
                                         }
                                         return true;
                                       }));
  if (options.progress) options.progress(done, total);
  return OkStatus();
}

Status Table::checkNoRepeatedKey(const IndexMeta& m) const {
  util::Bytes previous;
  bool first = true;
  return index::SBTScanEntries(
      m.EntryPage, handle_,
      [&](std::span<const uint8_t> key, std::span<const uint8_t> pk) -> Result<bool> {
        if (!first && index::sbtCmp(previous, key) == 0) {
          return Error::Wrapf(ErrDuplicateKey,
                              "index %s: key %s is held twice (by row key %" PRIu64
                              " and another): ",
                              m.Name().c_str(), keyText(key).c_str(), util::LoadBE64(pk.data()));
        }
        previous.assign(key.begin(), key.end());
        first = false;
        return true;
      });
}

Result<IndexMeta> Table::CreateIndex(std::string_view name, uint8_t type,
                                     std::span<const uint8_t> fields, const IndexOptions& options) {
  auto scope = BeginWrite();
  if (!scope.ok()) return scope.error();
  return scope->Done(createIndex(name, type, fields, options));
}

Result<IndexMeta> Table::createIndex(std::string_view name, uint8_t type,
                                     std::span<const uint8_t> fields, const IndexOptions& options) {
  QUOR_RETURN_IF_ERROR(checkPrimaryKeyFields(type, fields));
  QUOR_RETURN_IF_ERROR(checkIndexFields(fields));
  Result<IndexMeta> m = indexes_.newIndexRecord(name, type, fields);
  if (!m.ok()) return m.error();

  // Every page the fill takes, to give back if the creation fails; the first
  // `durable` of them were taken before a commit during the fill.
  std::vector<uint32_t> taken;
  size_t durable = 0;
  TakenPagesStore build(handle_, taken);
  const bool unique = options.unique && isSecondaryKind(type);
  Status made = fillIndex(*m, build, options, taken, durable);
  if (made.ok() && unique) made = checkNoRepeatedKey(*m);
  if (made.ok()) {
    // The record last: from here on the index answers for every row.
    Result<IndexMeta> added = indexes_.addIndexRecord(*m);
    if (added.ok()) {
      // A name may come back after a drop: it is unique only when asked again.
      if (unique) {
        unique_.insert(std::string(name));
      } else {
        unique_.erase(std::string(name));
      }
      maxKey_.reset();  // a new primary index may hold other keys
      return added;
    }
    made = added.error();
  }
  // Nothing refers to these pages. A gate that undoes the failed operation gives
  // back, by that undo, every page taken since the last commit during the fill;
  // the pages taken before it are durable as allocated pages and are freed once
  // the undo is done. Without such a gate every page is freed here.
  const std::vector<uint32_t> durable_pages(taken.begin(), taken.begin() + durable);
  if (gate_ == nullptr || !gate_->ReleaseAfterUndo(durable_pages)) {
    for (uint32_t id : taken) handle_.FreePage(id);
  }
  return Error::Wrapf(made.error(), "create index %s on table %s: ", std::string(name).c_str(),
                      BytesToString(info_.Name).c_str());
}

void Table::releasePages(const std::vector<uint32_t>& pages) {
  if (pages.empty()) return;
  if (gate_ != nullptr && gate_->ReleaseAfterCommit(pages)) return;
  for (uint32_t id : pages) handle_.FreePage(id);
}

Status Table::DropIndex(std::string_view name) {
  auto scope = BeginWrite();
  if (!scope.ok()) return scope.error();
  return scope->Done(dropIndex(name));
}

Status Table::dropIndex(std::string_view name) {
  const std::string index(name);
  const std::string table = BytesToString(info_.Name);
  std::optional<IndexMeta> m = indexes_.findIndexMetaByName(name);
  if (!m) {
    return Error::Wrapf(ErrFieldNotFound,
                        "drop index %s of table %s: no such index: ", index.c_str(), table.c_str());
  }
  if (m->StoresRows()) {
    return Error::Wrapf(ErrNoPrimaryIndex,
                        "drop index %s of table %s: it stores the rows: ", index.c_str(),
                        table.c_str());
  }
  // The pages are listed before anything changes: an index that cannot be read
  // whole stays as it is.
  std::vector<uint32_t> pages;
  if (isSecondaryKind(m->IndexType)) {
    Result<std::vector<uint32_t>> listed = index::SBTPages(m->EntryPage, handle_);
    if (!listed.ok()) {
      return Error::Wrapf(listed.error(), "drop index %s of table %s: ", index.c_str(),
                          table.c_str());
    }
    pages = std::move(*listed);
  } else if (m->IndexType == IndexTypeCompose) {
    Result<std::vector<uint32_t>> listed = index::EntryChainPages(handle_, m->EntryPage);
    if (!listed.ok()) {
      return Error::Wrapf(listed.error(), "drop index %s of table %s: ", index.c_str(),
                          table.c_str());
    }
    pages = std::move(*listed);
  }
  // Indexes of other kinds without a handler hold pages this table cannot list;
  // they stay allocated.
  Result<std::optional<IndexMeta>> dropped = indexes_.dropIndexRecord(name);
  if (!dropped.ok()) {
    return Error::Wrapf(dropped.error(), "drop index %s of table %s: ", index.c_str(),
                        table.c_str());
  }
  // The name stays in unique_: a dropped index is not live, so it refuses nothing,
  // and undoing the drop makes it refuse keys again.
  releasePages(pages);
  return OkStatus();
}

Status Table::RequireUnique(std::string_view name) {
  auto scope = BeginWrite();
  if (!scope.ok()) return scope.error();
  std::optional<IndexMeta> m = indexes_.findIndexMetaByName(name);
  if (!m || !isSecondaryKind(m->IndexType)) {
    return Error::Wrapf(ErrFieldNotFound, "index %s of table %s: no such secondary index: ",
                        std::string(name).c_str(), BytesToString(info_.Name).c_str());
  }
  QUOR_RETURN_IF_ERROR(checkNoRepeatedKey(*m));
  unique_.insert(std::string(name));
  return scope->Done(OkStatus());
}

bool Table::IsUnique(std::string_view name) const {
  return unique_.find(name) != unique_.end() && indexes_.findIndexMetaByName(name).has_value();
}

Status Table::checkUniqueKeys(std::span<const uint8_t> row) const {
  if (unique_.empty()) return OkStatus();
  for (const IndexMeta& m : indexes_.metas()) {
    if (unique_.find(m.Name()) == unique_.end()) continue;  // m is live
    const index::IndexHandler* handler = indexes_.registry().GetHandler(m.IndexType);
    if (handler == nullptr) continue;
    std::optional<util::Bytes> key = IndexMetaPage::extractIndexKey(
        row, m, codec_.Columns(), codec_.ActiveVersion(), codec_.Versions());
    if (!key) continue;  // the row is not indexed there
    Result<std::optional<util::Bytes>> held =
        handler->Search(handle_, m.EntryPage, *key, static_cast<int>(key->size()));
    if (!held.ok()) return Error::Wrapf(held.error(), "index %s: ", m.Name().c_str());
    if (*held) {
      return Error::Wrapf(ErrDuplicateKey, "index %s already holds key %s: ", m.Name().c_str(),
                          keyText(*key).c_str());
    }
  }
  return OkStatus();
}

}  // namespace quor::core
