#include "quor/core/index/registry.h"

#include <utility>

#include "quor/core/index/btree_handler.h"
#include "quor/core/index/primary_handler.h"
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

// Registers every handler and index-entry object this system has. The secondary
// (codes 3 and 5), composite (4) and time (1) kinds join here as they are built,
// in this order: secondary handlers, composite handler, index-entry objects,
// primary handler, time handler.
ComposeType fillCompose() {
  ComposeType c;
  auto secondary = std::make_shared<BTreeHandler>();
  c.RegisterHandler(IndexTypeBTree, secondary);
  c.RegisterHandler(IndexTypeStr, secondary);
  c.RegisterHandler(IndexTypePrimary, std::make_shared<PrimaryHandler>());
  return c;
}

}  // namespace

const ComposeType& Compose() {
  static const ComposeType compose = fillCompose();
  return compose;
}

}  // namespace quor::core::index
