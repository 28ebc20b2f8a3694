/*
 * Finds a field by name in a described record, looking through embedded records. findFieldIn takes
 * the unique field at the shallowest depth, and falls back to searching the embedded records in
 * declaration order. The findField overloads run this on a live instance, while FieldPath::Find
 * runs it on the description alone and keeps the steps it took. FieldPath::In then replays those
 * steps on a record, and returns to findField when a step yields no instance.
 */
#include "quor/typed/field_lookup.h"

#include <utility>

#include "quor/typed/model_parse.h"

namespace quor::typed {
namespace {

// The search is written once for read-only (const void*) and writable (void*)
// instances, and for the embedded records of a description (Steps), where
// FieldPath works it out.
template <class Ptr>
struct Located {
  // Points into the description, which must outlive the match.
  const FieldDescription* Field;
  // The record that directly holds Field, which may be an embedded one, not the record the search
  // began with.
  Ptr Record;
};

const void* innerOf(const FieldDescription& field, const void* record) {
  return field.Inner ? field.Inner(record) : nullptr;
}

// Uses the writable accessor, so an embedded record that offers read access alone is found by
// const lookups and skipped by writable ones.
void* innerOf(const FieldDescription& field, void* record) {
  return field.MutableInner ? field.MutableInner(record) : nullptr;
}

// An embedded record reached on the description alone: the embedded fields
// stepped into on the way, through their read-only or writable accessors.
template <bool Writable>
struct Steps {
  std::vector<const FieldDescription*> Through;
  // Tells the outermost record, which is reached with no steps, from a record that cannot be
  // reached. Through is empty in both cases.
  bool Reached = false;
  explicit operator bool() const { return Reached; }
};

template <bool Writable>
Steps<Writable> innerOf(const FieldDescription& field, const Steps<Writable>& outer) {
  const bool accessible = Writable ? bool(field.MutableInner) : bool(field.Inner);
  if (!outer || !accessible) return {};
  // Copied so that sibling embedded records each extend their own path from the same outer one.
  Steps<Writable> inner = outer;
  inner.Through.push_back(&field);
  return inner;
}

// The RecordType check lets callers dereference it without testing again.
bool isEmbeddedRecord(const FieldDescription& field) {
  return field.Embedded && field.Kind == NativeKind::Record && field.RecordType != nullptr;
}

// The unique field of that name at the shallowest depth that has one; nullopt when
// there is none or that depth has two.
template <class Ptr>
std::optional<Located<Ptr>> findShallowest(const RecordDescription& record_type, Ptr record,
                                           std::string_view name) {
  std::vector<std::pair<const RecordDescription*, Ptr>> level = {{&record_type, record}};
  while (!level.empty()) {
    std::vector<std::pair<const RecordDescription*, Ptr>> deeper;
    std::optional<Located<Ptr>> match;
    // Counted over the whole level before deciding, because a second match at the same depth makes
    // the name ambiguous. In Twin, "Name" is counted twice at depth 1.
    int matches = 0;
    for (const auto& [type, instance] : level) {
      for (const FieldDescription& field : type->Fields) {
        if (field.Name == name) {
          ++matches;
          match = Located<Ptr>{&field, instance};
        }
        if (!isEmbeddedRecord(field)) continue;
        // An embedded record without an instance is left out, so its fields neither match nor make
        // a name ambiguous.
        if (Ptr inner = innerOf(field, instance))
          deeper.emplace_back(field.RecordType.get(), inner);
      }
    }
    if (matches == 1) return match;
    if (matches > 1) return std::nullopt;
    level = std::move(deeper);
  }
  return std::nullopt;
}

template <class Ptr>
std::optional<Located<Ptr>> findFieldIn(const RecordDescription& record_type, Ptr record,
                                        std::string_view name) {
  if (auto found = findShallowest(record_type, record, name)) return found;
  // Reached when the name is ambiguous or absent. The first embedded record that knows the name
  // wins: for Twin that is A, so "Name" gives A's field.
  for (const FieldDescription& field : record_type.Fields) {
    if (!isEmbeddedRecord(field)) continue;
    Ptr inner = innerOf(field, record);
    if (!inner) continue;
    const RecordDescription& embedded = *field.RecordType;
    if (IsBaseModel(embedded) || IsTimeSeriesModel(embedded)) {
      for (const FieldDescription& model_field : embedded.Fields) {
        if (model_field.Name == name) return Located<Ptr>{&model_field, inner};
      }
    } else if (auto found = findFieldIn(embedded, inner, name)) {
      return found;
    }
  }
  return std::nullopt;
}

// The instance the steps lead to from `record`; nullptr where an accessor yields
// none.
template <class Ptr>
Ptr follow(const std::vector<const FieldDescription*>& through, Ptr record) {
  for (const FieldDescription* step : through) {
    // Checked before each step, so no accessor is called on a null record.
    if (!record) return record;
    record = innerOf(*step, record);
  }
  return record;
}

}  // namespace

bool refersToRecord(const RecordDescription* description, const void* instance) {
  return description != nullptr && description->Kind == NativeKind::Record && instance != nullptr;
}

std::optional<ConstFieldRef> findField(ConstRecordRef obj, std::string_view name) {
  if (!refersToRecord(obj.Description, obj.Instance)) return std::nullopt;
  auto found = findFieldIn<const void*>(*obj.Description, obj.Instance, name);
  if (!found) return std::nullopt;
  return ConstFieldRef{found->Field, found->Record};
}

std::optional<FieldRef> findField(RecordRef obj, std::string_view name) {
  if (!refersToRecord(obj.Description, obj.Instance)) return std::nullopt;
  auto found = findFieldIn<void*>(*obj.Description, obj.Instance, name);
  if (!found) return std::nullopt;
  return FieldRef{found->Field, found->Record};
}

std::optional<FieldPath> FieldPath::Find(const RecordDescription& type, std::string_view name,
                                         bool writable) {
  return writable ? findAs<true>(type, name) : findAs<false>(type, name);
}

template <bool Writable>
std::optional<FieldPath> FieldPath::findAs(const RecordDescription& type, std::string_view name) {
  // The start counts as reached with no steps; otherwise innerOf would refuse each embedded
  // record.
  auto found = findFieldIn(type, Steps<Writable>{{}, true}, name);
  if (!found) return std::nullopt;
  // The name is copied because In may need it for a new search after the caller's view has gone.
  return FieldPath(std::string(name), std::move(found->Record.Through), found->Field);
}

std::optional<ConstFieldRef> FieldPath::In(ConstRecordRef obj) const {
  const void* record = follow(through_, obj.Instance);
  // A null step means this instance differs from what the description allows, so a live search
  // decides; it may find the name in another embedded record. A null obj ends here too and gives
  // nullopt.
  if (record == nullptr) return findField(obj, name_);
  return ConstFieldRef{field_, record};
}

std::optional<FieldRef> FieldPath::In(RecordRef obj) const {
  void* record = follow(through_, obj.Instance);
  // A path found for reading may include a step without a writable accessor. That step yields
  // null, and the search then runs with the writable rules.
  if (record == nullptr) return findField(obj, name_);
  return FieldRef{field_, record};
}

}  // namespace quor::typed
