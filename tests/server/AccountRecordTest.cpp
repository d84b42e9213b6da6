/*
 * Checks the byte layout of the record that newAccountRecord builds from a name, a password and a
 * profile. One test walks the whole record byte by byte, the other reads single fields after
 * overlong input. Both expect text filled up with blanks, not ended by a zero.
 */
#include "server/AccountRecord.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>

namespace quillon {
namespace {

// Input longer than width comes back uncut, as leftJustified only truncates when asked to.
QByteArray padded(QByteArray bytes, int width) {
    return bytes.leftJustified(width, ' ');
}

TEST(AccountRecord, CarriesZeroBytesEverywhereButNamePasswordAndFirstProfile) {
    const UserRecord record = newAccountRecord(QStringLiteral("QUILLON NOTIFY"),
                                               QStringLiteral("BRAMBLE"), QStringLiteral("Users"));
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof bytes);
    const QByteArray view(reinterpret_cast<const char*>(bytes), sizeof bytes);

    EXPECT_EQ(view.mid(8, 72), padded("QUILLON NOTIFY", 72));
    EXPECT_EQ(view.mid(124, 32), padded("BRAMBLE", 32));
    EXPECT_EQ(view.mid(156, 24), padded("Users", 24));
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // The name ends at 8 + 72 = 80. The password (124 to 155) and the first profile (156 to
        // 179) touch, so one range covers both.
        const bool set = (i >= 8 && i < 80) || (i >= 124 && i < 180);
        if (!set) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
}

TEST(AccountRecord, LongValuesAreCutAtTheirFields) {
    const UserRecord record =
        newAccountRecord(QString(80, u'N'), QString(40, u'P'), QStringLiteral("< SELECT >"));
    EXPECT_EQ(QByteArray(record.identity.userName, 72), QByteArray(72, 'N'));
    EXPECT_EQ(QByteArray(record.password, 32), QByteArray(32, 'P'));
    // The 8 characters cut from the name must not turn up here.
    EXPECT_EQ(QByteArray(record.identity.reserved, 12), QByteArray(12, '\0'));
    EXPECT_EQ(QByteArray(record.securityProfiles[0], 24), padded("< SELECT >", 24));
    EXPECT_EQ(QByteArray(record.securityProfiles[1], 24), QByteArray(24, '\0'));
}

} // namespace
} // namespace quillon
