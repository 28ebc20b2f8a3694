/*
 * Turns column values into row bytes and back, using layouts worked out once when the codec is
 * built. The constructor walks each schema version and records an offset and width for each column
 * it lists. Encoding then follows the slots of the active version, while reading follows those of
 * the version in the row's first byte. deserializeRow relies on CheckRow before it touches a
 * layout; ColumnBytes makes its own, looser checks.
 */
#include "quor/core/table/row_codec.h"

#include <algorithm>
#include <array>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/row_size.h"
#include "quor/core/table/row_value.h"

namespace quor::core {
namespace {

// The view borrows the name's bytes, so it must not outlive them.
std::string_view nameView(std::span<const uint8_t> name) {
  return std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace

// A zero here would point at a first layout that does not exist; -1 makes every version number
// unknown.
RowCodec::RowCodec() { version_pos_.fill(-1); }

RowCodec::RowCodec(Schema schema) : schema_(std::move(schema)) {
  version_pos_.fill(-1);
  const std::vector<FieldInfo>& columns = schema_.Field;
  for (size_t i = 0; i < columns.size(); ++i) {
    // emplace leaves an existing key alone, so of several columns with the same name the first
    // keeps the entry.
    by_name_.emplace(std::string(nameView(columns[i].FieldName)), static_cast<uint8_t>(i));
  }
  layouts_.reserve(schema_.versions.size());
  for (size_t v = 0; v < schema_.versions.size(); ++v) {
    const SchemaVersion& version = schema_.versions[v];
    // A repeated version number keeps its first position. The later entry still gets a layout
    // below, because a position must mean the same version in layouts_ and in schema_.versions.
    if (version_pos_[version.Version] < 0) version_pos_[version.Version] = static_cast<int16_t>(v);
    Layout layout;
    layout.slot_of.assign(columns.size(), -1);
    bool readable = true;
    for (uint8_t field : version.FieldIndices) {
      const uint16_t width = columnWidth(columns, field);
      // A row cannot be laid out past a column that does not exist.
      readable = readable && field < columns.size();
      if (readable) {
        // A column listed twice keeps its first slot here, though both slots go into the layout.
        if (layout.slot_of[field] < 0) {
          layout.slot_of[field] = static_cast<int16_t>(layout.slots.size());
        }
        // The slot itself is pushed further down, hence the + 1. Once readable turns false the
        // count stays put: indices {0, 7, 2} over three columns leave it at 1.
        layout.readable = layout.slots.size() + 1;
      }
      // row_size starts at 1 for the version byte and serves as the next column's offset. Widths 8
      // and 32 give offsets 1 and 9 and a final size of 41.
      layout.slots.push_back(Slot{field, layout.row_size, width});
      layout.row_size += width;
    }
    layouts_.push_back(std::move(layout));
  }
}

const SchemaVersion* RowCodec::getVersion(uint8_t version) const {
  const int16_t pos = version_pos_[version];
  return pos < 0 ? nullptr : &schema_.versions[pos];
}

const RowCodec::Layout* RowCodec::layoutOf(uint8_t version) const {
  const int16_t pos = version_pos_[version];
  return pos < 0 ? nullptr : &layouts_[pos];
}

std::span<const RowCodec::Slot> RowCodec::SlotsOf(uint8_t version) const {
  const Layout* layout = layoutOf(version);
  if (layout == nullptr) return {};
  return layout->slots;
}

size_t RowCodec::ReadableSlotsOf(uint8_t version) const {
  const Layout* layout = layoutOf(version);
  return layout == nullptr ? 0 : layout->readable;
}

std::vector<uint8_t> RowCodec::ActiveIndices() const {
  const SchemaVersion* active = getVersion(schema_.activeVersion);
  return active ? active->FieldIndices : std::vector<uint8_t>{};
}

int RowCodec::findFieldIndex(std::span<const uint8_t> name) const {
  return findFieldIndex(nameView(name));
}

int RowCodec::findFieldIndex(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? -1 : it->second;
}

// Scans the columns instead of using by_name_, which is keyed by the full name bytes and cannot
// match a name cut at its first zero.
int RowCodec::FieldPosByName(std::span<const uint8_t> name) const {
  const std::string wanted = BytesToString(name);
  const std::vector<FieldInfo>& columns = schema_.Field;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (BytesToString(columns[i].FieldName) == wanted) return static_cast<int>(i);
  }
  return -1;
}

std::optional<FieldInfo> RowCodec::findFieldByName(std::span<const uint8_t> name) const {
  const int pos = FieldPosByName(name);
  if (pos < 0) return std::nullopt;
  return schema_.Field[pos];
}

std::vector<std::string> RowCodec::GetActiveFieldNames() const {
  std::vector<std::string> names;
  const std::vector<FieldInfo>& columns = schema_.Field;
  for (uint8_t index : ActiveIndices()) {
    // The index is tested first, since a version may list one beyond the columns.
    if (index < columns.size() && !IsHighBitSet(columns[index].FieldType)) {
      names.emplace_back(columns[index].FieldName.begin(), columns[index].FieldName.end());
    }
  }
  return names;
}

uint32_t RowCodec::calcRowDataSize() const {
  const Layout* active = layoutOf(schema_.activeVersion);
  // Returning 1 for a missing version keeps room for the version byte that serializeRow writes
  // unconditionally.
  return active ? active->row_size : 1;
}

std::optional<std::span<const uint8_t>> RowCodec::ColumnBytes(std::span<const uint8_t> row,
                                                              uint8_t field) const {
  if (row.empty()) return std::nullopt;
  const Layout* layout = layoutOf(row[0]);
  if (layout == nullptr || field >= layout->slot_of.size()) return std::nullopt;
  const int16_t pos = layout->slot_of[field];
  if (pos < 0) return std::nullopt;
  const Slot& slot = layout->slots[pos];
  // The row has not been through CheckRow, so its end is tested here. A column at offset 9 with
  // width 32 needs 41 bytes; a row of 40 gives nullopt. Extra bytes after the column do not
  // matter.
  if (slot.offset + slot.width > row.size()) return std::nullopt;
  return row.subspan(slot.offset, slot.width);
}

Result<util::Bytes> RowCodec::serializeRow(const std::vector<FieldValue>& values) const {
  util::Bytes row(calcRowDataSize(), 0);
  row[0] = schema_.activeVersion;
  const Layout* active = layoutOf(schema_.activeVersion);
  if (active == nullptr) return row;
  // The entry each column takes: the first that names it. Column indices are
  // single bytes, so a fixed table serves every schema without an allocation.
  std::array<int, 256> entry_of;
  entry_of.fill(-1);
  for (size_t e = 0; e < values.size(); ++e) {
    const int field = findFieldIndex(values[e].FieldName);
    if (field >= 0 && entry_of[field] < 0) entry_of[field] = static_cast<int>(e);
  }
  for (const Slot& slot : active->slots) {
    // A skipped slot keeps the zeros the row was created with.
    if (slot.field >= schema_.Field.size() || entry_of[slot.field] < 0) continue;
    const FieldInfo& column = schema_.Field[slot.field];
    // The span covers just this slot, which tells writeFieldValue where the column ends. A column
    // listed twice is written in both of its slots.
    std::span<uint8_t> place(row.data() + slot.offset, slot.width);
    Status written = writeFieldValue(place, column.FieldType, values[entry_of[slot.field]].Value);
    if (!written.ok()) {
      return Error::Wrapf(written.error(), "column %s: ", BytesToString(column.FieldName).c_str());
    }
  }
  return row;
}

Status RowCodec::CheckRow(std::span<const uint8_t> row) const {
  // Emptiness must be ruled out before row[0] is read for the version.
  if (row.empty()) return Error::Wrap("row holds no schema version: ", ErrCorrupt);
  const Layout* layout = layoutOf(row[0]);
  if (layout == nullptr) {
    return Error::Wrapf(ErrCorrupt,
                        "row names schema version %u, which the table lacks: ", unsigned{row[0]});
  }
  if (row.size() != layout->row_size) {
    return Error::Wrapf(ErrCorrupt,
                        "row of schema version %u is %zu bytes, not %u: ", unsigned{row[0]},
                        row.size(), layout->row_size);
  }
  return OkStatus();
}

Result<Row> RowCodec::deserializeRow(std::span<const uint8_t> row) const {
  // After this check the row is not empty and its version has a layout, so the pointer below needs
  // no null test.
  QUOR_RETURN_IF_ERROR(CheckRow(row));
  const Layout* layout = layoutOf(row[0]);
  Row out;
  out.reserve(layout->readable);
  for (size_t i = 0; i < layout->readable; ++i) {
    const Slot& slot = layout->slots[i];
    const FieldInfo& column = schema_.Field[slot.field];
    // A dropped column is left out of the result, but its bytes still count in the offsets, so the
    // columns after it are read from the right place.
    if (!IsHighBitSet(column.FieldType) && slot.offset + slot.width <= row.size()) {
      out.push_back(FieldValue{column.FieldName, readFieldValue(row.subspan(slot.offset),
                                                                column.FieldType, slot.width)});
    }
  }
  return out;
}

}  // namespace quor::core
