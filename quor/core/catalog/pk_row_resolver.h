// PKRowResolver: fetches the stored rows of many primary keys in turn for one
// query, the way IndexMetaPage::ResolveByPK fetches one. A secondary index hands
// out primary keys, and those of one value ascend; resolving them one by one from
// scratch would walk the primary tree down from its root for every key and load
// the data page again for every row on it. Through a primary index the resolver
// keeps the leaf of its last walk (index::BTreePKCursor) and the data page of the
// last row, and hands rows out as views into that page instead of copies.
//
// Every check of ResolveByPK still applies: a node or data page that cannot be
// loaded or fails its checks, and a data page that does not hold the row its
// entry names, give the same errors, naming the key and the page.
//
// The table must not change while a resolver is in use (a query holds its
// operation for that long). Not thread-safe; used by one query at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/index_meta_page.h"
#include "quor/core/index/btree/pk_cursor.h"
#include "quor/core/index/datapage/data_page.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

class PKRowResolver {
 public:
  // A resolver through the index ResolveByPK uses: the first live index of the
  // primary or time kind in `catalog`, which must outlive the resolver. Reads
  // nothing yet.
  explicit PKRowResolver(IndexMetaPage& catalog);

  // The stored row with primary key `pkID`, as ResolveByPK finds it and with its
  // errors, as a view valid until the next call of Resolve or the end of the
  // resolver; std::nullopt when no row has the key or the table has no such index.
  // Keys in ascending order cost the least.
  Result<std::optional<std::span<const uint8_t>>> Resolve(uint64_t pkID);

 private:
  Result<std::optional<std::span<const uint8_t>>> resolveInPrimary(uint64_t pkID);

  IndexMetaPage* catalog_;
  std::optional<IndexMeta> index_;            // the index rows are fetched from
  std::optional<index::BTreePKCursor> tree_;  // when that is a primary index
  std::optional<index::DataPage> page_;       // the data page of the last row
  util::Bytes row_;                           // the last row fetched through a time index
};

}  // namespace quor::core
