#include "quor/core/catalog/pk_row_resolver.h"

#include <cinttypes>

namespace quor::core {

using RowView = std::optional<std::span<const uint8_t>>;

PKRowResolver::PKRowResolver(IndexMetaPage& catalog) : catalog_(&catalog) {
  for (const IndexMeta& meta : catalog.metas()) {
    if (meta.IsDeleted()) continue;
    if (meta.IndexType != IndexTypePrimary && meta.IndexType != IndexTypeTime) continue;
    index_ = meta;
    if (meta.IndexType == IndexTypePrimary) tree_.emplace(catalog.handle(), meta.EntryPage);
    break;
  }
}

Result<RowView> PKRowResolver::Resolve(uint64_t pkID) {
  if (!index_) return RowView();
  if (tree_) return resolveInPrimary(pkID);
  // A time index finds a row by its row number in a list of its data pages,
  // which the catalog keeps between calls.
  Result<std::optional<util::Bytes>> row =
      catalog_->ResolveByPK(pkID, std::span<const FieldInfo>());
  if (!row.ok()) return row.error();
  if (!*row) return RowView();
  row_ = std::move(**row);
  return RowView(row_);
}

Result<RowView> PKRowResolver::resolveInPrimary(uint64_t pkID) {
  Result<std::optional<uint32_t>> dp = tree_->Find(pkID);
  if (!dp.ok()) return Error::Wrapf(dp.error(), "row of key %" PRIu64 ": ", pkID);
  if (!*dp) return RowView();
  if (!page_ || page_->PageID() != **dp) {
    page_.reset();
    Result<index::DataPage> loaded = index::DataPage::Load(catalog_->handle(), **dp);
    if (!loaded.ok()) return Error::Wrapf(loaded.error(), "row of key %" PRIu64 ": ", pkID);
    page_.emplace(std::move(loaded).value());
  }
  // The tree is keyed by the row's key column, which the stored row holds as its
  // first field.
  Result<std::span<const uint8_t>> row = page_->RowNamedByPrimaryKey(pkID);
  if (!row.ok()) return row.error();
  return RowView(*row);
}

}  // namespace quor::core
