#include "LineEnds.h"

#include <gtest/gtest.h>

namespace {

// The line ends the mail client and the gateway both put on the wire.
TEST(LineEnds, EveryBreakBecomesCrLf) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a\nb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("a\rb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("\n.\r\n"), QStringLiteral("\r\n.\r\n")},
        {QStringLiteral("a\r\r\nb"), QStringLiteral("a\r\n\r\nb")},
        {QStringLiteral("a\n\rb"), QStringLiteral("a\r\n\r\nb")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillon::common::normalizeLineEnds(c.in), c.out) << c.in.toStdString();
}

} // namespace
