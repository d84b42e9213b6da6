#include "EngineFixture.h"

#include "store/SubscriberRecord.h"

namespace quillon::test {
namespace {

using EngineFixtureTest = EngineTest;

// The fixture itself: a subscriber lands on the BBS and in Names as given.
TEST_F(EngineFixtureTest, SubscriberIsStoredOnBothSides) {
    addSubscriber({.name = QStringLiteral("Ann Lee"), .conferences = {QStringLiteral("3")}});
    const auto rows = subscriberRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][SubscriberField::Name], QStringLiteral("Ann Lee"));
    EXPECT_EQ(rows[0][SubscriberField::Email], QStringLiteral("annlee@example.org"));
    EXPECT_EQ(rows[0][SubscriberField::Conf1], QStringLiteral("3"));
    EXPECT_TRUE(m_bbs.unread(0, QStringLiteral("Ann Lee")).isEmpty());
}

} // namespace
} // namespace quillon::test
