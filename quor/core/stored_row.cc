/*
 * Checks a row's size with its key prefix against the data page limit.
 */
#include "quor/core/stored_row.h"

#include "quor/core/index/datapage/data_page.h"
#include "quor/core/sentinel_errors.h"

namespace quor::core {

Status CheckStoredRowSize(size_t row_size) {
  size_t stored = StoredRowKeySize + row_size;
  // A 100-byte row counts as 108; a sum equal to the limit still passes.
  if (stored > index::MaxStoredRowSize) {
    return Error::Wrapf(ErrRowTooLarge,
                        "a row of %zu bytes is stored in %zu bytes, at most %u: ", row_size, stored,
                        index::MaxStoredRowSize);
  }
  return OkStatus();
}

}  // namespace quor::core
