#include "quor/core/storage/commit.h"

#include <memory>
#include <vector>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/page/page_checksum.h"
#include "quor/core/storage/wal.h"

namespace quor::core {
namespace {

// The image a commit logs and writes in place for `page`: the pool's own, or a
// copy with its checksum set (or a stale one cleared), so that the log and the
// page in place agree.
pool::PageImage imageToWrite(const pool::DirtyPage& page, bool checksums) {
  const util::Bytes& data = *page.Data;
  if (data.size() != PageSize) return page.Data;
  const ConstPageSpan view(data.data(), PageSize);
  if (!PageTakesChecksum(view)) return page.Data;
  if (!checksums && StoredPageChecksum(view) == 0) return page.Data;
  auto copy = std::make_shared<util::Bytes>(data);
  SetPageChecksum(PageSpan(copy->data(), PageSize), checksums);
  return copy;
}

}  // namespace

Status CommitDirty(File& file, HeaderPage& header) {
  if (std::optional<Error> failure = file.Failure()) {
    return Error::Wrapf(ErrFileFailed, "commit refused: %s; ", failure->Message().c_str());
  }
  std::vector<pool::DirtyPage> dirty = file.CollectDirty();
  if (dirty.empty()) return OkStatus();
  const HeaderPage before = header;
  header.Checksummed = file.PageChecksums();
  WALWriter writer(header.BeginTxn(), file, header);
  Status st = OkStatus();
  for (const pool::DirtyPage& page : dirty) {
    st = writer.RecordPage(page.PageID, imageToWrite(page, file.PageChecksums()));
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
