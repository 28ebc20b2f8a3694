#include "quor/core/index/registry.h"

#include <gtest/gtest.h>

#include "quor/core/index/btree_handler.h"
#include "quor/core/index/compose_handler.h"
#include "quor/core/index/composepage/compose_entry_page.h"
#include "quor/core/index/primary_handler.h"
#include "quor/core/index/time_handler.h"
#include "quor/core/index/timedatapage/time_data_page.h"
#include "quor/core/page/layout.h"

namespace quor::core::index {
namespace {

TEST(Compose, EachCodeHasItsHandlerAndUnknownCodesHaveNothing) {
  enum class Kind { None, Primary, Secondary, Compose, Time };
  struct Case {
    uint8_t code;
    Kind kind;
  };
  const Case cases[] = {{0, Kind::None},
                        {IndexTypePrimary, Kind::Primary},
                        {IndexTypeStr, Kind::Secondary},
                        {IndexTypeBTree, Kind::Secondary},
                        {IndexTypeCompose, Kind::Compose},
                        {IndexTypeTime, Kind::Time},
                        {6, Kind::None},
                        {255, Kind::None}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code});
    const IndexHandler* h = Compose().GetHandler(c.code);
    // A dynamic_cast of a null pointer gives null, so for Kind::None the four casts below must all
    // fail too. For any other kind exactly one cast may succeed: code IndexTypeStr, for example,
    // must give a BTreeHandler and none of the other three.
    EXPECT_EQ(h != nullptr, c.kind != Kind::None);
    EXPECT_EQ(dynamic_cast<const PrimaryHandler*>(h) != nullptr, c.kind == Kind::Primary);
    EXPECT_EQ(dynamic_cast<const BTreeHandler*>(h) != nullptr, c.kind == Kind::Secondary);
    EXPECT_EQ(dynamic_cast<const ComposeChainHandler*>(h) != nullptr, c.kind == Kind::Compose);
    EXPECT_EQ(dynamic_cast<const TimeIndexHandler*>(h) != nullptr, c.kind == Kind::Time);
  }
  for (uint8_t code : {0, 6, 255}) {
    EXPECT_EQ(Compose().GetEntryHandler(code), nullptr) << "code " << int{code};
  }
}

TEST(Compose, ChainKindsHandOutTheirDataEntryObjects) {
  const IEntry* compose = Compose().GetEntryHandler(IndexTypeCompose);
  // Stops the test here on null, since the next lines call through the pointer.
  ASSERT_NE(compose, nullptr);
  EXPECT_NE(dynamic_cast<ComposeEntryPage*>(compose->DataEntry().get()), nullptr);
  EXPECT_EQ(compose->DataEntry(), compose->DataEntry()) << "one shared object";
  const IEntry* time = Compose().GetEntryHandler(IndexTypeTime);
  ASSERT_NE(time, nullptr);
  EXPECT_NE(dynamic_cast<TimeDataPage*>(time->DataEntry().get()), nullptr);
  // Both returned pointers live until the comparison ends, so a second object cannot reuse the
  // first one's address and look equal.
  EXPECT_NE(time->DataEntry(), time->DataEntry()) << "a fresh object per request";
}

TEST(Compose, IsOneSharedRegistry) { EXPECT_EQ(&Compose(), &Compose()); }

// A minimal entry for the registration test, which compares addresses only and does not call
// DataEntry.
class NoDataEntry : public IEntry {
 public:
  std::shared_ptr<IDateEntry> DataEntry() const override { return nullptr; }
};

TEST(ComposeType, LaterRegistrationReplacesEarlierOne) {
  ComposeType c;
  auto first = std::make_shared<PrimaryHandler>();
  auto second = std::make_shared<PrimaryHandler>();
  c.RegisterHandler(7, first);
  c.RegisterHandler(7, second);
  // Both handlers have the same type, so only the address shows which registration won.
  EXPECT_EQ(c.GetHandler(7), second.get());
  EXPECT_EQ(c.GetHandler(8), nullptr);

  auto e1 = std::make_shared<NoDataEntry>();
  auto e2 = std::make_shared<NoDataEntry>();
  c.Register(7, e1);
  c.Register(7, e2);
  EXPECT_EQ(c.GetEntryHandler(7), e2.get());
  EXPECT_EQ(c.GetEntryHandler(8), nullptr);
  // Code 7 was also given e1 and e2 since its handler was set; the handler must still be there.
  EXPECT_EQ(c.GetHandler(7), second.get()) << "entry objects and handlers are kept apart";
}

}  // namespace
}  // namespace quor::core::index
