#include "core/Timestamp.h"

#include <gtest/gtest.h>

using namespace quillon;

namespace {

TEST(TimestampTest, UsEnglishGeneralForm) {
    const std::pair<QDateTime, const char*> cases[] = {
        {QDateTime(QDate(1998, 12, 14), QTime(21, 25, 7)), "12/14/98 9:25:07 PM"},
        {QDateTime(QDate(2026, 1, 2), QTime(9, 5, 0)), "1/2/26 9:05:00 AM"},
        {QDateTime(QDate(2026, 1, 2), QTime(12, 0, 0)), "1/2/26 12:00:00 PM"},
        {QDateTime(QDate(2026, 1, 2), QTime(0, 0, 1)), "1/2/26 12:00:01 AM"},
        // At exactly midnight the time is left out.
        {QDateTime(QDate(1998, 12, 14), QTime(0, 0, 0)), "12/14/98"},
    };
    for (const auto& [moment, expected] : cases)
        EXPECT_EQ(timestampText(moment), QString::fromUtf8(expected));
}

TEST(TimestampTest, CurrentTextHasNoFractionOfASecond) {
    EXPECT_FALSE(currentTimestampText().isEmpty());
    EXPECT_FALSE(currentTimestampText().contains(QLatin1Char('.')));
}

} // namespace

int main(int argc, char** argv) {
    // US English, as an operator's machine in the US would have it.
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LC_ALL", "en_US.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
