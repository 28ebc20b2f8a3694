// Parsing record models: the table columns a record type maps to (quor/model.h).
//
// ParseModel turns a record description (record_description.h) into a ModelInfo:
// the ordered columns with their field types and names, which column is the key,
// and whether the record is a time series. Each field's column comes from its
// quor tag and its kind:
//   - the tag is split at commas (parseTag); a first part that is not a type
//     keyword names the column, otherwise the column takes the field's name;
//   - the first part that is a type keyword ("1byte" .. "256byte", "dynamic")
//     gives the column type; without one the field's kind decides (kindToFieldType,
//     then text -> 256byte, byte sequence -> dynamic); other kinds are refused;
//   - the keyword "truncate" (float fields only) lets a value with a fraction be
//     stored truncated toward zero: columns hold whole numbers, and without it
//     such a value is refused on insert.
// Column names hold no zero byte (see names.h).
//
// The key column always comes first in the row:
//   - a record embedding BaseModel gets the key "_id" (its ID field), one
//     embedding TimeSeriesModel the key "_ts" (its TS field); when both are
//     embedded, the one declared last is the key; wherever the model is declared,
//     its key column is moved to position 0 and the other columns keep their order;
//   - a record embedding neither gets an implicit key column "_id" at position 0
//     that lives in no record field (PKInStruct false): the typed table fills it.
// Column names must be unique within a record: ParseModel refuses duplicates.
// The indexes a record declares (record_description.h) are listed with their
// columns; their names must be unique and fit the 24 bytes of an index name.
//
// All functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/types/field_type.h"
#include "quor/errors.h"
#include "quor/model.h"
#include "quor/native_kind.h"
#include "quor/record_description.h"

namespace quor::typed {

// True when `description` is BaseModel's / TimeSeriesModel's.
bool IsBaseModel(const RecordDescription& description);
bool IsTimeSeriesModel(const RecordDescription& description);

// Tag keyword -> column type.
struct TagFieldType {
  std::string_view Tag;
  core::FieldType Type;
};
inline constexpr std::array<TagFieldType, 10> tagToFieldType = {{
    {"1byte", core::FieldType_1byte},
    {"2byte", core::FieldType_2byte},
    {"4byte", core::FieldType_4byte},
    {"8byte", core::FieldType_8byte},
    {"16byte", core::FieldType_16byte},
    {"32byte", core::FieldType_32byte},
    {"64byte", core::FieldType_64byte},
    {"128byte", core::FieldType_128byte},
    {"256byte", core::FieldType_256byte},
    {"dynamic", core::FieldType_Dynamicbyte},
}};

// Native kind -> column type (Uint and Uintptr have none).
struct KindFieldType {
  NativeKind Kind;
  core::FieldType Type;
};
inline constexpr std::array<KindFieldType, 12> kindToFieldType = {{
    {NativeKind::Bool, core::FieldType_1byte},
    {NativeKind::Int, core::FieldType_8byte},
    {NativeKind::Int8, core::FieldType_1byte},
    {NativeKind::Int16, core::FieldType_2byte},
    {NativeKind::Int32, core::FieldType_4byte},
    {NativeKind::Int64, core::FieldType_8byte},
    {NativeKind::Uint8, core::FieldType_1byte},
    {NativeKind::Uint16, core::FieldType_2byte},
    {NativeKind::Uint32, core::FieldType_4byte},
    {NativeKind::Uint64, core::FieldType_8byte},
    {NativeKind::Float32, core::FieldType_4byte},
    {NativeKind::Float64, core::FieldType_8byte},
}};

// The tag keyword that lets a float field store a value with a fraction,
// truncated toward zero.
inline constexpr std::string_view TruncateTag = "truncate";

// The type a tag keyword names, or nullopt when `part` is no keyword.
std::optional<core::FieldType> fieldTypeForTag(std::string_view part);
// The column type of a kind in kindToFieldType, or nullopt.
std::optional<core::FieldType> fieldTypeForKind(NativeKind kind);

// Splits a tag at commas. Empty parts between commas or before a leading comma are
// kept; an empty last part is not; nothing is trimmed.
std::vector<std::string> parseTag(std::string_view text);

// The column of one ordinary field, or "unsupported type: <type name>", or
// "the tag keyword "truncate" is for float fields, not <type name>".
Result<FieldDef> parseField(const FieldDescription& field);

// Appends the columns of an embedded record to `model.Fields` and `model.AllFields`,
// flattening records embedded in it (models included, as ordinary columns). Errors
// of its fields are returned unwrapped.
Status parseEmbeddedFields(const RecordDescription& embedded, ModelInfo& model);

// The model of a described record. Errors:
//   "quor: obj must be a struct, got <kind>"  `description` is null or not a record
//       (only a hand-built description can be: typed callers use ParseModel<T>());
//   "field <name>: <cause>"                    a direct field cannot be mapped;
//   "<cause>"                                  a field of an embedded record cannot;
//   "quor: duplicate column name "<col>" (fields <a> and <b>)";
//   "field <name>: column name ..." (ErrInvalidName)  a column name holds a zero
//       byte.
//   "quor: index <name>: <why>"                a declared index cannot be made:
//       its member is not a declared field of the record, its name is empty,
//       longer than 24 bytes or taken by an earlier index (ErrIndexExists,
//       ErrIndexNameTooLong and ErrInvalidName are the causes where they apply),
//       or its column is of the dynamic type, whose row slot is no key.
Result<ModelInfo> ParseModel(std::shared_ptr<const RecordDescription> description);

// The model of the described record T.
template <DescribedRecord T>
Result<ModelInfo> ParseModel() {
  return ParseModel(DescriptionOf<T>());
}

// The table's columns of `model`, in AllFields order: what the engine creates the
// table with.
std::vector<core::FieldInfo> CoreFieldsOf(const ModelInfo& model);
// The key column of `model` as a field index of the table (PKIndex).
uint8_t CoreKeyFieldOf(const ModelInfo& model);

}  // namespace quor::typed
