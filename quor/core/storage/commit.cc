#include "quor/core/storage/commit.h"

#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/storage/wal.h"

namespace quor::core {

Status CommitDirty(File& file, HeaderPage& header) {
  if (std::optional<Error> failure = file.Failure()) {
    return Error::Wrapf(ErrFileFailed, "commit refused: %s; ", failure->Message().c_str());
  }
  std::vector<pool::DirtyPage> dirty = file.CollectDirty();
  if (dirty.empty()) return OkStatus();
  const HeaderPage before = header;
  WALWriter writer(header.BeginTxn(), file, header);
  Status st = OkStatus();
  for (const pool::DirtyPage& page : dirty) {
    st = writer.RecordPage(page.PageID, page.Data);
    if (!st.ok()) break;
  }
  if (st.ok()) st = writer.RecordPage(NoPage, marshalHeader(header));
  if (st.ok()) st = writer.Commit();
  if (!st.ok()) {
    if (!file.Failure()) header = before;
    return Error::Wrap("commit: ", st.error());
  }
  // Committed, but a failure after the commit mark may have left images out of
  // place: dirty entries are never evicted, so the pool keeps serving them until
  // the next open replays the log.
  if (!file.Failure()) file.MarkClean(dirty);
  return OkStatus();
}

}  // namespace quor::core
