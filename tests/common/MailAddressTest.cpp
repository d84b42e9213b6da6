/*
 * Runs isMailAddress over a table of texts, each with the verdict it must give. The accepted rows
 * are bare local@domain texts with a dotted domain. The refused rows vary one thing at a time,
 * such as a display name, a second address, a line break, a misplaced dot or an overlong part. The
 * rows share no state, so a new one can go anywhere.
 */
#include "MailAddress.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using quillon::common::isMailAddress;

// The rule the subscription commands, the mail client and bbsd's gateway share.
TEST(MailAddressRule, OnlyOnePlainDeliverableMailboxIsAnAddress) {
    // One character past the limit: the table accepts 64 letters before the at sign and refuses
    // these 65.
    const QString longLocal(65, QLatin1Char('a'));
    // A DNS label holds at most 63 characters, so this one is a single letter too long.
    const QString longLabel(64, QLatin1Char('b'));
    const struct {
        QString text;
        bool address;
    } cases[] = {
        {QStringLiteral("sub@example.test"), true},
        {QStringLiteral("first.last+tag@mail.example.org"), true},
        {QStringLiteral("o'brien@example.ie"), true},
        {QStringLiteral("x@a-b.example"), true},
        {QString(64, QLatin1Char('a')) + QStringLiteral("@example.test"), true},
        {QStringLiteral("Alice Smith"), false},
        {QStringLiteral("Sysop@Home"), false}, // a BBS name with an at sign: no dotted domain
        {QStringLiteral("bob@example"), false},
        {QStringLiteral("a@b@example.test"), false},
        {QStringLiteral("Alice <a@example.test>"), false},
        {QStringLiteral("a@example.test, b@example.test"), false},
        {QStringLiteral("a@example.test\r\nBcc: x@evil.test"), false},
        {QStringLiteral(" a@example.test"), false},
        {QStringLiteral("\"a b\"@example.test"), false},
        {QStringLiteral(".a@example.test"), false},
        {QStringLiteral("a.@example.test"), false},
        {QStringLiteral("a..b@example.test"), false},
        {QStringLiteral("a@-example.test"), false},
        {QStringLiteral("a@example-.test"), false},
        {QStringLiteral("a@example..test"), false},
        {QStringLiteral("a@example.test."), false},
        {QStringLiteral("a@[127.0.0.1]"), false},
        {QStringLiteral("zoë@example.test"), false},
        {QStringLiteral("a@exämple.test"), false},
        {QStringLiteral("@example.test"), false},
        {QStringLiteral("a@"), false},
        {QStringLiteral(""), false},
        {longLocal + QStringLiteral("@example.test"), false},
        {QStringLiteral("a@") + longLabel + QStringLiteral(".test"), false},
        {QStringLiteral("a@") + QString(250, QLatin1Char('c')).replace(10, 1, QStringLiteral(".")),
         false},
    };
    // EXPECT lets the later rows run after a failure, and the streamed text tells which row it
    // was.
    for (const auto& c : cases)
        EXPECT_EQ(isMailAddress(c.text), c.address) << c.text.toStdString();
}

} // namespace
