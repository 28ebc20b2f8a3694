#include "quor/typed/model_parse.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/catalog/index_meta.h"
#include "quor/core/util/bytes.h"
#include "quor/typed/names.h"

namespace quor::typed {
namespace {

constexpr std::string_view kBaseKeyColumn = "_id";
constexpr std::string_view kTimeSeriesKeyColumn = "_ts";

FieldDef baseKeyColumn() {
  return {"ID", std::string(kBaseKeyColumn), core::FieldType_8byte, NativeKind::Uint64};
}

FieldDef timeSeriesKeyColumn() {
  return {"TS", std::string(kTimeSeriesKeyColumn), core::FieldType_8byte, NativeKind::Uint64};
}

bool isEmbeddedRecord(const FieldDescription& field) {
  return field.Embedded && field.Kind == NativeKind::Record && field.RecordType != nullptr;
}

// An embedded model: its key column joins AllFields (not Fields) and becomes the
// key, unless a model declared later takes over.
void addModelKey(ModelInfo& model, FieldDef key, bool time_series) {
  model.IsTimeSeries = time_series;
  model.PKField = key.ColName;
  model.PKInStruct = true;
  model.PKIndex = static_cast<int>(model.AllFields.size());
  model.AllFields.push_back(std::move(key));
}

// Lookups by key read a stored row's first field, so the key column goes first:
// a model's key column is moved there, and a record without a model gets the
// implicit key column there.
void placeKeyFirst(ModelInfo& model) {
  if (model.PKInStruct) {
    auto key = model.AllFields.begin() + model.PKIndex;
    std::rotate(model.AllFields.begin(), key, key + 1);
  } else {
    model.AllFields.insert(model.AllFields.begin(), baseKeyColumn());
    model.PKField = std::string(kBaseKeyColumn);
  }
  model.PKIndex = 0;
}

bool isFloatKind(NativeKind kind) {
  return kind == NativeKind::Float32 || kind == NativeKind::Float64;
}

Status checkColumnNames(const ModelInfo& model) {
  for (const FieldDef& field : model.AllFields) {
    Status valid = CheckName(field.ColName, "column");
    if (!valid.ok()) {
      return Error::Wrapf(valid.error(), "field %s: ", PrintableName(field.Name).c_str());
    }
  }
  return core::OkStatus();
}

Status checkUniqueColumns(const ModelInfo& model) {
  std::unordered_map<std::string_view, const FieldDef*> seen;
  for (const FieldDef& field : model.AllFields) {
    auto [it, inserted] = seen.emplace(field.ColName, &field);
    if (!inserted) {
      return Error::Format("quor: duplicate column name \"%s\" (fields %s and %s)",
                           field.ColName.c_str(), it->second->Name.c_str(), field.Name.c_str());
    }
  }
  return core::OkStatus();
}

Status appendField(const FieldDescription& field, ModelInfo& model) {
  Result<FieldDef> column = parseField(field);
  if (!column.ok()) return column.error();
  model.Fields.push_back(*column);
  model.AllFields.push_back(std::move(*column));
  return core::OkStatus();
}

// The declared indexes of `description`, each with the column of its field.
Status parseIndexes(const RecordDescription& description, ModelInfo& model) {
  for (const IndexDescription& index : description.Indexes) {
    const char* name = index.Name.c_str();
    if (index.Name.empty() || index.Name.find('\0') != std::string::npos) {
      return Error::Wrapf(core::ErrInvalidName, "quor: index \"%s\": ", name);
    }
    if (index.Name.size() > core::IndexMeta::IndexNameSize) {
      return Error::Wrapf(core::ErrIndexNameTooLong,
                          "quor: index %s: %zu bytes, at most %u fit: ", name, index.Name.size(),
                          core::IndexMeta::IndexNameSize);
    }
    for (const IndexDef& earlier : model.Indexes) {
      if (earlier.Name == index.Name) {
        return Error::Wrapf(core::ErrIndexExists, "quor: index %s is declared twice: ", name);
      }
    }
    auto field = std::find_if(description.Fields.begin(), description.Fields.end(),
                              [&](const FieldDescription& f) {
                                return !f.Embedded && !index.Field.empty() && f.Name == index.Field;
                              });
    if (field == description.Fields.end()) {
      return Error::Format("quor: index %s: its member is not a declared field of %s", name,
                           description.Name.c_str());
    }
    Result<FieldDef> column = parseField(*field);
    if (!column.ok()) return Error::Wrapf(column.error(), "quor: index %s: ", name);
    if (core::IsDynamic(column->FieldType)) {
      return Error::Format(
          "quor: index %s: field %s has the dynamic type, whose values are not stored in the "
          "row and cannot be keys",
          name, field->Name.c_str());
    }
    model.Indexes.push_back(
        {index.Name, field->Name, column->ColName, index.Unique, index.Composite});
  }
  return core::OkStatus();
}

}  // namespace

bool IsBaseModel(const RecordDescription& description) {
  return description.Type == typeid(BaseModel);
}

bool IsTimeSeriesModel(const RecordDescription& description) {
  return description.Type == typeid(TimeSeriesModel);
}

std::optional<core::FieldType> fieldTypeForTag(std::string_view part) {
  for (const TagFieldType& entry : tagToFieldType) {
    if (entry.Tag == part) return entry.Type;
  }
  return std::nullopt;
}

std::optional<core::FieldType> fieldTypeForKind(NativeKind kind) {
  for (const KindFieldType& entry : kindToFieldType) {
    if (entry.Kind == kind) return entry.Type;
  }
  return std::nullopt;
}

std::vector<std::string> parseTag(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == ',') {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

Result<FieldDef> parseField(const FieldDescription& field) {
  FieldDef column{field.Name, field.Name, 0, field.Kind};
  std::vector<std::string> parts;
  if (!field.Tag.empty()) parts = parseTag(field.Tag);

  if (!parts.empty() && !parts[0].empty() && !fieldTypeForTag(parts[0]) &&
      parts[0] != TruncateTag) {
    column.ColName = parts[0];
  }
  column.AcceptsTruncation = std::find(parts.begin(), parts.end(), TruncateTag) != parts.end();
  if (column.AcceptsTruncation && !isFloatKind(field.Kind)) {
    return Error::Format("the tag keyword \"%s\" is for float fields, not %s",
                         std::string(TruncateTag).c_str(), field.TypeName.c_str());
  }

  std::optional<core::FieldType> type;
  for (const std::string& part : parts) {
    if ((type = fieldTypeForTag(part))) break;
  }
  if (!type) type = fieldTypeForKind(field.Kind);
  if (!type && field.Kind == NativeKind::Text) type = core::FieldType_256byte;
  if (!type && field.Kind == NativeKind::Bytes) type = core::FieldType_Dynamicbyte;
  if (!type) return Error::Format("unsupported type: %s", field.TypeName.c_str());

  column.FieldType = *type;
  return column;
}

Status parseEmbeddedFields(const RecordDescription& embedded, ModelInfo& model) {
  for (const FieldDescription& field : embedded.Fields) {
    if (isEmbeddedRecord(field)) {
      QUOR_RETURN_IF_ERROR(parseEmbeddedFields(*field.RecordType, model));
    } else {
      QUOR_RETURN_IF_ERROR(appendField(field, model));
    }
  }
  return core::OkStatus();
}

Result<ModelInfo> ParseModel(std::shared_ptr<const RecordDescription> description) {
  if (description == nullptr || description->Kind != NativeKind::Record) {
    return Error::Format("quor: obj must be a struct, got %s",
                         description ? NativeKindName(description->Kind) : "invalid");
  }
  ModelInfo model;
  model.StructType = description;

  for (const FieldDescription& field : description->Fields) {
    if (isEmbeddedRecord(field)) {
      const RecordDescription& embedded = *field.RecordType;
      if (IsBaseModel(embedded)) {
        addModelKey(model, baseKeyColumn(), /*time_series=*/false);
      } else if (IsTimeSeriesModel(embedded)) {
        addModelKey(model, timeSeriesKeyColumn(), /*time_series=*/true);
      } else {
        QUOR_RETURN_IF_ERROR(parseEmbeddedFields(embedded, model));
      }
    } else if (field.Embedded) {
      continue;  // an embedded value of another kind holds no columns
    } else if (Status added = appendField(field, model); !added.ok()) {
      return Error::Wrapf(added.error(), "field %s: ", field.Name.c_str());
    }
  }

  placeKeyFirst(model);
  QUOR_RETURN_IF_ERROR(checkColumnNames(model));
  QUOR_RETURN_IF_ERROR(checkUniqueColumns(model));

  QUOR_RETURN_IF_ERROR(parseIndexes(*description, model));
  return model;
}

std::vector<core::FieldInfo> CoreFieldsOf(const ModelInfo& model) {
  std::vector<core::FieldInfo> fields;
  fields.reserve(model.AllFields.size());
  for (const FieldDef& column : model.AllFields) {
    fields.push_back({column.FieldType, core::util::ToBytes(column.ColName)});
  }
  return fields;
}

uint8_t CoreKeyFieldOf(const ModelInfo& model) { return static_cast<uint8_t>(model.PKIndex); }

}  // namespace quor::typed
