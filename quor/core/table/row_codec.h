// RowCodec: a table's stored schema as the row codec sees it. It holds every
// column ever defined (a column's position is its field index; dropped columns keep
// theirs, marked in their type), every schema version, the active version, and for
// each version the layout of its rows: where each column's bytes begin and how
// wide they are. It encodes values into row bytes under the active version and
// decodes row bytes under the version they record.
//
// Row bytes are the schema version number followed by the values of that
// version's columns, each at the fixed width of its type, with no separators, null
// markers or lengths. A value not supplied is zero bytes.
//
// A RowCodec is a value: built once from a schema (each schema change builds a new
// one) and never changed after. Its calls are const and thread-safe. Spans and
// pointers it returns point into the codec or into the caller's row and stay valid
// as long as both do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/catalog/schema_bytes.h"
#include "quor/core/catalog/schema_version.h"
#include "quor/core/types/field_type.h"
#include "quor/core/types/field_value.h"
#include "quor/core/util/bytes.h"

namespace quor::core {

class RowCodec {
 public:
  // No columns and no versions: every row decodes to nothing.
  RowCodec();
  // The codec of `schema`. A version that lists a field index beyond the columns
  // (the schema reader never yields one) lays out its rows only up to that index.
  explicit RowCodec(Schema schema);

  // The schema as stored: columns, versions and the active version.
  const Schema& StoredSchema() const { return schema_; }
  const std::vector<FieldInfo>& Columns() const { return schema_.Field; }
  const std::vector<SchemaVersion>& Versions() const { return schema_.versions; }
  uint8_t ActiveVersion() const { return schema_.activeVersion; }

  // --- Schema queries ---

  // The first version numbered `version`, or nullptr.
  const SchemaVersion* getVersion(uint8_t version) const;
  // Field indices of the active version, in row order (empty when it is missing).
  std::vector<uint8_t> ActiveIndices() const;
  // Position of the first column, dropped ones included, whose name bytes equal
  // `name` exactly; -1 when there is none.
  int findFieldIndex(std::span<const uint8_t> name) const;
  int findFieldIndex(std::string_view name) const;
  // Position of the first column, dropped or not, whose name up to its first zero
  // byte equals `name` up to its first zero byte; -1 when there is none.
  int FieldPosByName(std::span<const uint8_t> name) const;
  // The column FieldPosByName finds.
  std::optional<FieldInfo> findFieldByName(std::span<const uint8_t> name) const;
  // Names (full bytes) of the active version's live columns in row order; empty
  // when the active version is missing.
  std::vector<std::string> GetActiveFieldNames() const;

  // --- Row layout ---

  // Length of a row under the active version: 1 + the widths of its columns; 1
  // when the active version is missing.
  uint32_t calcRowDataSize() const;
  // The bytes of column `field` in `row` (row bytes without the primary-key
  // prefix), under the version the row names in its first byte: exactly the key the
  // index catalog extracts for an index over that column. std::nullopt when the row
  // is empty, its version is unknown or lacks the column, or the row ends inside
  // the column. Constant time.
  std::optional<std::span<const uint8_t>> ColumnBytes(std::span<const uint8_t> row,
                                                      uint8_t field) const;

  // --- Encoding and decoding ---

  // The row bytes of `values` under the active version: the version number, then
  // each column of the version at its width. A column takes the first entry whose
  // name bytes equal its name exactly; a column without an entry stays zero;
  // entries for other or unknown columns are passed over. Fails with ErrValueKind,
  // naming the column, when an entry's value is not of the kind the column's type
  // takes.
  Result<util::Bytes> serializeRow(const std::vector<FieldValue>& values) const;
  // OK when `row` could have been written by serializeRow: it names a version the
  // schema has and is exactly as long as that version's rows (a column's width
  // never changes, so neither does the length of a version's rows). Otherwise
  // ErrCorrupt naming the version and the lengths; the caller adds where the row
  // lies. Checked before anything is read from a stored row: a row that fails it
  // is damage, never an empty row or one to pass over.
  Status CheckRow(std::span<const uint8_t> row) const;
  // Decodes row bytes under the version they record, with each column's current
  // type: one entry per live column, in the version's order. Fails as CheckRow.
  Result<Row> deserializeRow(std::span<const uint8_t> row) const;

  // One column of a version's rows.
  struct Slot {
    uint8_t field;    // field index
    uint32_t offset;  // where its bytes begin in the row
    uint16_t width;   // 0 for a field index beyond the columns
  };
  // The slots of rows written under `version`, in row order; empty for an unknown
  // version.
  std::span<const Slot> SlotsOf(uint8_t version) const;
  // How many of them, from the first, can be read back: those before the first
  // field index beyond the columns (deserializeRow reads no others).
  size_t ReadableSlotsOf(uint8_t version) const;

 private:
  // The rows of one version.
  struct Layout {
    std::vector<Slot> slots;  // in row order
    // Slots before the first field index beyond the columns: the ones that can be
    // read back.
    size_t readable = 0;
    // For each field index, its first readable slot, or -1.
    std::vector<int16_t> slot_of;
    uint32_t row_size = 1;
  };
  // Name lookups by the exact name bytes, without building a string per lookup.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  // The layout of rows written under `version`, or nullptr for an unknown version.
  const Layout* layoutOf(uint8_t version) const;

  Schema schema_;
  std::vector<Layout> layouts_;  // parallel to schema_.versions
  // For each version number, the position of its first version entry, or -1.
  std::array<int16_t, 256> version_pos_;
  // Each exact name and the position of the first column that has it.
  std::unordered_map<std::string, uint8_t, NameHash, std::equal_to<>> by_name_;
};

}  // namespace quor::core
