// The index handler registry: which handler and which index-entry object serve
// each IndexType code.
//
// Compose() is the process-wide registry, one for each layout of primary indexes.
// Each is filled once, on its first use (the program's start-up or the first open
// of a database), and only read afterwards, so any thread may read it without
// locking. A code without a registration is "not found"
// everywhere: the catalog skips such an index on insert and finds nothing through
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "quor/core/index/index_handler.h"
#include "quor/core/index/primary_handler.h"

namespace quor::core::index {

class ComposeType {
 public:
  // Stores `entry` under `code`, replacing an earlier one. (Spelt Register because
  // `register` is a C++ keyword.)
  void Register(uint8_t code, std::shared_ptr<const IEntry> entry);
  // Stores `handler` under `code`, replacing an earlier one.
  void RegisterHandler(uint8_t code, std::shared_ptr<const IndexHandler> handler);

  // The index-entry object for `code`, or nullptr when none is registered. The
  // registry owns it; it lives as long as the registry.
  const IEntry* GetEntryHandler(uint8_t code) const;
  // The handler for `code`, or nullptr when none is registered. The registry owns
  // it; it lives as long as the registry.
  const IndexHandler* GetHandler(uint8_t code) const;

  // Not thread-safe while it is being filled; read-only use afterwards is.
  std::unordered_map<uint8_t, std::shared_ptr<const IEntry>> IndexEntry;
  std::unordered_map<uint8_t, std::shared_ptr<const IndexHandler>> IndexHandlers;
};

// The process-wide registry whose primary handler lays rows out as `primary` says,
// filled with the handlers of this system on first use (thread-safe) and never
// changed afterwards. Lives until the process ends.
const ComposeType& Compose(const PrimaryOptions& primary = {});

}  // namespace quor::core::index
