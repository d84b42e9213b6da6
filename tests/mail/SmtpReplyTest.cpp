/*
 * Checks the text side of SMTP without a network: cutting received bytes into replies, reading the
 * server's offers from the EHLO reply, encoding logins and making server text displayable. The
 * reader is fed pieces of any size and take() hands out one finished reply at a time, or nothing
 * while the reply is incomplete or malformed. A finished reply is then the input of
 * parseCapabilities.
 */
#include "mail/SmtpReply.h"

#include <gtest/gtest.h>

using namespace quillon;

namespace {

TEST(SmtpReplyReader, RepliesInAnyPieces) {
    const struct {
        // The pieces cut through the code, the text and the CR LF pair. A code with no text gives
        // one empty line, and a bare LF ends a line as well.
        QList<QByteArray> pieces;
        int code;
        QList<QByteArray> lines;
    } cases[] = {
        {{"220 ready\r\n"}, 220, {"ready"}},
        {{"250\r\n"}, 250, {""}},
        {{"2", "50 o", "k\r", "\n"}, 250, {"ok"}},
        {{"250-first\r\n250-second\r\n", "250 last\r\n"}, 250, {"first", "second", "last"}},
        {{"354 go\n"}, 354, {"go"}},
    };
    for (const auto& c : cases) {
        SmtpReplyReader reader;
        for (qsizetype i = 0; i < c.pieces.size(); ++i) {
            // Asked before each piece is fed, so a reply that comes out too early, for instance
            // after a "250-" line, is caught.
            EXPECT_FALSE(reader.take().has_value());
            reader.feed(c.pieces[i]);
        }
        const auto reply = reader.take();
        ASSERT_TRUE(reply.has_value()) << c.pieces.join().toStdString();
        EXPECT_EQ(reply->code, c.code);
        EXPECT_EQ(reply->lines, c.lines);
        EXPECT_FALSE(reader.hasPendingBytes());
    }
}

TEST(SmtpReplyReader, ByteByByteMultiLine) {
    const QByteArray text = "250-mail.example greets you\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n";
    SmtpReplyReader reader;
    for (const char c : text) {
        EXPECT_FALSE(reader.take().has_value());
        reader.feed(QByteArray(1, c));
    }
    const auto reply = reader.take();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->rawLines,
              (QList<QByteArray>{"250-mail.example greets you", "250-STARTTLS", "250 AUTH PLAIN"}));
}

TEST(SmtpReplyReader, PipelinedRepliesComeOneAtATime) {
    SmtpReplyReader reader;
    // Both replies arrive in one piece, and the second has to wait in the reader. STARTTLS relies
    // on hasPendingBytes to notice such extra bytes.
    reader.feed("220 ready\r\n250 junk\r\n");
    EXPECT_EQ(reader.take()->code, 220);
    EXPECT_TRUE(reader.hasPendingBytes());
    EXPECT_EQ(reader.take()->code, 250);
    EXPECT_FALSE(reader.hasPendingBytes());
}

TEST(SmtpReplyReader, WhatIsNoReplyStopsTheReader) {
    // Besides wrong forms, these hold a code that changes within one reply and codes out of range,
    // such as 199, 699 and 260. The last has no line end at all: it must be refused for its
    // length, not waited for.
    const QByteArray cases[] = {
        "hello there\r\n",     "25\r\n",
        "250_x\r\n",           "250-a\r\n251 b\r\n",
        "000 ok\r\n",          "199 fine\r\n",
        "699 fine\r\n",        "260 fine\r\n",
        "250-a\r\n000 ok\r\n", QByteArray(SmtpReplyReader::MaxLineLength + 10, '2'),
    };
    for (const QByteArray& bytes : cases) {
        SmtpReplyReader reader;
        reader.feed(bytes);
        EXPECT_FALSE(reader.take().has_value()) << bytes.left(40).toStdString();
        EXPECT_TRUE(reader.isMalformed()) << bytes.left(40).toStdString();
    }
}

TEST(SmtpCapabilities, StartTlsAndAuthMechanisms) {
    SmtpReplyReader reader;
    // Keywords count in any letter case, and the older "AUTH=" form is read too. LOGIN is offered
    // twice but listed once, in the order of first mention.
    reader.feed("250-mail.example\r\n250-starttls\r\n250-AUTH PLAIN LOGIN\r\n"
                "250-AUTH=LOGIN CRAM-MD5\r\n250 SIZE 1000\r\n");
    const SmtpCapabilities capabilities = parseCapabilities(*reader.take());
    EXPECT_TRUE(capabilities.startTls);
    EXPECT_EQ(capabilities.authMechanisms,
              (QStringList{QStringLiteral("PLAIN"), QStringLiteral("LOGIN"),
                           QStringLiteral("CRAM-MD5")}));

    reader.feed("250 mail.example STARTTLS\r\n"); // the greeting line names nothing
    EXPECT_FALSE(parseCapabilities(*reader.take()).startTls);
}

TEST(SmtpAuth, Base64AsSent) {
    // PLAIN carries the name and password in one Base64 text, whereas LOGIN sends each value by
    // itself.
    EXPECT_EQ(SmtpAuth::plainResponse(QStringLiteral("user"), QStringLiteral("pass")),
              "AHVzZXIAcGFzcw==");
    EXPECT_EQ(SmtpAuth::loginText(QStringLiteral("user")), "dXNlcg==");
}

TEST(ServerText, ControlsCannotReachATerminal) {
    EXPECT_EQ(displayableServerText("250 \x1b[31mred\x07"), QStringLiteral("250 ?[31mred?"));
    // Valid UTF-8 passes unchanged. The literal is split because the e would otherwise be read as
    // a further digit of the hex escape before it.
    EXPECT_EQ(displayableServerText("250 Gr\xc3\xbc\xc3\x9f"
                                    "e"),
              QStringLiteral("250 Gr\u00fc\u00dfe"));
}

} // namespace
