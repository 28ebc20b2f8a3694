// Finding a record's field by name: findField searches an instance, FieldPath
// works the search out once for a record type and then takes its steps in each
// instance.
//
// Thread-safe as long as no other thread writes the same record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor/record_description.h"

namespace quor::typed {

// The field named `name` that lies shallowest in the record: its own fields first,
// then those of its embedded records, and so on. When two fields of the same depth
// share the name, the embedded fields are searched in declaration order instead
// (directly inside BaseModel and TimeSeriesModel, recursively inside any other
// record) and the first match wins. nullopt when nothing matches.
std::optional<ConstFieldRef> findField(ConstRecordRef obj, std::string_view name);
std::optional<FieldRef> findField(RecordRef obj, std::string_view name);

// Whether a reference refers to a record instance: a description of a record
// and an instance.
bool refersToRecord(const RecordDescription* description, const void* instance);

// Where findField finds one name in the instances of one record type: the
// embedded records to step into and the field. Worked out on the description,
// taking every embedded record to be there (Embed's accessors always yield it).
// Refers to the description, which must outlive it.
class FieldPath {
 public:
  // The path to `name` in instances of `type`, for reading (`writable` false) or
  // for writing; nullopt when findField finds no such field.
  static std::optional<FieldPath> Find(const RecordDescription& type, std::string_view name,
                                       bool writable);

  // findField(obj, name) for an instance of the path's type. Where an embedded
  // record's accessor yields none, the search itself runs.
  std::optional<ConstFieldRef> In(ConstRecordRef obj) const;
  std::optional<FieldRef> In(RecordRef obj) const;

  const FieldDescription& Field() const { return *field_; }

 private:
  template <bool Writable>
  static std::optional<FieldPath> findAs(const RecordDescription& type, std::string_view name);
  FieldPath(std::string name, std::vector<const FieldDescription*> through,
            const FieldDescription* field)
      : name_(std::move(name)), through_(std::move(through)), field_(field) {}

  std::string name_;
  std::vector<const FieldDescription*> through_;  // the embedded records, outermost first
  const FieldDescription* field_;
};

}  // namespace quor::typed
