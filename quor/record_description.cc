/*
 * Reads and writes one field of a record instance through its description's type-erased functions.
 * A null description or an empty function makes Get return monostate and writes do nothing; View
 * and Assign fall back to Get and Set.
 */
#include "quor/record_description.h"

#include "quor/typed/view_of.h"

namespace quor {

TaggedValue ConstFieldRef::Get() const {
  if (Description == nullptr || !Description->Get) return {};
  return Description->Get(Record);
}

ValueView ConstFieldRef::View(TaggedValue& holder) const {
  if (Description != nullptr && Description->View) return Description->View(Record);
  // The returned view may point into holder, so holder must outlive it.
  holder = Get();
  return typed::ViewOf(holder);
}

TaggedValue FieldRef::Get() const { return ConstFieldRef{Description, Record}.Get(); }

bool FieldRef::CanSet() const { return Description != nullptr && bool(Description->Set); }

void FieldRef::Set(const TaggedValue& value) const {
  if (CanSet()) Description->Set(Record, value);
}

void FieldRef::Assign(const ValueView& value) const {
  if (Description != nullptr && Description->Assign) {
    Description->Assign(Record, value);
  } else if (CanSet()) {
    Description->Set(Record, typed::ValueOf(value));
  }
}

}  // namespace quor
