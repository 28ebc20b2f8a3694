#include "quor/record_description.h"

namespace quor {

TaggedValue ConstFieldRef::Get() const {
  if (Description == nullptr || !Description->Get) return {};
  return Description->Get(Record);
}

TaggedValue FieldRef::Get() const { return ConstFieldRef{Description, Record}.Get(); }

bool FieldRef::CanSet() const { return Description != nullptr && bool(Description->Set); }

void FieldRef::Set(const TaggedValue& value) const {
  if (CanSet()) Description->Set(Record, value);
}

}  // namespace quor
