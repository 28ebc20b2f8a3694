#include "quor/core/stored_row.h"

#include "quor/core/sentinel_errors.h"

namespace quor::core {

Status CheckStoredRowSize(size_t row_size) {
  size_t stored = StoredRowKeySize + row_size;
  if (stored > MaxStoredRowSize) {
    return Error::Wrapf(ErrRowTooLarge,
                        "a row of %zu bytes is stored in %zu bytes, at most %zu: ", row_size,
                        stored, MaxStoredRowSize);
  }
  return OkStatus();
}

}  // namespace quor::core
