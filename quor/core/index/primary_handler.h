// PrimaryHandler: the handler of primary indexes (IndexTypePrimary). A primary
// index owns the table's rows: each inserted row is written as a stored row into a
// data page of its own, and the primary B+tree, whose root is the index's entry
// page, maps the row's key to that page.
//
// The index key is the row's first field: 8 bytes holding the primary key
// big-endian. A search recognises its row by the 8 bytes of the stored row's first
// field (StoredFirstFieldOffset: behind the key prefix and the schema version byte).
//
// Holds nothing but its options; see index_handler.h for the conventions shared
// by all handlers.
#pragma once

#include "quor/core/index/index_handler.h"

namespace quor::core::index {

// How a primary index lays its rows out. The database's choice, fixed when it
// opens; files written either way read the same.
struct PrimaryOptions {
  // When set, an insert appends a row with a key above every key of its tree to
  // the table's newest data page while it fits, instead of giving each row a data
  // page of its own.
  bool PackRows = false;
};

class PrimaryHandler final : public IndexHandler {
 public:
  explicit PrimaryHandler(PrimaryOptions options = {}) : options_(options) {}

  const PrimaryOptions& Options() const { return options_; }

  // Every distinct data page of the tree once, in ascending key order; the tree's
  // error (GetDataPageIDs of btree/primary.h) when a node cannot be loaded.
  Result<std::vector<uint32_t>> GetDataPageIDs(PageStore& handle,
                                               uint32_t entryPage) const override;

  // Builds the stored row (pkID big-endian, then rowData) and inserts it with
  // insertPrebuilt. The key length of the contract is not used: the primary key
  // always has 8 bytes.
  Result<uint32_t> Insert(PageStore& handle, uint32_t& entryPage, std::span<const uint8_t> indexKey,
                          uint64_t pkID, std::span<const uint8_t> rowData,
                          int /*keyLen*/) const override;

  // Inserts an already built stored row under `indexKey` (the tree uses its first 8
  // bytes, zero-padded or cut). Fails, writing nothing, with ErrDuplicateKey when the
  // tree already holds the key, with ErrRowTooLarge when the stored row does not
  // fit an empty data page, and with ErrPrimaryKeyField when the stored row's first
  // field (StoredFirstFieldOffset) does not hold those 8 bytes. Otherwise writes the
  // row into a new data page, adds the key to the tree (one walk down: the data page
  // is made only once the leaf search has missed, and saved before the leaf) and
  // stores the tree's root (new after a root split) through `entryPage`. A tree
  // error is returned unchanged with `entryPage` untouched; a data page made before
  // it stays allocated.
  Result<uint32_t> insertPrebuilt(PageStore& handle, uint32_t& entryPage,
                                  std::span<const uint8_t> indexKey,
                                  std::span<const uint8_t> storeRowData) const;

  // Insert with a hint that holds the tree's last leaf and, with packed rows, its
  // newest data page, as the previous insert left them. A key past every key of
  // the tree is then appended without a walk down and without borrowing those
  // pages again: the leaf and the data page change in place together, under one
  // hold of the pool's lock, and only while the images the hint holds are still
  // the pages' current ones (a row with a data page of its own checks the leaf's
  // image first). The pages change exactly as Insert changes them. Any other
  // insert, or one the hint does not serve, lets go of the hint, inserts as
  // Insert does and holds the pages again when the key went to the end of the
  // tree. Same results and errors as Insert; a failure drops the hint.
  Result<uint32_t> InsertWithHint(PageStore& handle, uint32_t& entryPage,
                                  std::span<const uint8_t> indexKey, uint64_t pkID,
                                  std::span<const uint8_t> rowData, int keyLen,
                                  InsertHint& hint) const override;

  // The number of tree entries in the range (the key scan of btree/primary.h),
  // reading no data page; the tree's errors.
  Result<uint64_t> CountRange(PageStore& handle, uint32_t entryPage,
                              const KeyRange& range) const override;

  // The live rows of data page `dpID` as views into the page (VisitDataPageRows of
  // the data page layer); DataPage::Load's error when the page cannot be read or
  // is not a data page.
  Status VisitDataPageRows(PageStore& handle, uint32_t dpID, const ScanSink& sink) const override;

  // The stored row whose first field equals the first 8 bytes of `indexKey`, from
  // the data page the tree maps the key to. Not found for entry page 0, or for a key
  // shorter than 8 bytes or not in the tree. Fails when a tree node or the data
  // page cannot be loaded, and with ErrCorrupt naming the page and the key when
  // that data page holds no live row with the key. The key length of the contract
  // is not used.
  Result<std::optional<util::Bytes>> Search(PageStore& handle, uint32_t entryPage,
                                            std::span<const uint8_t> indexKey,
                                            int /*keyLen*/) const override;

 protected:
  // The primary B+tree's range scan (and its errors); the sink gets stored rows.
  Status scanRange(PageStore& handle, uint32_t entryPage, const KeyRange& range,
                   const ScanSink& sink) const override;

 private:
  // insertPrebuilt after its refusals: the walk down and the data page. When
  // `tail` is given and the key went to the end of the tree, it receives the hint
  // for the next insert (the last leaf and the data page that took the row).
  Result<uint32_t> insertPlain(PageStore& handle, uint32_t& entryPage,
                               std::span<const uint8_t> indexKey,
                               std::span<const uint8_t> storeRowData, InsertHint* tail) const;

  PrimaryOptions options_;
};

}  // namespace quor::core::index
