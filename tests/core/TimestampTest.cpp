#include "core/Timestamp.h"
#include "core/Clock.h"

#include <gtest/gtest.h>

using namespace quillon;

namespace {

const QDateTime Morning(QDate(2026, 12, 15), QTime(7, 18, 57));
const QDateTime Evening(QDate(2026, 12, 15), QTime(19, 5, 9));
const QDateTime Midnight(QDate(2026, 12, 15), QTime(0, 0, 0));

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

// The long time format of most locales names the time zone, some in brackets
// or in front; the general form has none of it, and no brackets left over.
TEST(TimestampTest, NoTimeZoneLeftInAnyLocale) {
    const struct Case {
        const char* locale;
        const char* morning;
        const char* evening;
        const char* midnight;
    } cases[] = {
        {"en_US", "12/15/26 7:18:57 AM", "12/15/26 7:05:09 PM", "12/15/26"},
        {"de_DE", "15.12.26 07:18:57", "15.12.26 19:05:09", "15.12.26"},
        {"es_ES", "15/12/26 7:18:57", "15/12/26 19:05:09", "15/12/26"},
        {"fa_IR", "۲۰۲۶/۱۲/۱۵ ۷:۱۸:۵۷", "۲۰۲۶/۱۲/۱۵ ۱۹:۰۵:۰۹", "۲۰۲۶/۱۲/۱۵"},
        {"ja_JP", "2026/12/15 7時18分57秒", "2026/12/15 19時05分09秒", "2026/12/15"},
        {"zh_CN", "2026/12/15 07:18:57", "2026/12/15 19:05:09", "2026/12/15"},
        {"ko_KR", "26. 12. 15. 오전 7시 18분 57초", "26. 12. 15. 오후 7시 5분 9초", "26. 12. 15."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(timestampText(Morning, locale), QString::fromUtf8(c.morning));
        EXPECT_EQ(timestampText(Evening, locale), QString::fromUtf8(c.evening));
        EXPECT_EQ(timestampText(Midnight, locale), QString::fromUtf8(c.midnight));
    }
}

class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime moment) : m_moment(std::move(moment)) {}
    QDateTime now() const override { return m_moment; }

private:
    QDateTime m_moment;
};

// The current time comes from the clock, to the whole second: the second that
// begins at midnight is midnight.
TEST(TimestampTest, CurrentTimeAroundMidnight) {
    const std::pair<QTime, const char*> cases[] = {
        {QTime(23, 59, 59, 999), "12/14/98 11:59:59 PM"},
        {QTime(0, 0, 0, 0), "12/15/98"},
        {QTime(0, 0, 0, 999), "12/15/98"},
        {QTime(0, 0, 1, 0), "12/15/98 12:00:01 AM"},
    };
    for (const auto& [time, expected] : cases) {
        const QDate day = time.hour() == 23 ? QDate(1998, 12, 14) : QDate(1998, 12, 15);
        const FixedClock clock{QDateTime(day, time)};
        Clock::setCurrent(&clock);
        EXPECT_EQ(currentTimestampText(), QString::fromUtf8(expected));
        Clock::setCurrent(nullptr);
    }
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
