// Between owned values and views: a ValueView (quor/value_view.h) of a
// TaggedValue, and the TaggedValue a view shows.
//
// Pure functions; thread-safe.
#pragma once

#include "quor/core/types/field_value.h"
#include "quor/value_view.h"

namespace quor::typed {

// A view of `value`, valid as long as `value` is unchanged.
ValueView ViewOf(const core::TaggedValue& value);
// The value `view` shows, as an owned TaggedValue (a text or byte sequence copied).
core::TaggedValue ValueOf(const ValueView& view);

}  // namespace quor::typed
