// The secondary B+tree: maps the value of an indexed field (a key of K bytes, the
// same K for the whole tree) to the primary key of the row that holds it. Keys may
// repeat. The tree is named by its root page number, kept by the caller (0 is the
// empty tree); an insert returns the root to keep. It shares the node, walk and split
// layer of the primary tree and never touches data pages.
//
// Entries have E = K + 8 bytes in every node of a tree:
//   leaf:     K bytes of key, then the primary key as 8 bytes big-endian
//   internal: K bytes of separator, 4 zero bytes, then the child's page number
//             as 4 bytes big-endian
// Key order (sbtCmp): unsigned bytes over the length of the shorter key; keys whose
// common length is equal compare equal. The primary key never takes part.
//
// Internal routing: a key k goes to the child of the last entry whose key is less
// than or equal to k; the first entry's key takes no part (it stands for every key
// below the second entry's), so a first child that splits below the key its entry
// was made with still routes right. The key of entry i > 0 is the smallest key of
// child i when it was made. Equal keys stand in leaves in insertion order and may
// span leaves.
//
// No call takes a lock or keeps state between calls. Readers never answer from part
// of the tree: a node that cannot be read or fails its checks makes them return an
// error naming the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/index/key_range.h"
#include "quor/core/page/page_store.h"
#include "quor/core/util/bytes.h"

namespace quor::core::index {

// A node on the way down could not be loaded; nothing was written. The load's
// failure is the cause.
inline const Error ErrSBTLoadFailed = Error::New("sbt load failed");
// A parent could not be loaded while a split was carried up; the pages already saved
// stay as they are. The load's failure is the cause.
inline const Error ErrSBTParentLoadFailed = Error::New("sbt parent load failed");

// The primary key at the end of a leaf entry.
inline constexpr uint32_t SBTPKIDSize = 8;

// Key order of the secondary tree (see above): <0, 0 or >0.
int sbtCmp(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Inserts one leaf entry (K key bytes, then the primary key big-endian; more than 8
// bytes, the same length for every insert into one tree) behind the entries with an
// equal key, splitting full nodes up to a new root. Returns the root to keep. Errors:
// ErrSBTLoadFailed or ErrSBTParentLoadFailed (of that kind, the load's failure as
// cause), ErrCorrupt for an entry length that differs from the tree's, or a failed
// page allocation; the caller keeps its old root.
Result<uint32_t> SBTInsert(uint32_t rootPID, std::span<const uint8_t> entry, PageStore& handle);

// The primary key of an entry whose key compares equal to `key` (the first such
// entry that the search meets), or std::nullopt when there is none or the tree is
// empty. An error when a node on the way down cannot be loaded.
Result<std::optional<uint64_t>> SBTSearch(uint32_t rootPID, std::span<const uint8_t> key,
                                          PageStore& handle);

// Receives the 8 big-endian bytes of one primary key, valid only during the call;
// returns whether to go on, or an error that ends the scan.
using SBTSink = std::function<Result<bool>(std::span<const uint8_t> pkID)>;

// Calls `sink` for every entry whose key lies in `range` (see key_range.h; keys
// compare with sbtCmp), in ascending key order and insertion order among equal
// keys in a leaf, or the exact reverse when it is descending, at most range.limit
// times. Returns OK at the end of the range, at the limit or when the sink returns
// false, and the sink's error unchanged; an error, after the entries before it, at
// a node that cannot be loaded or a broken leaf chain.
Status SBTRangeScan(uint32_t rootPID, PageStore& handle, const KeyRange& range,
                    const SBTSink& sink);

// Receives the 8 big-endian bytes of one primary key, valid only during the call;
// returns true to go on.
using SBTCallback = std::function<bool(std::span<const uint8_t> pkID)>;

// The range scan above with its bounds spelled out: an absent key leaves that end
// open, startInc and endInc make the bounds inclusive, `reverse` walks the range
// descending.
Status SBTRangeScan(uint32_t rootPID, PageStore& handle, const std::optional<util::Bytes>& startKey,
                    const std::optional<util::Bytes>& endKey, bool startInc, bool endInc,
                    bool reverse, const SBTCallback& callback);

// Receives the key part and the 8 big-endian bytes of the primary key of one leaf
// entry, both valid only during the call; returns whether to go on, or an error
// that ends the scan.
using SBTEntrySink =
    std::function<Result<bool>(std::span<const uint8_t> key, std::span<const uint8_t> pkID)>;

// Calls `sink` for every leaf entry of the tree, in ascending key order (and
// insertion order among equal keys in a leaf). Errors as SBTRangeScan's.
Status SBTScanEntries(uint32_t rootPID, PageStore& handle, const SBTEntrySink& sink);

// The page numbers of every node of the tree, the root first; empty for the empty
// tree. Fails, with no list, when a node cannot be loaded, and with ErrCorrupt when
// a link is 0 or names a node met before.
Result<std::vector<uint32_t>> SBTPages(uint32_t rootPID, PageStore& handle);

}  // namespace quor::core::index
