// Query: reads the rows of one table that pass a condition, in the scan's own
// order or ordered by fields, with an offset and a limit.
//
//   Query q = table.Query();
//   q.Where(And({Ge("age", int32_t{18}), Eq("city", util::ToBytes("Oslo"))}))
//       .OrderBy("age", /*descending=*/true)
//       .Offset(10)
//       .Limit(5);
//   Result<std::vector<Row>> rows = q.Rows();  // or q.scan(callback), q.Count()
//
// How a query runs: the planner (scan_plan.h) picks an index whose key ranges
// enforce the condition, or none. With an index, its ranges are scanned and the
// rest of the condition is checked row by row; without one, every data page of the
// table's first primary (or time) index is read and every row is checked against
// the whole condition. The condition's columns are resolved once, when the scan
// starts (Condition::Bind). Rows passing are decoded (all live fields of their
// schema version). Conditions and planner compare in the same order, so the result
// is the same with and without an index.
//
// Order of comparison (column_order.h). The engine does not know which integer
// columns hold signed numbers, so a query compares in written order unless told
// otherwise (CompareAs): conditions, key ranges and the order an index delivers
// follow the stored bytes, in which negative values of signed columns come after
// the non-negative ones. Sorting in written order uses compareFieldValues, which
// compares by value kind: 2- and 4-byte columns as signed numbers, 1- and 8-byte
// columns as unsigned ones. So in written order a 2- or 4-byte column sorted in
// memory puts negative values first, while the same column delivered in index order
// puts them last. In numeric order (CompareAs(ColumnOrder::Numeric(...)), as the
// typed layer uses it) every part agrees: conditions, ranges, index order and
// sorting all compare the signed columns as signed numbers and the other integer
// columns as unsigned ones.
//
// Order of results: without ordering, the scan's order (ascending primary key for a
// full scan, the index's ranges in order for an index scan). With one ordering field
// that is the planned index's field, the index delivers the order itself (its
// ranges walked backwards for descending) and a limit ends the index scan early.
// Otherwise the rows are collected and stable-sorted, and offset and limit are
// applied to the sorted list.
//
// Counting: when the planned index enforces the whole condition, Count counts the
// index's entries in its ranges without reading rows (for an index that holds
// primary keys, only when a primary index precedes it in the catalog, so that each
// of its entries was made after its row was stored). Otherwise it counts the rows
// a scan delivers.
//
// A Query refers to its table, which must outlive it and must not change while a
// query runs. Not thread-safe: one caller at a time, on the table's thread; row
// callbacks run on the calling thread, during the scan.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/query/column_order.h"
#include "quor/core/query/conditions.h"
#include "quor/core/query/scan_plan.h"
#include "quor/core/types/field_value.h"

namespace quor::core {

class Table;

// One ordering field: the rows are ordered by the value of Field, descending when
// Descending is set. A field the table does not have is ignored.
struct SortField {
  std::string Field;
  bool Descending = false;
};

// Receives one decoded row; returns true for the next row and false to stop
// (stopping is not an error), or an error that ends the scan and comes back from
// it unchanged.
using RowCallback = std::function<Result<bool>(Row)>;

// Receives the bytes of one stored row without its key prefix, already checked
// (RowCodec::CheckRow) and matched; valid only during the call. Returns whether to
// go on, or an error that ends the scan.
using StoredRowSink = std::function<Result<bool>(std::span<const uint8_t> row)>;

class Query {
 public:
  // A query over `table` with no condition, no ordering, no limit and no offset:
  // it delivers every row. Table::Query() makes the same.
  explicit Query(Table& table);

  // --- Building (each returns the query, for chaining) ---

  // Rows must pass `cond`; nullptr delivers every row. Replaces an earlier one.
  Query& Where(ConditionPtr cond);
  // Appends an ordering field; earlier fields are more significant.
  Query& OrderBy(std::string field, bool descending = false);
  // At most `n` rows; 0 or less means no limit.
  Query& Limit(int64_t n);
  // Skips the first `n` rows; 0 or less means none.
  Query& Offset(int64_t n);
  // Compares integer columns in `order` (conditions, ranges, index order and
  // sorting); written order by default.
  Query& CompareAs(ColumnOrder order);

  Table& table() const { return *table_; }
  const ConditionPtr& whereCond() const { return whereCond_; }
  const std::vector<SortField>& orderBys() const { return orderBys_; }
  int64_t limit() const { return limit_; }
  int64_t offset() const { return offset_; }
  const ColumnOrder& columnOrder() const { return order_; }

  // --- Running ---

  // Hands the query's rows to `callback` one by one, in order, until it returns
  // false or an error (returned unchanged) or the rows run out. Fails with ErrValueKind, naming the
  // field, when a comparison's value does not fit its column's type (nothing is delivered then),
  // and, when an index or data page the scan reads cannot be loaded, with the
  // index's error, and with ErrCorrupt naming the row when a stored row is damaged
  // (the rows before it may have been delivered). A failed scan is
  // never a short result: Rows and Count return the error, not the rows read before
  // it. Stopping early is success. Runs as one
  // operation of the table's database (Table::BeginOperation), whose error it
  // returns when the database refuses (closed, or an earlier commit failed).
  Status scan(const RowCallback& callback);
  // scan without decoding: hands the row bytes of the rows scan would deliver to
  // `sink`, in the same order, until it returns false or an error, which ends
  // the scan and is returned unchanged. The errors of scan. Without ordering (or in the
  // order of the planned index) the rows stream from the pages; otherwise each
  // row is copied and the copies are sorted as scan sorts the decoded rows.
  Status scanStoredRows(const StoredRowSink& sink);
  // The query's rows, in order; the errors of scan.
  Result<std::vector<Row>> Rows();
  // The number of rows the query delivers (offset and limit applied); the errors of
  // scan. Counts index entries instead of rows where it can (see the file comment).
  Result<int64_t> Count();

  // The plan the query runs with (buildScanPlan of scan_plan.h); std::nullopt for
  // a full table scan. A query no index bounds that is ordered by the time of a
  // time-series table alone gets a plan over the whole time index instead, which
  // delivers its rows in time order.
  Result<std::optional<scanPlan>> buildScanPlan() const;

 private:
  // One ordering field the table has: its column and, in numeric order, whether
  // the column holds signed numbers.
  struct SortKey {
    const SortField* field;
    int column;
    bool asSigned;
  };
  // A row's value for one sort key, or nullptr when the row has none.
  using SortValue = std::function<const TaggedValue*(size_t row, size_t key)>;

  // The part of the condition checked row by row, its columns resolved.
  RowMatcherPtr bindRest(const std::optional<scanPlan>& plan) const;
  // Whether Count may count the plan's index entries instead of rows.
  bool countsEntries(const scanPlan& plan) const;
  // The entries of the plan's ranges, offset and limit applied.
  Result<int64_t> countEntries(const scanPlan& plan) const;
  // Whether the rows must be collected and sorted: there is ordering, and it is not
  // a single field that the planned index delivers in order.
  bool needsSort(const std::optional<scanPlan>& plan) const;
  // Whether the plan's index delivers the query's order: a single ordering field
  // that is the index's first field.
  bool indexOrders(const scanPlan& plan) const;
  // Hands the checked rows to `sink` in scan order, skipping `offset` and stopping
  // after `limit`; nothing is decoded here.
  Status scanRowBytes(const std::optional<scanPlan>& plan, const RowMatcher* matcher,
                      const StoredRowSink& sink);
  // indexScan with a plan, fullTableScan without. `matcher` is the condition the
  // rows are checked against (null: none), bound when the scan started.
  Status executeScan(const StoredRowSink& sink, const std::optional<scanPlan>& plan,
                     const RowMatcher* matcher);
  // Scans the plan's key ranges in turn; rows of indexes that hold primary keys are
  // fetched as ResolveByPK fetches them (through one PKRowResolver for the whole
  // scan), and hits that resolve to nothing are skipped. The range scan's or the
  // resolver's error ends the scan.
  Status indexScan(const scanPlan& plan, const RowMatcher* matcher, const StoredRowSink& sink);
  // Every row of the first live primary or time index, checked against `matcher`.
  // Delivers nothing when there is no such index or its kind has no handler and
  // the table counts no rows; fails with ErrCorrupt when it counts some. The
  // handler's error ends the scan when its data pages cannot be listed or read,
  // and ErrCorrupt, naming the data page and the key, a damaged row.
  Status fullTableScan(const RowMatcher* matcher, const StoredRowSink& sink);
  // The row bytes of a stored row when they pass `matcher` (null: every row
  // passes), std::nullopt when they do not; ErrCorrupt, naming the row's key, for
  // a stored row too short for its key or whose row bytes fail RowCodec::CheckRow.
  Result<std::optional<std::span<const uint8_t>>> passingRow(std::span<const uint8_t> stored,
                                                             const RowMatcher* matcher) const;
  // The sink that decodes each row and hands it to `callback`.
  StoredRowSink decodingSink(const RowCallback& callback) const;
  // Collects a copy of every row's bytes and sorts them (stable, by orderBys:
  // compareFieldValues in written order, compareNumbers with each column's sign in
  // numeric order), then hands out the page of them.
  Status scanSortedRowBytes(const std::optional<scanPlan>& plan, const RowMatcher* matcher,
                            const StoredRowSink& sink);
  // The ordering fields the table has, most significant first.
  std::vector<SortKey> sortKeys() const;
  // The positions of `count` rows in the order of the stable sort by `keys`.
  std::vector<size_t> sortedOrder(const std::vector<SortKey>& keys, size_t count,
                                  const SortValue& value) const;
  // The part of a sorted list of `count` rows that offset and limit leave: the
  // first position and the end.
  std::pair<size_t, size_t> pageOf(size_t count) const;

  Table* table_;
  ConditionPtr whereCond_;
  std::vector<SortField> orderBys_;
  int64_t limit_ = 0;
  int64_t offset_ = 0;
  ColumnOrder order_;
};

}  // namespace quor::core
