// The shared state of one check: the file as the next open would see it, the
// header, the problems found so far and which structure each page belongs to.
// The parts of the check (header and free list, catalog, trees, data pages) all
// work through it. Internal to quor/core/check; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/base/errors.h"
#include "quor/core/check/check_report.h"
#include "quor/core/page/layout.h"
#include "quor/core/page/page_store.h"
#include "quor/core/storage/file.h"
#include "quor/core/storage/header_page.h"

namespace quor::core::check {

// A structure that pages belong to; 0 is none.
using OwnerID = uint32_t;

enum class Claim {
  New,      // the page was free of owners and now belongs to the structure
  Again,    // the page already belongs to the structure, which may name it twice
  Refused,  // a problem was reported: not an allocated page, past the end of the
            // file, or already another structure's (or met again in one walk)
};

class CheckContext {
 public:
  // `file` has no buffer pool and stays open while the context lives; `header`
  // is the header as recovery leaves it; `file_size` the file's size in bytes.
  CheckContext(File& file, const HeaderPage& header, uint64_t file_size,
               const CheckOptions& options, CheckReport& report);

  const HeaderPage& Header() const { return header_; }
  CheckReport& Report() { return report_; }

  // Records a problem at `page` of `structure`.
  void Problem(uint32_t page, std::string_view structure, std::string message,
               CheckSeverity severity = CheckSeverity::Error);
  void Note(std::string note) { report_.notes.push_back(std::move(note)); }

  // A structure for pages to belong to; its name is used in problems.
  OwnerID NewOwner(std::string name);
  const std::string& OwnerName(OwnerID owner) const { return owners_[owner]; }

  // Claims `page` for `owner`, which reached it through a link on page `from`
  // (0: the header). A page that is not allocated or lies past the end of the
  // file is reported at `from`; a page that another structure holds, or that
  // `owner` reaches again unless `shareable`, is reported at the page itself.
  Claim ClaimPage(uint32_t page, OwnerID owner, uint32_t from, bool shareable = false);
  // Whether `page` lies in the allocated pages and inside the file.
  bool Readable(uint32_t page) const;
  // The owner of `page`, 0 when none (or out of range).
  OwnerID OwnerOf(uint32_t page) const;

  // Reads `page` into a fresh buffer; a failure is reported at the page for
  // `structure` and gives nullptr.
  std::unique_ptr<PageBuf> Read(uint32_t page, std::string_view structure);
  // A page store that reads through the file and refuses every change, for the
  // engine's own page loaders.
  PageStore& Handle() const { return handle_; }

  // Pages that no structure may own unnoticed: set when a structure of a kind
  // the check cannot read names pages, so that unreached pages are not called
  // leaked.
  void SetUnknownPages() { unknown_pages_ = true; }
  bool UnknownPages() const { return unknown_pages_; }

  // Pages in the ownership table: 2 .. PageLimit() - 1 are allocated pages that
  // lie in the file.
  uint32_t PageLimit() const { return static_cast<uint32_t>(page_owner_.size()); }
  void ReportProgress(bool final);

 private:
  // Reads through the file; hands out no page and refuses every save.
  class readOnlyStore final : public PageStore {
   public:
    explicit readOnlyStore(File& file) : file_(file) {}
    uint32_t NewPage() override { return NoPage; }
    void FreePage(uint32_t) override {}
    Status SavePage(uint32_t pageID, ConstPageSpan) override {
      return Error::Format("save of page %u: the check changes nothing", pageID);
    }
    Status ReadPage(uint32_t pageID, PageSpan buf) override { return file_.ReadPage(pageID, buf); }

   private:
    File& file_;
  };

  File& file_;
  HeaderPage header_;
  uint64_t file_pages_;  // whole pages in the file
  const CheckOptions& options_;
  CheckReport& report_;
  std::vector<std::string> owners_;  // by OwnerID; [0] is unused
  std::vector<OwnerID> page_owner_;  // by page ID, up to the allocated pages in the file
  bool unknown_pages_ = false;
  uint64_t progress_step_ = 1;           // pages reached between two progress reports
  mutable readOnlyStore handle_{file_};  // loaders change nothing through it
};

// "table users", "index pk_users", from stored fixed-width names.
std::string TableStructure(std::string_view name);
std::string IndexStructure(std::string_view name);

}  // namespace quor::core::check
