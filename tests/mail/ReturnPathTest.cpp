// The return address per mail: a token names one outbox entry, and only a
// token made with the key does.

#include "mail/ReturnPath.h"

#include <gtest/gtest.h>

namespace quillon::ReturnPath {
namespace {

// As long as the other key used below, so the two differ in content and not in length.
const QByteArray Key(32, 'k');

TEST(ReturnPathTest, ATokenNamesItsEntryAndNoOther) {
    const QString token = tokenFor(Key, 42);
    EXPECT_EQ(outboxIdOf(Key, token), 42);
    // Mail servers that change letter case still reach the mail.
    EXPECT_EQ(outboxIdOf(Key, token.toUpper()), 42);
    // section(..., 1) takes what follows the first hyphen, behind the entry number. That part must
    // depend on the number, or 42 could be exchanged for 43.
    EXPECT_NE(tokenFor(Key, 43).section(QLatin1Char('-'), 1), token.section(QLatin1Char('-'), 1));

    QString otherMac = token;
    // An a becomes b and anything else becomes a, so the last character is sure to change while
    // the length stays.
    otherMac[otherMac.size() - 1] = otherMac.back() == QLatin1Char('a') ? u'b' : u'a';
    const QString forged[] = {
        otherMac,
        QStringLiteral("43-") + token.section(QLatin1Char('-'), 1), // another entry's number
        tokenFor(QByteArray(32, 'x'), 42),                          // another key
        token.left(token.size() - 1),
        token + QLatin1Char('a'),
        QStringLiteral("-") + token,
        QStringLiteral("0-") + token.section(QLatin1Char('-'), 1),
        QStringLiteral("+42-") + token.section(QLatin1Char('-'), 1),
        QString(),
        QStringLiteral("42"),
    };
    for (const QString& candidate : forged)
        EXPECT_EQ(outboxIdOf(Key, candidate), std::nullopt) << candidate.toStdString();
    // An empty key accepts nothing, not even a token that is valid under its own key.
    EXPECT_EQ(outboxIdOf(QByteArray(), token), std::nullopt);
}

TEST(ReturnPathTest, AddressesAndTheirTokens) {
    // Blanks around the address are trimmed and the token goes behind a plus sign before the @. An
    // empty token, or an address without exactly one @, gives an empty result.
    const struct {
        const char* bounce;
        const char* token;
        const char* address; // empty: none
    } made[] = {
        {"bounces@bbs.example.org", "7-abc", "bounces+7-abc@bbs.example.org"},
        {" bounces@bbs.example.org ", "7-abc", "bounces+7-abc@bbs.example.org"},
        {"not an address", "7-abc", ""},
        {"bounces@bbs.example.org", "", ""},
        {"a@b@c", "7-abc", ""},
        {"", "7-abc", ""},
    };
    for (const auto& c : made)
        EXPECT_EQ(addressFor(QLatin1String(c.bounce), QLatin1String(c.token)),
                  QLatin1String(c.address))
            << c.bounce;

    // Apart from letter case, both the part before the plus and the domain must match in full, and
    // the token must not be empty. It comes back as written, 7-ABC, which outboxIdOf tolerates. No
    // key is involved, so checking the token is left to outboxIdOf.
    const struct {
        const char* address;
        const char* token; // nullptr: not one of ours
    } read[] = {
        {"bounces+7-abc@bbs.example.org", "7-abc"},   {"BOUNCES+7-ABC@BBS.EXAMPLE.ORG", "7-ABC"},
        {"bounces@bbs.example.org", nullptr},         {"bounces+@bbs.example.org", nullptr},
        {"bounces+7-abc@other.example.org", nullptr}, {"bouncesx+7-abc@bbs.example.org", nullptr},
        {"xbounces+7-abc@bbs.example.org", nullptr},  {"", nullptr},
    };
    for (const auto& c : read) {
        const std::optional<QString> token =
            tokenOf(QStringLiteral("bounces@bbs.example.org"), QLatin1String(c.address));
        if (c.token)
            EXPECT_EQ(token, QLatin1String(c.token)) << c.address;
        else
            EXPECT_EQ(token, std::nullopt) << c.address;
    }
}

} // namespace
} // namespace quillon::ReturnPath
