// A subscriber name the client library refuses to send: the library in this
// program is one that passes every call on to the real one but refuses one
// name's lookup as an invalid parameter (RefusingWcsrv.cpp).

#include "EngineFixture.h"

#include "core/SettingsKeys.h"

#include <algorithm>

namespace quillon::test {
namespace {

const QString Refused = QStringLiteral("ZED REFUSED");

// Before the library is first loaded, which is at the first server call.
const bool LibraryChosen = [] {
    qputenv("QUILLON_WCSRV_LIBRARY", QUILLON_REFUSING_WCSRV);
    qputenv("QUILLON_REAL_WCSRV", QUILLON_REAL_WCSRV);
    qputenv("QUILLON_REFUSED_NAME", Refused.toLatin1());
    return true;
}();

class RefusedNameTest : public EngineTest {};

// "Could not find" for that subscriber, and the scan goes on to the next one.
TEST_F(RefusedNameTest, ANameRefusedAsAnInvalidParameterIsNotFoundAndTheScanGoesOn) {
    ASSERT_TRUE(LibraryChosen);
    setSetting(QString(Settings::Key::UseMail), QStringLiteral("0"));
    addSubscriber({.name = QStringLiteral("Zed Refused")});
    addSubscriber({.name = QStringLiteral("Ann Lee")});

    EXPECT_EQ(scan(), ScanOutcome::Completed);

    const QStringList& lines = m_window.statusLines;
    EXPECT_TRUE(lines.contains(QStringLiteral("Could not find: ") + Refused))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Ann Lee Logged Out!")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("ERROR"));
    }));
    EXPECT_EQ(stat(QString(Settings::Key::TotalSubscribers)), QStringLiteral("1"));
}

} // namespace
} // namespace quillon::test
