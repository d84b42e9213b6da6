// The pure parts of forwarding, parsing, the activity files and the pager
// alert: every rule of their formats from a table.

#include "RecordText.h"

#include "core/StatusTexts.h"
#include "engine/ActivityScan.h"
#include "engine/ForwardBounce.h"
#include "engine/MailForwarding.h"
#include "engine/MessageParsing.h"
#include "engine/PagerAlert.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstring>

namespace quillon {
namespace {

// Compares whole strings, so a changed blank, dot or capital fails the test.
TEST(ForwardingStatusTextTest, LinesLetterForLetter) {
    using namespace StatusText;
    const std::pair<QString, const char*> cases[] = {
        {messageAlreadyForwarded(), "Message Already Forwarded..."},
        {messageForwardSuccessful(), "Message Forward Successful!"},
        {attachmentSent(), "Attachment Sent..."},
        {noValidForwardingAddress(), "Message Not Forwarded: no valid Forwarding Address!"},
        {couldNotConnectTo(QStringLiteral("BBS1")), "Could not Connect to BBS1"},
        {connectedToServer(QStringLiteral("BBS1")), "Connected to BBS1"},
        {scanningAllConferences(), "Scanning all Conferences for new Mail"},
        {totalConferences(24), "24 Total Conferences"},
        {totalConferences(0), "0 Total Conferences"},
        {disconnectedFromServer(QStringLiteral("BBS1")), "Disconnected from BBS1"},
        // Two blanks in all between the colon and the timestamp.
        {errorScanningConferences(QStringLiteral("1/2/03 4:05:06 PM")),
         "Error Scanning Conferences:  1/2/03 4:05:06 PM"},
        {priorityMessageSent(), "Priority Message Sent!!"},
        {priorityMessageRefused(550), "Priority Message Refused by Mail Server: 550"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, QString::fromUtf8(expected));
}

// Only a text containing SMTP, in any letter case, is changed. Everything before the first LF,
// blank, LF is dropped while those three characters stay, and each CR goes together with an LF
// directly after it. In "SMTP a\rb\nc\r\r\nd" the first CR vanishes and joins a and b, the lone LF
// stays, and CR, CR LF vanish and join c and d, which gives "SMTP ab\ncd".
TEST(MessageParsingTest, TextsFromTheInternetLoseHeaderBlockAndCarriageReturns) {
    const struct {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"no SMTP: unchanged, CRs included", "Hello\r\nWorld\r\n \r\nx",
         "Hello\r\nWorld\r\n \r\nx"},
        {"empty", "", ""},
        {"SMTP in lower case counts", "via smtp\r\nHello", "via smtpHello"},
        {"SMTP, no header end: beginning kept", "SMTP\r\nHello", "SMTPHello"},
        {"header block cut at the first LF blank LF",
         "Received: from x by SMTP\nFrom: a@b\n \nBody line 1\nBody line 2\n \nmore",
         "\n \nBody line 1\nBody line 2\n \nmore"},
        {"body with CR LF lines runs together", "X-Mailer: SMTP\n \nOne\r\nTwo\r\n", "\n \nOneTwo"},
        {"lone CR ends a line, lone LF stays", "SMTP a\rb\nc\r\r\nd", "SMTP ab\ncd"},
        {"LF CR: the LF stays, the CR goes", "SMTP\n\rx", "SMTP\nx"},
        {"text ending in CR", "SMTP x\r", "SMTP x"},
        {"SMTP only inside the header still counts", "ESMTP id 5\n \nBody", "\n \nBody"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsedMessageText(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected))
            << c.name;
    }
}

TEST(ActivityFilesTest, MarkLinesAsWrittenAndRead) {
    using namespace ActivityFiles;
    // A number that is not negative has a blank where the minus sign would stand, and every mark
    // ends in a blank.
    EXPECT_EQ(markLine(1523), QStringLiteral(" 1523 "));
    EXPECT_EQ(markLine(0), QStringLiteral(" 0 "));
    EXPECT_EQ(markLine(-1), QStringLiteral("-1 "));
    EXPECT_EQ(markLine(40000), QStringLiteral(" 40000 "));
    EXPECT_EQ(markLine(2147483647), QStringLiteral(" 2147483647 "));

    // Reading skips leading blanks and takes the digits up to the first other character, so
    // "12abc" is 12. Whatever yields no number reads as 0, and so does 99999999999, which is above
    // the 32-bit maximum of 2147483647.
    const std::pair<const char*, qint32> reads[] = {
        {" 1523 ", 1523},
        {"1523", 1523},
        {"-1 ", -1},
        {"   40000 ", 40000},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" ", 0},
        {"-", 0},
        {"99999999999", 0}, // beyond 32 bits: as if there were no mark
        {" 2147483647 ", 2147483647},
    };
    for (const auto& [line, value] : reads)
        EXPECT_EQ(readMark(QString::fromUtf8(line)), value) << line;
}

TEST(ActivityFilesTest, MarksFileShortLongAndEmpty) {
    using namespace ActivityFiles;
    const auto marks = [](const char* contents, qint32 count) {
        return readMarks(QByteArray(contents), count);
    };
    EXPECT_EQ(marks("", 3), (std::vector<qint32>{0, 0, 0, 0}));
    EXPECT_EQ(marks(" 5 \r\n", 3), (std::vector<qint32>{0, 5, 0, 0}));
    EXPECT_EQ(marks(" 5 \r\n 7 \r\n 9 \r\n", 3), (std::vector<qint32>{0, 5, 7, 9}));
    // More lines than conferences: the extra ones are not read.
    EXPECT_EQ(marks(" 5 \r\n 7 \r\n 9 \r\n 11 \r\n", 2), (std::vector<qint32>{0, 5, 7}));
    // An empty line is a line (reads 0); a missing final line end loses nothing.
    EXPECT_EQ(marks("\r\n 7", 2), (std::vector<qint32>{0, 0, 7}));
    // Lone CR and lone LF end lines as well.
    EXPECT_EQ(marks(" 1 \r 2 \n 3 ", 3), (std::vector<qint32>{0, 1, 2, 3}));
    // With no conferences only entry 0 is left, and the line in the file is ignored.
    EXPECT_EQ(marks(" 1 \r\n", 0), (std::vector<qint32>{0}));
}

TEST(ActivityFilesTest, GrownLines) {
    using namespace ActivityFiles;
    // The blanks that pad the name are cut at both ends; a name of blanks only leaves the number
    // and the comma.
    EXPECT_EQ(grownLine(5, QStringLiteral("  Programming   ")), QStringLiteral("5,Programming"));
    EXPECT_EQ(grownLine(12, QString(60, QLatin1Char(' '))), QStringLiteral("12,"));
    // A line break in a name from the server cannot start a line of its own.
    EXPECT_EQ(grownLine(3, QStringLiteral("Games\r\n9,Fake")), QStringLiteral("3,Games  9,Fake"));
}

// Builds a source message in which each part has a recognisable value. The numbers differ from 0
// and the flag from -1, so a field wrongly carried over into the posted header shows up in the
// comparisons.
MessageHeader sourceHeader(const QString& subject, const QString& attachment) {
    MessageHeader h;
    // Clears the whole record, padding included, so that the byte comparisons of the tests never
    // meet leftover memory.
    std::memset(&h, 0, sizeof h);
    h.conference = 3;
    h.messageId = 42;
    h.sender.userId = 7;
    RecordText::fill(h.sender.userName, QStringLiteral("Bob Smith"));
    // Copies exactly 12 bytes, without the terminating zero of the literal. Sender and addressee
    // get different bytes, so a mix-up of the two would be noticed.
    std::memcpy(h.sender.reserved, "SENDERRESERV", 12);
    h.addressee.userId = 9;
    RecordText::fill(h.addressee.userName, QStringLiteral("Ann Lee"));
    std::memcpy(h.addressee.reserved, "ADDRESSRESRV", 12);
    RecordText::fill(h.subject, subject);
    RecordText::fill(h.attachmentName, attachment);
    h.flag = 5;
    h.passOver = 0;
    h.linkId = 17;
    return h;
}

// The sender is carried over byte for byte. The addressee keeps the user id and reserved bytes,
// but the name gives way to the forwarding address.
TEST(ForwardedMessageTest, HeaderKeepsEntriesAndMarksTheSubject) {
    const MessageHeader source =
        sourceHeader(QString(70, QLatin1Char('s')), QStringLiteral("notes.txt"));
    const MessageHeader posted =
        ForwardedMessage::header(source, QStringLiteral("ann@example.org"));

    EXPECT_EQ(0, std::memcmp(&posted.sender, &source.sender, sizeof posted.sender));
    EXPECT_EQ(posted.addressee.userId, 9);
    // The address is padded with blanks to the 72 characters of the name field.
    EXPECT_EQ(RecordText::read(posted.addressee.userName),
              QStringLiteral("ann@example.org").leftJustified(72, QLatin1Char(' ')));
    EXPECT_EQ(0, std::memcmp(posted.addressee.reserved, "ADDRESSRESRV", 12));
    // ":Fwd: " and the first 66 characters of a 70-character subject.
    EXPECT_EQ(RecordText::read(posted.subject),
              QStringLiteral(":Fwd: ") + QString(66, QLatin1Char('s')));
    // The flag is -1 whatever the source held, here 5.
    EXPECT_EQ(posted.flag, -1);
    EXPECT_EQ(RecordText::read(posted.attachmentName), QStringLiteral("notes.txt       "));
    // The source's conference 3, message id 42 and link 17 must not reach the copy.
    EXPECT_EQ(posted.conference, 0);
    EXPECT_EQ(posted.messageId, 0);
    EXPECT_EQ(posted.linkId, 0);

    // Every other byte is zero.
    MessageHeader rest = posted;
    // The fields checked above are blanked out in a scratch copy, and what remains must equal an
    // empty header. This also catches fields that no line above names, such as passOver. A field
    // newly filled by the header function has to be checked above and cleared here.
    std::memset(&rest.sender, 0, sizeof rest.sender);
    std::memset(&rest.addressee, 0, sizeof rest.addressee);
    std::memset(rest.subject, 0, sizeof rest.subject);
    std::memset(rest.attachmentName, 0, sizeof rest.attachmentName);
    rest.flag = 0;
    const MessageHeader zero{};
    EXPECT_EQ(0, std::memcmp(&rest, &zero, sizeof rest));

    // A long address is cut at the field's width.
    const MessageHeader longAddress =
        ForwardedMessage::header(source, QString(80, QLatin1Char('a')));
    EXPECT_EQ(RecordText::read(longAddress.addressee.userName), QString(72, QLatin1Char('a')));
}

// An empty name in the source counts as no attachment. The posted field is then 16 zero bytes, not
// blanks, and the text leaves out its attachment line.
TEST(ForwardedMessageTest, BlankAttachmentFieldMeansNone) {
    const MessageHeader source = sourceHeader(QStringLiteral("Hi"), QString());
    EXPECT_FALSE(ForwardedMessage::hasAttachment(source));
    const MessageHeader posted = ForwardedMessage::header(source, QStringLiteral("a@b.c"));
    const char zeros[16] = {};
    EXPECT_EQ(0, std::memcmp(posted.attachmentName, zeros, 16));
    EXPECT_FALSE(ForwardedMessage::text(source, QStringLiteral("Q"), QDateTime::currentDateTime(),
                                        QStringLiteral("x"))
                     .contains(QLatin1String("Attachment Name: ")));
}

TEST(ForwardedMessageTest, TextLineByLine) {
    const MessageHeader source =
        sourceHeader(QStringLiteral("Hello there"), QStringLiteral("notes.txt"));
    // A fixed moment, so that the expected text can be put together exactly.
    const QDateTime moment(QDate(2024, 3, 9), QTime(21, 5, 7));
    const QString text = ForwardedMessage::text(source, QStringLiteral("Quillon Notify"), moment,
                                                QStringLiteral("Body one\nBody two"));
    // Sender and subject appear with the padding of their 72-character fields, and the attachment
    // name in capitals with its padding to 16. The frame uses CR LF throughout, while the lone LF
    // inside the body stays as it is. The date comes from dateTimeText() itself, which keeps this
    // comparison independent of the locale; the next test checks its form.
    const QString expected =
        QStringLiteral("-- Message Forwarded From Quillon Notify --\r\n"
                       "\r\n"
                       "Originally From: ") +
        QStringLiteral("Bob Smith").leftJustified(72, QLatin1Char(' ')) +
        QStringLiteral("\r\nDate/Time: ") + ForwardedMessage::dateTimeText(moment) +
        QStringLiteral("\r\nSubject: ") +
        QStringLiteral("Hello there").leftJustified(72, QLatin1Char(' ')) +
        QStringLiteral("\r\nAttachment Name: NOTES.TXT       \r\n"
                       "--- Forwarded by Quillon Utils ---\r\n") +
        QString(60, QLatin1Char('=')) +
        QStringLiteral("\r\n\r\n----- Message Body -----\r\n\r\nBody one\nBody two\r\n"
                       "----- End Original Message -----\r\n");
    EXPECT_EQ(text, expected);
}

TEST(ForwardedMessageTest, DateTimeIsLongDateAndFullTime) {
    const QDateTime moment(QDate(2024, 3, 9), QTime(21, 5, 7));
    const QString text = ForwardedMessage::dateTimeText(moment);
    // Whatever the machine's locale: the long date names the year, the full
    // time carries the seconds, and no time zone follows.
    const QLocale locale = QLocale::system();
    // The expected date is made with the system locale as well, so the test holds on any machine.
    EXPECT_TRUE(text.startsWith(locale.toString(moment.date(), QLocale::LongFormat)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("2024"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(" @ "))) << text.toStdString();
    // The moment is 21:05:07. The seconds read the same on a 12-hour and a 24-hour clock, whereas
    // the hour would not.
    EXPECT_TRUE(text.contains(QLatin1String(":07"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("UTC")) || text.contains(QLatin1String("GMT")))
        << text.toStdString();
}

// Only the gateway's bounce of a forwarded copy is read as one: a bounce of the
// subscriber's own internet mail, or a message that only looks like one, is not.
TEST(ForwardBounceTest, ReadsTheAddressAndReasonOfABounceOfACopy) {
    // The address is taken from the first line and the reason from the line starting with "Reason:
    // ". The quoted message below repeats the address, but a text without the other two lines is
    // not a bounce.
    const QString bounceText =
        QStringLiteral("Your message to ann@refused.test could not be delivered.\r\n\r\n"
                       "Reason: 550 5.1.1 <ann@refused.test>: Recipient address rejected\r\n"
                       "\r\n----- Your message -----\r\nTo: ann@refused.test\r\n");
    const struct {
        const char* name;
        QString subject;
        QString text;
        bool isBounce;
    } cases[] = {
        {"as the gateway posts it", QStringLiteral("Undeliverable: :Fwd: hello"), bounceText, true},
        {"blanks of the record field", QStringLiteral("  Undeliverable: :Fwd: hello   "),
         bounceText, true},
        {"line feeds only", QStringLiteral("Undeliverable: :Fwd: hello"),
         QString(bounceText).remove(QLatin1Char('\r')), true},
        {"the subscriber's own mail", QStringLiteral("Undeliverable: hello"), bounceText, false},
        {"subject in other letter case", QStringLiteral("UNDELIVERABLE: :FWD: hello"), bounceText,
         false},
        {"another first line", QStringLiteral("Undeliverable: :Fwd: hello"),
         QStringLiteral("Your message to ann@refused.test was delivered.\r\n\r\nReason: x\r\n"),
         false},
        {"no reason line", QStringLiteral("Undeliverable: :Fwd: hello"),
         QStringLiteral("Your message to ann@refused.test could not be delivered.\r\n\r\n"
                        "Because: 550\r\n"),
         false},
        {"empty text", QStringLiteral("Undeliverable: :Fwd: hello"), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto details = ForwardBounce::read(c.subject, c.text);
        // An ASSERT, because the lines below may look into the details only when the outcome is
        // the expected one.
        ASSERT_EQ(details.has_value(), c.isBounce);
        if (!details)
            continue;
        EXPECT_EQ(details->address, QStringLiteral("ann@refused.test"));
        // The reason runs to the end of its line and must not keep the CR, with CR LF and with LF
        // alone.
        EXPECT_EQ(details->reason,
                  QStringLiteral("550 5.1.1 <ann@refused.test>: Recipient address rejected"));
        // What follows "Undeliverable: " is the copy's subject, without the blanks around it: "
        // Undeliverable: :Fwd: hello   " gives ":Fwd: hello".
        EXPECT_EQ(details->copySubject, QStringLiteral(":Fwd: hello"));
    }
}

// The bounce's subject is cut at the BBS's subject length; the copy's is whole.
TEST(ForwardBounceTest, NamesTheCopyWhoseSubjectItHoldsOrBegins) {
    // The comparison goes one way: the copy's subject must begin with what the bounce holds.
    // ":Fwd: a long subject" is shorter than the held text and so is not named, although the held
    // text begins with it. Blanks that pad the copy's subject do no harm.
    const ForwardBounce::Details cut{{}, {}, QStringLiteral(":Fwd: a long subject that the")};
    const struct {
        QString copySubject;
        bool named;
    } cases[] = {
        {QStringLiteral(":Fwd: a long subject that the bounce cut"), true},
        {QStringLiteral(":Fwd: a long subject that the   "), true},
        {QStringLiteral(":Fwd: a long subject"), false},
        {QStringLiteral(":Fwd: another subject"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ForwardBounce::namesCopy(cut, c.copySubject), c.named)
            << c.copySubject.toStdString();
}

// One empty line separates the sender from the message, and no line end is added after the text.
TEST(PagerAlertBodyTest, FromLineThenText) {
    EXPECT_EQ(pagerAlertBody(QStringLiteral("Bob"), QStringLiteral("Help")),
              QStringLiteral("From: Bob\r\n\r\nHelp"));
}

} // namespace
} // namespace quillon
