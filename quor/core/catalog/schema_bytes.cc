#include "quor/core/catalog/schema_bytes.h"

#include <numeric>
#include <utility>

#include "quor/core/base/sentinel_errors.h"

namespace quor::core {
namespace {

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

// A cursor over schema bytes: every take checks that the bytes reach as far as
// the counts read before announced.
class SchemaCursor {
 public:
  explicit SchemaCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The next `n` bytes, or ErrSchemaCorrupt when the bytes end before them, naming
  // what is cut: `item`, or entry `number` of that kind unless `number` < 0.
  Result<std::span<const uint8_t>> Take(size_t n, const char* item, int number = -1) {
    if (n > bytes_.size() - pos_) {
      if (number < 0) {
        return Error::Wrapf(ErrSchemaCorrupt,
                            "schema bytes end at byte %zu, before %s: ", bytes_.size(), item);
      }
      return Error::Wrapf(ErrSchemaCorrupt,
                          "schema bytes end at byte %zu, inside %s %d: ", bytes_.size(), item,
                          number);
    }
    std::span<const uint8_t> run = bytes_.subspan(pos_, n);
    pos_ += n;
    return run;
  }
  Result<uint8_t> TakeByte(const char* item) {
    Result<std::span<const uint8_t>> run = Take(1, item);
    if (!run.ok()) return run.error();
    return (*run)[0];
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Reads a count and the entries it announces. Column and version entries share
// one shape: a byte (a column's type, a version's number), a length L, then L
// bytes (the name, the field indices); `add` receives the byte and the L bytes.
template <class Add>
Status parseEntries(SchemaCursor& in, const char* count_item, const char* entry, Add add) {
  Result<uint8_t> count = in.TakeByte(count_item);
  if (!count.ok()) return count.error();
  for (int i = 0; i < *count; ++i) {
    Result<std::span<const uint8_t>> head = in.Take(2, entry, i);
    if (!head.ok()) return head.error();
    Result<std::span<const uint8_t>> body = in.Take((*head)[1], entry, i);
    if (!body.ok()) return body.error();
    add((*head)[0], *body);
  }
  return OkStatus();
}

// Rows are written under the active version, so it must be one of the versions.
Status checkActiveVersion(const Schema& schema) {
  for (const SchemaVersion& v : schema.versions) {
    if (v.Version == schema.activeVersion) return OkStatus();
  }
  return Error::Wrapf(ErrSchemaCorrupt,
                      "active version %u is not among the %zu versions: ", schema.activeVersion,
                      schema.versions.size());
}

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
  SchemaCursor in(bytes);
  Result<uint8_t> active = in.TakeByte("the active version");
  if (!active.ok()) return active.error();
  schema.activeVersion = *active;
  QUOR_RETURN_IF_ERROR(
      parseEntries(in, "the column count", "column entry", [&](uint8_t type, auto name) {
        schema.Field.push_back(FieldInfo{type, util::Bytes(name.begin(), name.end())});
      }));
  QUOR_RETURN_IF_ERROR(
      parseEntries(in, "the version count", "version entry", [&](uint8_t version, auto indices) {
        schema.versions.push_back(
            SchemaVersion{version, std::vector<uint8_t>(indices.begin(), indices.end())});
      }));
  QUOR_RETURN_IF_ERROR(checkFieldIndices(schema));
  QUOR_RETURN_IF_ERROR(checkActiveVersion(schema));
  return schema;
}

}  // namespace quor::core
