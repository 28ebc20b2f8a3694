#include "quor/core/index/registry.h"

#include <utility>

#include "quor/core/index/btree_handler.h"
#include "quor/core/index/compose_handler.h"
#include "quor/core/index/composepage/compose_entry_page.h"
#include "quor/core/index/primary_handler.h"
#include "quor/core/index/time_handler.h"
#include "quor/core/index/timedatapage/time_data_page.h"
#include "quor/core/page/layout.h"

namespace quor::core::index {

void ComposeType::Register(uint8_t code, std::shared_ptr<const IEntry> entry) {
  IndexEntry[code] = std::move(entry);
}

void ComposeType::RegisterHandler(uint8_t code, std::shared_ptr<const IndexHandler> handler) {
  IndexHandlers[code] = std::move(handler);
}

const IEntry* ComposeType::GetEntryHandler(uint8_t code) const {
  auto it = IndexEntry.find(code);
  return it == IndexEntry.end() ? nullptr : it->second.get();
}

const IndexHandler* ComposeType::GetHandler(uint8_t code) const {
  auto it = IndexHandlers.find(code);
  return it == IndexHandlers.end() ? nullptr : it->second.get();
}

namespace {

// The index-entry object of composite indexes: hands out the one shared
// ComposeEntryPage, which keeps no state.
class ComposeEntry final : public IEntry {
 public:
  std::shared_ptr<IDateEntry> DataEntry() const override { return page_; }

 private:
  std::shared_ptr<IDateEntry> page_ = std::make_shared<ComposeEntryPage>();
};

// The index-entry object of time indexes: a fresh TimeDataPage per request.
class IndexTimeEntry final : public IEntry {
 public:
  std::shared_ptr<IDateEntry> DataEntry() const override {
    return std::make_shared<TimeDataPage>();
  }
};

// Registers every handler and index-entry object this system has, in this order:
// secondary handlers, composite handler, index-entry objects, primary handler,
// time handler.
ComposeType fillCompose(const PrimaryOptions& primary) {
  ComposeType c;
  auto secondary = std::make_shared<BTreeHandler>();
  c.RegisterHandler(IndexTypeBTree, secondary);
  c.RegisterHandler(IndexTypeStr, secondary);
  c.RegisterHandler(IndexTypeCompose, std::make_shared<ComposeChainHandler>());
  c.Register(IndexTypeTime, std::make_shared<IndexTimeEntry>());
  auto compose_entry = std::make_shared<ComposeEntry>();
  c.Register(IndexTypeCompose, compose_entry);
  c.Register(IndexTypeStr, compose_entry);
  c.RegisterHandler(IndexTypePrimary, std::make_shared<PrimaryHandler>(primary));
  c.RegisterHandler(IndexTypeTime, std::make_shared<TimeIndexHandler>());
  return c;
}

}  // namespace

const ComposeType& Compose(const PrimaryOptions& primary) {
  static const ComposeType plain = fillCompose(PrimaryOptions{});
  static const ComposeType packed = fillCompose(PrimaryOptions{.PackRows = true});
  return primary.PackRows ? packed : plain;
}

}  // namespace quor::core::index
