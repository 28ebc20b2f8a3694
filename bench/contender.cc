#include "bench/contender.h"

namespace quor::bench {

uint64_t DefaultFloorDataPages(uint64_t rows) { return rows + rows * 3 / 1000; }

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Insert:
      return "insert";
    case Phase::Commit:
      return "commit";
    case Phase::Count:
      return "count";
    case Phase::Close:
      return "close";
    case Phase::ReopenAndCount:
      return "reopen+count";
    case Phase::Lookups:
      return "lookups";
  }
  return "?";
}

core::Status Contender::Run(Phase phase) {
  switch (phase) {
    case Phase::Insert:
      return Insert();
    case Phase::Commit:
      return Commit();
    case Phase::Count:
      return Count();
    case Phase::Close:
      return Close();
    case Phase::ReopenAndCount:
      return ReopenAndCount();
    case Phase::Lookups:
      return Lookups();
  }
  return core::Error::New("unknown phase");
}

}  // namespace quor::bench
