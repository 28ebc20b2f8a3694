// Record descriptions: how an application tells quor about its record types.
//
// A record type is a plain struct. Its description is written once, beside it, by
// specialising quor::Describe. It lists the fields in declaration order, each with
// its name, its member pointer and its quor tag text, and the embedded models or
// records in their place:
//
//   struct Person {
//     quor::BaseModel Base;   // the key column "_id"
//     std::string Name;       // quor:"32byte"
//     int64_t Age;            // quor:"Years,8byte"
//     bool Active;
//   };
//   template <>
//   struct quor::Describe<Person> {
//     static quor::RecordDescription Get() {
//       return quor::DescribeRecord<Person>("Person",
//                                           quor::Embed(&Person::Base),
//                                           quor::Field("Name", &Person::Name, "32byte"),
//                                           quor::Field("Age", &Person::Age, "Years,8byte"),
//                                           quor::Field("Active", &Person::Active),
//                                           quor::Index("by_age", &Person::Age));
//     }
//   };
//
// Beside the fields, a description may declare indexes, each named and over one
// field of the struct itself: quor::Index("by_age", &Person::Age), or
// quor::UniqueIndex("by_name", &Person::Name) for an index that refuses a key it
// already holds. UseTable creates them (quor/table.h).
//
// The compiler checks the declaration: every member must belong to the described
// struct and have a supported type (see native_kind.h), an embedded member must be
// a described record (BaseModel and TimeSeriesModel are), and only described
// structs are accepted wherever quor takes a record (the DescribedRecord concept).
//
// The result is an ordinary run-time value. Everything that works on records
// (ParseModel, the conversions) works on RecordDescription and reaches instances
// through the type-erased accessors below; the templates here only produce them.
//
// Thread-safety: descriptions are immutable once built; DescriptionOf<T>() builds a
// type's description once (thread-safe) and shares it.
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "quor/native_kind.h"
#include "quor/value_view.h"

namespace quor {

// A byte string.
using Bytes = std::vector<uint8_t>;
// The value of one field as records and queries carry it: nothing, or an integer,
// float, text or byte string. The engine's values are of this very type.
using TaggedValue = std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, uint8_t,
                                 uint16_t, uint32_t, uint64_t, float, double, std::string, Bytes>;

struct RecordDescription;

// One field of a record, in declaration order.
struct FieldDescription {
  std::string Name;  // the record field's name
  NativeKind Kind = NativeKind::Other;
  std::string TypeName;  // for error messages: "int64", "uint", "Person", ...
  std::string Tag;       // the quor tag text; empty when the field has none
  bool Embedded = false;
  // The field's record type when Kind is Record (embedded or not); null otherwise.
  std::shared_ptr<const RecordDescription> RecordType;

  // Scalar fields: reads the value from a record instance as the TaggedValue
  // alternative of the member's C++ type (a bool as uint8_t 1 or 0). Empty for
  // record-typed fields.
  std::function<TaggedValue(const void* record)> Get;
  // Scalar fields that can be written: stores `value` when it holds exactly the
  // alternative Get produces (for a bool, any non-zero uint8_t is true); any other
  // alternative leaves the field unchanged. Empty for read-only (const) members.
  std::function<void(void* record, const TaggedValue& value)> Set;
  // Get and Set without copies, for the conversions: View shows the value in the
  // instance (a text as a string_view, a byte sequence as a span; valid while the
  // instance is unchanged); Assign stores a view of exactly the alternative View
  // produces, by Set's rules. Empty where Get and Set are, and in descriptions
  // built by hand, which the conversions then reach through Get and Set.
  std::function<ValueView(const void* record)> View;
  std::function<void(void* record, const ValueView& value)> Assign;

  // Embedded fields: the embedded instance inside a record instance.
  std::function<const void*(const void* record)> Inner;
  std::function<void*(void* record)> MutableInner;

  // The member pointer (of type M S::*) of a field declared with Field or
  // FieldOfKind, by which an index names its field; empty for embedded fields.
  std::any Member;
};

// An index a record type declares, over one of its own fields.
struct IndexDescription {
  std::string Name;  // the index's name in the table
  // The name of the field (FieldDescription::Name) the index is over; empty when
  // its member is no field of the description (ParseModel refuses that).
  std::string Field;
  // The index refuses a key it already holds.
  bool Unique = false;
  // The index keeps its entries in a chain of entry pages (a composite index)
  // instead of a secondary B+tree.
  bool Composite = false;
};

// A record type. Descriptions built by DescribeRecord always have Kind Record; a
// description built by hand may carry another kind, which ParseModel refuses.
struct RecordDescription {
  std::string Name;
  NativeKind Kind = NativeKind::Record;
  std::type_index Type = typeid(void);  // the described C++ type
  std::vector<FieldDescription> Fields;
  std::vector<IndexDescription> Indexes;  // in declaration order
};

// Specialise for each record type: `static RecordDescription Get();`
template <class T>
struct Describe;

// A struct with a description: the only kind of type quor accepts as a record.
template <class T>
concept DescribedRecord = std::is_class_v<T> && requires {
  { Describe<T>::Get() } -> std::same_as<RecordDescription>;
};

// The description of T, built on first use and shared afterwards. Thread-safe.
template <DescribedRecord T>
const std::shared_ptr<const RecordDescription>& DescriptionOf() {
  static const std::shared_ptr<const RecordDescription> description =
      std::make_shared<const RecordDescription>(Describe<T>::Get());
  return description;
}

// One declared field of the struct S, as produced by Field, FieldOfKind and Embed.
template <class S>
struct FieldSpec {
  FieldDescription Description;
};

// One declared index of the struct S, as produced by Index and UniqueIndex.
template <class S>
struct IndexSpec {
  IndexDescription Description;
  // Whether a field's Member is the indexed member.
  std::function<bool(const std::any& member)> IsMember;
};

namespace detail {

// The alternative of ValueView that shows a member of type Value: its carrier
// (CarrierOf), a string_view for a text, a span for a byte sequence.
template <class Value>
using ViewOfMember = std::conditional_t<
    std::is_same_v<Value, std::string>, std::string_view,
    std::conditional_t<std::is_same_v<Value, std::vector<uint8_t>>, std::span<const uint8_t>,
                       typename CarrierOf<Value>::type>>;

// Stores `carried`, the member's own alternative, into the member.
template <class Value, class Carried>
void StoreMember(Value& member, const Carried& carried) {
  if constexpr (std::is_same_v<Value, bool>) {
    member = carried != 0;
  } else if constexpr (std::is_same_v<Value, std::string>) {
    member.assign(carried.data(), carried.size());
  } else if constexpr (std::is_same_v<Value, std::vector<uint8_t>>) {
    member.assign(carried.begin(), carried.end());
  } else {
    member = static_cast<Value>(carried);
  }
}

template <class S, class M>
FieldDescription ScalarField(std::string name, NativeKind kind, M S::*member, std::string tag) {
  using Value = std::remove_const_t<M>;
  using Carrier = typename CarrierOf<Value>::type;
  using Shown = ViewOfMember<Value>;
  FieldDescription field;
  field.Name = std::move(name);
  field.Kind = kind;
  field.TypeName = NativeKindName(kind);
  field.Tag = std::move(tag);
  field.Member = member;
  field.Get = [member](const void* record) -> TaggedValue {
    const S& instance = *static_cast<const S*>(record);
    return TaggedValue(std::in_place_type<Carrier>, static_cast<Carrier>(instance.*member));
  };
  field.View = [member](const void* record) -> ValueView {
    const S& instance = *static_cast<const S*>(record);
    return ValueView(std::in_place_type<Shown>, static_cast<Shown>(instance.*member));
  };
  if constexpr (!std::is_const_v<M>) {
    field.Set = [member](void* record, const TaggedValue& value) {
      const Carrier* carried = std::get_if<Carrier>(&value);
      if (carried == nullptr) return;
      StoreMember(static_cast<S*>(record)->*member, *carried);
    };
    field.Assign = [member](void* record, const ValueView& value) {
      const Shown* shown = std::get_if<Shown>(&value);
      if (shown == nullptr) return;
      StoreMember(static_cast<S*>(record)->*member, *shown);
    };
  }
  return field;
}

}  // namespace detail

// A field of the struct S held in `member`, with its quor tag text (empty: none).
// Its kind comes from the member's type (see native_kind.h); a member whose type is
// a described record becomes a record-typed field that is not embedded.
template <class S, class M>
FieldSpec<S> Field(std::string name, M S::*member, std::string tag = {}) {
  using Value = std::remove_const_t<M>;
  if constexpr (DescribedRecord<Value>) {
    const auto& record_type = DescriptionOf<Value>();
    FieldDescription field;
    field.Name = std::move(name);
    field.Kind = NativeKind::Record;
    field.TypeName = record_type->Name;
    field.Tag = std::move(tag);
    field.RecordType = record_type;
    field.Member = member;  // a record-typed field that is not embedded has no accessors
    return {std::move(field)};
  } else {
    return {detail::ScalarField(std::move(name), ScalarKindOf<Value>(), member, std::move(tag))};
  }
}

// Like Field, with the kind given explicitly: NativeKind::Int on a signed 64-bit
// member, NativeKind::Uint or NativeKind::Uintptr on an unsigned 64-bit member.
template <NativeKind K, class S, class M>
FieldSpec<S> FieldOfKind(std::string name, M S::*member, std::string tag = {}) {
  static_assert(kKindOverrideFits<K, std::remove_const_t<M>>,
                "quor: FieldOfKind takes Int on a signed 64-bit member and Uint or Uintptr on an "
                "unsigned 64-bit member");
  return {detail::ScalarField(std::move(name), K, member, std::move(tag))};
}

// The embedded record held in `member` (BaseModel, TimeSeriesModel or another
// described record), in its place among the fields. Its field name is its type's
// name.
template <class S, class M>
FieldSpec<S> Embed(M S::*member) {
  static_assert(DescribedRecord<M>,
                "quor: Embed takes a member of a described record type (BaseModel, "
                "TimeSeriesModel or a struct with a quor::Describe specialisation)");
  const auto& record_type = DescriptionOf<M>();
  FieldDescription field;
  field.Name = record_type->Name;
  field.Kind = NativeKind::Record;
  field.TypeName = record_type->Name;
  field.Embedded = true;
  field.RecordType = record_type;
  field.Inner = [member](const void* record) -> const void* {
    return &(static_cast<const S*>(record)->*member);
  };
  field.MutableInner = [member](void* record) -> void* {
    return &(static_cast<S*>(record)->*member);
  };
  return {std::move(field)};
}

namespace detail {

template <class S, bool Unique, class M, bool Composite = false>
IndexSpec<S> IndexOn(std::string name, M S::*member) {
  static_assert(!DescribedRecord<std::remove_const_t<M>>,
                "quor: an index is over a field that holds a value, not a record");
  IndexSpec<S> index;
  index.Description.Name = std::move(name);
  index.Description.Unique = Unique;
  index.Description.Composite = Composite;
  index.IsMember = [member](const std::any& other) {
    const auto* candidate = std::any_cast<M S::*>(&other);
    return candidate != nullptr && *candidate == member;
  };
  return index;
}

// Whether Spec is a field or an index declared in the struct T.
template <class Spec, class T>
inline constexpr bool kIsSpecOf = false;
template <class T>
inline constexpr bool kIsSpecOf<FieldSpec<T>, T> = true;
template <class T>
inline constexpr bool kIsSpecOf<IndexSpec<T>, T> = true;

}  // namespace detail

// An index named `name` over the field held in `member`, which the description
// must also declare as a field. Rows with equal values may share its keys.
template <class S, class M>
IndexSpec<S> Index(std::string name, M S::*member) {
  return detail::IndexOn<S, false>(std::move(name), member);
}

// Like Index, but the index refuses a key it already holds: an insert of a record
// whose value it holds fails with ErrDuplicateKey.
template <class S, class M>
IndexSpec<S> UniqueIndex(std::string name, M S::*member) {
  return detail::IndexOn<S, true>(std::move(name), member);
}

// Like Index, but a composite index: its entries live in a chain of index entry
// pages, filled one after the other, instead of a B+tree. Rows with equal values
// may share its keys; queries use it like any other index.
template <class S, class M>
IndexSpec<S> ComposeIndex(std::string name, M S::*member) {
  return detail::IndexOn<S, false, M, true>(std::move(name), member);
}

// The description of the struct T named `name`, with its fields and its indexes in
// declaration order. Every field and index must be over a member declared in T
// itself.
template <class T, class... Specs>
RecordDescription DescribeRecord(std::string name, Specs... specs) {
  static_assert(std::is_class_v<T>, "quor: a record type must be a struct");
  static_assert((detail::kIsSpecOf<Specs, T> && ...),
                "quor: every field and index of a record description must be over a member "
                "declared in the described struct itself");
  RecordDescription description;
  description.Name = std::move(name);
  description.Kind = NativeKind::Record;
  description.Type = typeid(T);
  std::vector<IndexSpec<T>> indexes;
  auto add = [&](auto spec) {
    if constexpr (std::is_same_v<std::decay_t<decltype(spec)>, FieldSpec<T>>) {
      description.Fields.push_back(std::move(spec.Description));
    } else {
      indexes.push_back(std::move(spec));
    }
  };
  (add(std::move(specs)), ...);
  // An index may come before the field it names.
  for (IndexSpec<T>& index : indexes) {
    for (const FieldDescription& field : description.Fields) {
      if (field.Member.has_value() && index.IsMember(field.Member)) {
        index.Description.Field = field.Name;
        break;
      }
    }
    description.Indexes.push_back(std::move(index.Description));
  }
  return description;
}

// A record instance seen through its description. The instance must outlive the
// reference and be of the described type.
struct ConstRecordRef {
  const RecordDescription* Description = nullptr;
  const void* Instance = nullptr;
};
struct RecordRef {
  const RecordDescription* Description = nullptr;
  void* Instance = nullptr;
  operator ConstRecordRef() const { return {Description, Instance}; }  // NOLINT implicit
};

template <DescribedRecord T>
ConstRecordRef ConstRecordRefOf(const T& record) {
  return {DescriptionOf<T>().get(), &record};
}
template <DescribedRecord T>
RecordRef RecordRefOf(T& record) {
  return {DescriptionOf<T>().get(), &record};
}

// One field of a record instance (the instance holding the field directly, which
// for a field of an embedded record is the embedded instance).
struct ConstFieldRef {
  const FieldDescription* Description = nullptr;
  const void* Record = nullptr;
  // The field's value; nothing (monostate) for a record-typed field.
  TaggedValue Get() const;
  // The same as a view into the instance; for a description built by hand, a
  // view of Get's value kept in `holder`.
  ValueView View(TaggedValue& holder) const;
};
struct FieldRef {
  const FieldDescription* Description = nullptr;
  void* Record = nullptr;
  TaggedValue Get() const;
  bool CanSet() const;
  // Stores `value` when the field can be written and `value` holds the field's own
  // alternative; otherwise does nothing.
  void Set(const TaggedValue& value) const;
  // Set for a view (through Assign, else Set with a copy of the value).
  void Assign(const ValueView& value) const;
};

}  // namespace quor
