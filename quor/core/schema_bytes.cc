/*
 * Converts a Schema to its stored bytes and back. The layout is the active version, a column count
 * with type, name length and name for each column, then a version count with number, index count
 * and field indices for each version. Writing first checks that every count and length fits its
 * single byte. Reading accepts input that ends early and keeps what it could decode, but rejects a
 * field index that points past the decoded columns.
 */
#include "quor/core/schema_bytes.h"

#include <numeric>
#include <utility>

#include "quor/core/sentinel_errors.h"

namespace quor::core {
namespace {

// Guards the one-byte casts in serializeSchema: without it 256 columns would be written as a count
// of 0, and the reader would take the column entries for versions.
Status checkSchemaLimits(const Schema& schema) {
  if (schema.Field.size() > MaxFieldCount) {
    return Error::Wrapf(ErrSchemaLimit, "%zu columns, at most %zu: ", schema.Field.size(),
                        MaxFieldCount);
  }
  for (size_t i = 0; i < schema.Field.size(); ++i) {
    if (schema.Field[i].FieldName.size() > MaxFieldNameSize) {
      return Error::Wrapf(ErrSchemaLimit, "name of column %zu is %zu bytes, at most %zu: ", i,
                          schema.Field[i].FieldName.size(), MaxFieldNameSize);
    }
  }
  if (schema.versions.size() > MaxVersionCount) {
    return Error::Wrapf(ErrSchemaLimit,
                        "%zu schema versions, at most %zu: ", schema.versions.size(),
                        MaxVersionCount);
  }
  for (const SchemaVersion& v : schema.versions) {
    if (v.FieldIndices.size() > MaxFieldCount) {
      return Error::Wrapf(ErrSchemaLimit, "version %u lists %zu columns, at most %zu: ", v.Version,
                          v.FieldIndices.size(), MaxFieldCount);
    }
  }
  return OkStatus();
}

// Reads the column entries at `p`; stops at an entry cut short (stepping over its
// two header bytes, as the entry's type and length were read).
size_t parseColumns(std::span<const uint8_t> b, size_t p, uint8_t count,
                    std::vector<FieldInfo>& out) {
  // The returned position is where parseVersions starts, so it matters even when the loop ends
  // early.
  for (uint8_t i = 0; i < count; ++i) {
    if (p + 2 > b.size()) break;
    uint8_t type = b[p];
    uint8_t len = b[p + 1];
    if (p + 2 + len > b.size()) return p + 2;
    out.push_back(FieldInfo{type, util::Bytes(b.begin() + p + 2, b.begin() + p + 2 + len)});
    p += 2 + len;
  }
  return p;
}

void parseVersions(std::span<const uint8_t> b, size_t p, std::vector<SchemaVersion>& out) {
  if (p >= b.size()) return;
  uint8_t count = b[p++];
  // Ends at the stored count or at the end of the bytes, whichever comes first; a version needs
  // both its header bytes to be kept.
  for (; count > 0 && p < b.size(); --count) {
    if (p + 1 >= b.size()) break;
    SchemaVersion v;
    v.Version = b[p];
    uint8_t k = b[p + 1];
    if (p + 2 + k <= b.size()) {
      v.FieldIndices.assign(b.begin() + p + 2, b.begin() + p + 2 + k);
      p += 2 + k;
    } else {
      // An index list cut short becomes k zeros, and only the header is skipped, so the leftover
      // bytes are read as the next version. After a count of 2, the bytes 1, 3, 0 give version 1
      // with indices 0, 0, 0; the last byte alone is no header, so parsing stops.
      v.FieldIndices.assign(k, 0);
      p += 2;
    }
    out.push_back(std::move(v));
  }
}

// Runs after parsing, when the column list is final. Filled-in zeros are checked too, so they fail
// when there are no columns.
Status checkFieldIndices(const Schema& schema) {
  for (const SchemaVersion& v : schema.versions) {
    for (uint8_t index : v.FieldIndices) {
      if (index >= schema.Field.size()) {
        return Error::Wrapf(ErrSchemaCorrupt,
                            "version %u lists field index %u of %zu columns: ", v.Version, index,
                            schema.Field.size());
      }
    }
  }
  return OkStatus();
}

}  // namespace

// Version 1 is active and lists every column in order: two fields give the indices 0, 1.
Schema InitialSchema(std::vector<FieldInfo> fields) {
  std::vector<uint8_t> all(fields.size());
  std::iota(all.begin(), all.end(), uint8_t{0});
  return Schema{1, std::move(fields), {SchemaVersion{1, std::move(all)}}};
}

Result<util::Bytes> serializeSchema(const Schema& schema) {
  QUOR_RETURN_IF_ERROR(checkSchemaLimits(schema));
  util::Bytes out;
  out.push_back(schema.activeVersion);
  out.push_back(static_cast<uint8_t>(schema.Field.size()));
  for (const FieldInfo& f : schema.Field) {
    out.push_back(f.FieldType);
    out.push_back(static_cast<uint8_t>(f.FieldName.size()));
    out.insert(out.end(), f.FieldName.begin(), f.FieldName.end());
  }
  out.push_back(static_cast<uint8_t>(schema.versions.size()));
  for (const SchemaVersion& v : schema.versions) {
    out.push_back(v.Version);
    out.push_back(static_cast<uint8_t>(v.FieldIndices.size()));
    out.insert(out.end(), v.FieldIndices.begin(), v.FieldIndices.end());
  }
  return out;
}

Result<Schema> parseSchema(std::span<const uint8_t> bytes) {
  Schema schema;
  // Too short for the version and column count: the result is an empty schema, not an error, and a
  // lone first byte is ignored.
  if (bytes.size() < 2) return schema;
  schema.activeVersion = bytes[0];
  size_t p = parseColumns(bytes, 2, bytes[1], schema.Field);
  parseVersions(bytes, p, schema.versions);
  QUOR_RETURN_IF_ERROR(checkFieldIndices(schema));
  return schema;
}

}  // namespace quor::core
