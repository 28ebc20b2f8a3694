#include "quor/core/index/btree/primary.h"

#include "quor/core/index/btree/node.h"
#include "quor/core/index/btree/split.h"
#include "quor/core/index/btree/walk.h"

namespace quor::core::index {

const Error ErrBTreeLoadFailed = Error::New("load failed");
const Error ErrBTreeParentLoadFailed = Error::New("parent load failed");

// Stubs: the tree is being implemented.
Result<PKInsertResult> BTreePKInsert(uint32_t, std::span<const uint8_t>, uint32_t,
                                     const HandleDb&) {
  return Error::New("not implemented");
}
std::optional<uint32_t> BTreePKSearch(uint32_t, std::span<const uint8_t>, const HandleDb&) {
  return std::nullopt;
}
Status BTreePKRangeScan(uint32_t, const HandleDb&, const std::optional<util::Bytes>&,
                        const std::optional<util::Bytes>&, bool, bool, bool, const RowCallback&) {
  return OkStatus();
}
uint32_t BTreeFindRightmostLeaf(uint32_t, const HandleDb&) { return 0; }
std::vector<uint32_t> GetDataPageIDs(const HandleDb&, uint32_t) { return {}; }

}  // namespace quor::core::index
