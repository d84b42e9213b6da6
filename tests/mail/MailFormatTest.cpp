/*
 * Checks how a mail becomes the bytes sent over SMTP, from single addresses and header values up
 * to a whole message ready for transfer. The helpers at the top do the reader's part: they split
 * text into lines, check line ends and lengths, and decode encoded words. Most tests run a table
 * of inputs; those for long or foreign text encode it, check the lines, then undo the encoding and
 * compare with the input. The fixture near the end supplies complete message parts, which a test
 * changes before composing.
 */
#include "mail/MailFormat.h"

#include "MailAddress.h"

#include <QStringList>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quillon;
using namespace quillon::MailFormat;
using quillon::common::isMailAddress;

namespace {

// Splits at LF alone, so a line keeps its CR and callers take one off its size. "a\r\nb\r\n" gives
// "a\r" and "b\r": the empty piece after the last LF is dropped, and an empty text gives no lines.
QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Every line ends in CR LF and no bare CR or LF hides inside.
void expectCrLfLines(const QByteArray& text, qsizetype maxLength) {
    // An ASSERT ends this helper, not the test that called it; the caller goes on with its own
    // checks. The length limit counts octets without the CR LF.
    ASSERT_TRUE(text.endsWith("\r\n"));
    for (const QByteArray& line : linesOf(text)) {
        ASSERT_TRUE(line.endsWith('\r')) << line.toStdString();
        // The line's own CR is left out, so a CR found here is a bare one. A bare LF shows up one
        // check earlier, as a line that does not end in CR.
        EXPECT_FALSE(line.chopped(1).contains('\r')) << line.toStdString();
        EXPECT_LE(line.size() - 1, maxLength) << line.toStdString();
    }
}

// The text of RFC 2047 "B" words, joined as a reader joins adjacent words.
QString decodeEncodedWords(QByteArray value) {
    // The line break and blank between two encoded words belong to the folding, not to the text.
    // The value is a copy, so the caller's field keeps its folds.
    value.replace("\r\n ", "");
    QByteArray octets;
    qsizetype position = 0;
    while ((position = value.indexOf("=?UTF-8?B?", position)) >= 0) {
        // The opening mark is 10 octets long. Base64 holds no "?", so the next "?=" is the end of
        // this word, and the search resumes 2 octets further on. What stands outside the words,
        // such as the field name, is skipped.
        const qsizetype start = position + 10;
        const qsizetype end = value.indexOf("?=", start);
        octets += QByteArray::fromBase64(value.mid(start, end - start));
        position = end + 2;
    }
    return QString::fromUtf8(octets);
}

TEST(EnvelopeAddress, OnlyPlainAddressesPass) {
    // Two rules side by side: the first asks whether the text can stand in an SMTP command without
    // breaking it, the second whether it is a usable mail address. "0" and "@b.c" meet the first
    // but not the second. The length limit of the first is 254: 250 letters and "@b.c" pass, one
    // letter more fails.
    const struct {
        QString address;
        bool safe;
        bool mailAddress;
    } cases[] = {
        {QStringLiteral("a@b.c"), true, true},
        {QStringLiteral("0"), true, false},
        {QStringLiteral("@b.c"), true, false},
        {QStringLiteral("a@"), true, false},
        {QString(), false, false},
        {QStringLiteral("a@b.c\nRCPT TO:<x@y>"), false, false},
        {QStringLiteral("a@b.c\r\n"), false, false},
        {QStringLiteral("a b@c.d"), false, false},
        {QStringLiteral(" a@b.c"), false, false},
        {QStringLiteral("a@b.c>"), false, false},
        {QStringLiteral("<a@b.c"), false, false},
        {QString::fromUtf16(u"a\0@b.c", 6), false, false},
        {QStringLiteral("a\x01@b.c"), false, false},
        {QStringLiteral("a\x7f@b.c"), false, false},
        {QStringLiteral("j\u00f6rg@b.c"), false, false},
        // Safe on the wire, but a local part no mail server takes.
        {QString(250, QLatin1Char('a')) + QStringLiteral("@b.c"), true, false},
        {QString(251, QLatin1Char('a')) + QStringLiteral("@b.c"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeEnvelopeAddress(c.address), c.safe) << c.address.toStdString();
        EXPECT_EQ(isMailAddress(c.address), c.mailAddress) << c.address.toStdString();
    }
}

TEST(SingleAddress, OneAddressAndNothingElse) {
    const struct {
        const char* text;
        bool single;
    } cases[] = {
        {"sysop@bbs.example", true},
        {"first.last+tag@mail.bbs-example.org", true},
        {"o'brien@x.ie", true},
        {"o'brien@x", false},
        {"sysop@bbs.example, other@bbs.example", false},
        {"sysop@bbs.example,other@bbs.example", false},
        {"Sysop <sysop@bbs.example>", false},
        {"<sysop@bbs.example>", false},
        {"sysop@bbs.example (Sysop)", false},
        {"sysop", false},
        {"@bbs.example", false},
        {"sysop@", false},
        {"sy..sop@bbs.example", false},
        {".sysop@bbs.example", false},
        {"sysop@bbs..example", false},
        {"sysop@-bbs.example", false},
        {"sysop@bbs.example;x@y", false},
        {"a@b@c", false},
        {"\"a b\"@bbs.example", false},
        {"sys op@bbs.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMailAddress(QString::fromUtf8(c.text)), c.single) << c.text;
}

TEST(HeaderText, LineBreaksAndControlsBecomeBlanks) {
    // CR and LF become one blank each, so the would-be Bcc line stays part of the value.
    EXPECT_EQ(cleanHeaderText(QStringLiteral("Hi\r\nBcc: x@y")), QStringLiteral("Hi  Bcc: x@y"));
    // The length of 11 is needed because of the zero character in the text. Zero, escape and
    // U+2028 turn into blanks; the tab is kept.
    EXPECT_EQ(cleanHeaderText(QString::fromUtf16(u"a\0b\x1b[1m\u2028c\td", 11)),
              QStringLiteral("a b [1m c\td"));
}

TEST(QuotedPrintable, EncodesWhatIsNotPlainText) {
    // The result ends in CR LF even for an empty text, and a line end already there is not
    // doubled. Blanks and tabs at a line's end are escaped, since mail servers may strip them. A
    // leading dot stays single here, because doubling it is the job of dotStuff.
    const struct {
        QString in;
        QByteArray out;
    } cases[] = {
        {QStringLiteral("plain text"), "plain text\r\n"},
        {QString(), "\r\n"},
        {QStringLiteral("a\r\n"), "a\r\n"},
        {QStringLiteral("a\nb"), "a\r\nb\r\n"},
        {QStringLiteral("1+1=2"), "1+1=3D2\r\n"},
        {QStringLiteral("trailing \r\ntab\t"), "trailing=20\r\ntab=09\r\n"},
        {QStringLiteral("Gr\u00fc\u00dfe"), "Gr=C3=BC=C3=9Fe\r\n"},
        {QString::fromUtf16(u"a\0b", 3), "a=00b\r\n"},
        {QStringLiteral(".\r\n.x"), ".\r\n.x\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeQuotedPrintable(c.in), c.out) << c.in.toStdString();
}

TEST(QuotedPrintable, LongLinesGetSoftBreaksThatSplitNoEscape) {
    // One unbroken word, a run of letters that take six octets each when escaped ("=C3=A4"), and a
    // text with blanks that also ends in one.
    const QString texts[] = {QString(3000, QLatin1Char('x')),
                             QString(700, QChar(0x00e4)) + QStringLiteral(" end"),
                             QStringLiteral("word ").repeated(300)};
    for (const QString& text : texts) {
        const QByteArray encoded = encodeQuotedPrintable(text);
        expectCrLfLines(encoded, 76);
        QByteArray joined = encoded;
        // Removing "=" with its line end undoes the soft breaks. The inputs hold no line break, so
        // one line must be left.
        joined.replace("=\r\n", "");
        EXPECT_EQ(linesOf(joined).size(), 1);
        // Any "=" still there has to begin an escape of two hex digits. The size is checked as
        // well, because toInt would accept a single digit cut off at the end of the text.
        for (qsizetype i = joined.indexOf('='); i >= 0; i = joined.indexOf('=', i + 1)) {
            const QByteArray hex = joined.mid(i + 1, 2);
            EXPECT_EQ(hex.size(), 2);
            bool ok = false;
            hex.toInt(&ok, 16);
            EXPECT_TRUE(ok) << hex.toStdString();
        }
    }
}

TEST(DotStuffing, LeadingDotsAreDoubled) {
    const struct {
        QByteArray in;
        // A dot is doubled only where it begins a line, the first line included; the one in "a.b"
        // stays.
        QByteArray stuffed;
        // The transfer form adds a missing line end and then the closing dot line: "no end" gives
        // "no end\r\n.\r\n". An empty text gives "\r\n.\r\n", so the dot still stands on a line of
        // its own.
        QByteArray transfer;
    } cases[] = {
        {".\r\n", "..\r\n", "..\r\n.\r\n"},
        {".x\r\n", "..x\r\n", "..x\r\n.\r\n"},
        {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"a.b\r\n", "a.b\r\n", "a.b\r\n.\r\n"},
        {"no end", "no end", "no end\r\n.\r\n"},
        {"", "", "\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dotStuff(c.in), c.stuffed) << c.in.toStdString();
        EXPECT_EQ(dataTransfer(c.in), c.transfer) << c.in.toStdString();
    }
}

TEST(HeaderField, PlainValuesStayReadable) {
    EXPECT_EQ(headerField(QStringLiteral("Subject"), QStringLiteral("Hello world")),
              "Subject: Hello world\r\n");
    EXPECT_EQ(headerField(QStringLiteral("Subject"), QStringLiteral("Hi\r\nBcc: x@y")),
              "Subject: Hi  Bcc: x@y\r\n");
    // An empty value still gives a field, with the blank after the colon.
    EXPECT_EQ(headerField(QStringLiteral("Subject"), QString()), "Subject: \r\n");

    // 30 times 13 characters less the trimmed blank make 389, far over one line, and there is a
    // blank to fold at after each word.
    const QString longValue = QStringLiteral("twelve words ").repeated(30).trimmed();
    const QByteArray folded = headerField(QStringLiteral("Subject"), longValue);
    expectCrLfLines(folded, 78);
    EXPECT_GT(linesOf(folded).size(), 1);
    QByteArray unfolded = folded;
    // A fold goes in front of a blank the value already has. Putting that one blank back must
    // therefore give the value exactly, with none added or lost.
    unfolded.replace("\r\n ", " ");
    EXPECT_EQ(unfolded, "Subject: " + longValue.toLatin1() + "\r\n");
}

// Folding needs a blank before a word: runs of blanks and words glued by tabs
// are folded where they can be, encoded where they cannot, and no line is left
// with blanks only, which a reader could take for the end of the header.
TEST(HeaderField, NoLineOver998OrOfBlanksOnlyWhateverTheText) {
    const struct {
        const char* name;
        QString value;
        // Expected to be true where some white space lies between words close enough together. A
        // gap of 1000 blanks or tabs cannot be folded without a line that is too long or holds
        // white space alone, so such a value is encoded.
        bool plain; // folded as it is, not encoded
    } cases[] = {
        {"blanks only", QString(1000, QLatin1Char(' ')), false},
        {"blanks then a word", QString(1000, QLatin1Char(' ')) + QStringLiteral("end"), false},
        {"tab-joined words", QStringLiteral("word\t").repeated(300) + QStringLiteral("end"), true},
        {"tabs and blanks", QStringLiteral("ab\t \tcd ").repeated(200), true},
        {"a wide gap", QStringLiteral("a") + QString(1000, QLatin1Char('\t')) + QStringLiteral("b"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray field = headerField(QStringLiteral("Subject"), c.value);
        expectCrLfLines(field, 998);
        // The first line is left out, as it holds the field name; the rule is about the lines that
        // continue it.
        for (const QByteArray& line : linesOf(field).mid(1))
            EXPECT_FALSE(line.chopped(1).trimmed().isEmpty());
        EXPECT_EQ(!field.contains("=?UTF-8?B?"), c.plain);
        if (c.plain) {
            QByteArray unfolded = field;
            // Only the line ends are removed here, because a continuation line may begin with the
            // value's own tab as well as with a blank.
            unfolded.replace("\r\n", "");
            EXPECT_EQ(unfolded, "Subject: " + c.value.toLatin1());
        } else {
            EXPECT_EQ(decodeEncodedWords(field), c.value);
        }
    }
}

TEST(HeaderField, OtherValuesBecomeEncodedWords) {
    // Characters of two, three and four UTF-8 octets are among these values. Two of the texts end
    // in a blank, which must survive the encoding.
    const QString values[] = {
        QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u65e5\u672c\u8a9e \u2713 ")
            .repeated(8),
        QString(2000, QLatin1Char('x')),    // one word too long to fold
        QStringLiteral("=?UTF-8?B?SGk=?="), // would be read as an encoded word
        QStringLiteral("emoji \U0001F600 ").repeated(20),
    };
    for (const QString& value : values) {
        const QByteArray field = headerField(QStringLiteral("Subject"), value);
        expectCrLfLines(field, 76);
        EXPECT_TRUE(field.startsWith("Subject: =?UTF-8?B?"));
        EXPECT_EQ(decodeEncodedWords(field), value);
    }
}

TEST(HeaderField, LinesWithEncodedWordsStayWithin76WithTheFieldName) {
    const QString value = QStringLiteral("\u00c4rger mit \U0001F600 und \u65e5\u672c ").repeated(9);
    // The field name takes room from the first encoded word. With the longest one, name, colon and
    // blank fill 74 octets; an encoded word needs 12 for its marks alone, so none fits on the
    // first line and the value has to start on the next.
    const QString names[] = {QStringLiteral("Subject"), QStringLiteral("X-Mailer"),
                             QStringLiteral("X-") + QString(40, QLatin1Char('n')),
                             QStringLiteral("X-") + QString(70, QLatin1Char('n'))};
    for (const QString& name : names) {
        const QByteArray field = headerField(name, value);
        expectCrLfLines(field, 76);
        // Checked up to the colon only, since a blank or a line break may follow it.
        EXPECT_TRUE(field.startsWith(name.toLatin1() + ':')) << name.toStdString();
        EXPECT_EQ(decodeEncodedWords(field), value) << name.toStdString();
    }
    // The first line is used: "Subject: " and a word of 52 base64 letters
    // make 73; one more group of four letters would pass 76.
    const QByteArray first = linesOf(headerField(QStringLiteral("Subject"), value)).first();
    EXPECT_EQ(first.size() - 1, 73);
}

TEST(Mailbox, NameAndAddress) {
    // A name of blanks counts as no name and leaves the bare address. Plain names are quoted, with
    // a backslash before each quote and backslash inside. A name with other letters becomes an
    // encoded word without quotes, as readers do not decode one inside quotes.
    const struct {
        QString name;
        QByteArray expected;
    } cases[] = {
        {QStringLiteral(" "), "a@b.c"},
        {QString(), "a@b.c"},
        {QStringLiteral("Quillon Notify"), "\"Quillon Notify\" <a@b.c>"},
        {QStringLiteral("Say \"hi\" \\o/"), "\"Say \\\"hi\\\" \\\\o/\" <a@b.c>"},
        {QStringLiteral("J\u00f6rg"), "=?UTF-8?B?SsO2cmc=?= <a@b.c>"},
        {QStringLiteral("A\r\nBcc: x@y"), "\"A  Bcc: x@y\" <a@b.c>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mailbox(c.name, QStringLiteral("a@b.c")), c.expected) << c.name.toStdString();
}

TEST(Mailbox, ALongNonAsciiNameKeepsItsLinesWithin76) {
    const QString name = QStringLiteral("J\u00f6rg M\u00fcller-L\u00fcdenscheid ").repeated(5);
    // The long address has 72 characters; with its leading blank and angle brackets it makes 75,
    // so it fits within 76 only on a line of its own.
    const QString addresses[] = {QStringLiteral("a@b.c"),
                                 QString(60, QLatin1Char('x')) + QStringLiteral("@bbs.example")};
    for (const QString& address : addresses) {
        // mailbox() returns the value alone, yet its first line must leave room for the six octets
        // of "From: " put in front here.
        const QByteArray field = "From: " + mailbox(name, address) + "\r\n";
        expectCrLfLines(field, 76);
        EXPECT_TRUE(field.endsWith(" <" + address.toLatin1() + ">\r\n"));
        // The repeated name ends in a blank and is expected back without it. Base64 holds no "<",
        // so the first " <" is where the address begins.
        EXPECT_EQ(decodeEncodedWords(field.left(field.indexOf(" <"))), name.trimmed());
    }
}

TEST(AdditionalHeaders, LineByLine) {
    using Fields = QList<std::pair<QString, QString>>;
    // A first line that is no field gives the mailer; a second such line is dropped. Reply-To gets
    // its usual spelling in any case, needs one bare address, and the first one wins. Names of
    // fixed headers, names with a blank in them and empty names are dropped. A lone LF parts lines
    // as well as CR LF.
    const struct {
        QString text;
        QString mailer;
        Fields fields;
    } cases[] = {
        {QStringLiteral("Quillon Utils v. 1.0\r\nREPLY-TO: sysop@bbs.example"),
         QStringLiteral("Quillon Utils v. 1.0"),
         {{QStringLiteral("Reply-To"), QStringLiteral("sysop@bbs.example")}}},
        {QStringLiteral("Quillon Utils v. 1.0\r\nREPLY-TO: "),
         QStringLiteral("Quillon Utils v. 1.0"),
         {}},
        {QStringLiteral("From: evil@x\r\nsubject: x\r\nTo: y\r\nX-Other: 1"),
         QString(),
         {{QStringLiteral("X-Other"), QStringLiteral("1")}}},
        {QStringLiteral("Reply-To: a@x.example\nreply-to: b@x.example"),
         QString(),
         {{QStringLiteral("Reply-To"), QStringLiteral("a@x.example")}}},
        {QStringLiteral("Reply-To: a@x"), QString(), {}},
        {QStringLiteral("Quillon Utils v. 1.0\r\nREPLY-TO: a@x.example, b@x.example"),
         QStringLiteral("Quillon Utils v. 1.0"),
         {}},
        {QStringLiteral("REPLY-TO: Sysop <a@x.example>"), QString(), {}},
        {QStringLiteral("REPLY-TO: ask the sysop"), QString(), {}},
        {QStringLiteral("Bad Name: v\r\n: v"), QString(), {}},
        {QStringLiteral("first\r\nsecond\r\nX-Mailer: third"), QStringLiteral("first"), {}},
        {QString(), QString(), {}},
    };
    for (const auto& c : cases) {
        const AdditionalHeaders parsed = parseAdditionalHeaders(c.text);
        EXPECT_EQ(parsed.mailer, c.mailer) << c.text.toStdString();
        EXPECT_EQ(parsed.fields, c.fields) << c.text.toStdString();
    }
}

TEST(Date, EnglishNamesAndZoneOffset) {
    // The zone is given in seconds: 3600 is +0100, and -12600 is three and a half hours west,
    // written -0330. The day has two digits, "05".
    EXPECT_EQ(rfc5322Date(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), QTimeZone(3600))),
              "Thu, 05 Mar 2026 14:07:09 +0100");
    EXPECT_EQ(rfc5322Date(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0), QTimeZone(-12600))),
              "Fri, 31 Dec 1999 23:59:00 -0330");
}

// Supplies a complete message and a way to list its header names, so a test changes just the parts
// it is about.
class ComposedMessage : public ::testing::Test {
protected:
    static MessageParts parts() {
        MessageParts p;
        p.fromName = QStringLiteral("Quillon Notify");
        p.fromAddress = QStringLiteral("notify@bbs.example");
        p.toAddress = QStringLiteral("user@example.org");
        p.subject = QStringLiteral("You have mail");
        p.body = QStringLiteral("Line one\r\nLine two");
        p.additionalHeaders = QStringLiteral("Quillon Utils v. 1.0\r\nREPLY-TO: sysop@bbs.example");
        // Date and message ID are fixed here, so that the composed message can be compared octet
        // for octet.
        p.date = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), QTimeZone(0));
        p.messageIdLocalPart = QStringLiteral("1234");
        return p;
    }

    static QStringList headerNames(const QByteArray& message) {
        QStringList names;
        // Cuts at the blank line that ends the header; the 2 added keeps the line end of the last
        // field. Continuation lines begin with a blank or tab and are passed over, while repeated
        // names stay in the list and so can be noticed.
        for (const QByteArray& line : linesOf(message.left(message.indexOf("\r\n\r\n") + 2))) {
            if (!line.startsWith(' ') && !line.startsWith('\t'))
                names.append(QString::fromLatin1(line.left(line.indexOf(':'))));
        }
        return names;
    }
};

TEST_F(ComposedMessage, HeaderBlockThenBody) {
    const QByteArray message = composeMessage(parts());
    // The message ID is the given local part and the domain of the sender's address. Reply-To and
    // X-Mailer have fixed places, whatever their order in the additional lines. The body, given
    // without a final line end, gets one.
    EXPECT_EQ(message, "Date: Thu, 05 Mar 2026 14:07:09 +0000\r\n"
                       "From: \"Quillon Notify\" <notify@bbs.example>\r\n"
                       "To: user@example.org\r\n"
                       "Subject: You have mail\r\n"
                       "Message-ID: <1234@bbs.example>\r\n"
                       "Auto-Submitted: auto-generated\r\n"
                       "Reply-To: sysop@bbs.example\r\n"
                       "X-Mailer: Quillon Utils v. 1.0\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=UTF-8\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n"
                       "\r\n"
                       "Line one\r\n"
                       "Line two\r\n");
}

TEST_F(ComposedMessage, AdditionalLinesNeverRepeatOrReplaceAFixedHeader) {
    MessageParts p = parts();
    // The first line still becomes X-Mailer, while the empty REPLY-TO gives no field. The others
    // name headers that the message sets itself.
    p.additionalHeaders =
        QStringLiteral("Mailer\r\nFrom: evil@x\r\nTo: other@x\r\nSubject: other\r\nDate: never\r\n"
                       "Message-ID: <x@y>\r\nMIME-Version: 2\r\nContent-Type: text/html\r\n"
                       "Content-Transfer-Encoding: 8bit\r\nAuto-Submitted: no\r\nREPLY-TO: ");
    // Were the line break kept, "Bcc" would turn up as a name of its own in the list below.
    p.subject = QStringLiteral("Hi\r\nBcc: x@y");
    const QStringList names = headerNames(composeMessage(p));
    // The whole list is compared in order, so a header that is missing, added or repeated fails
    // alike.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Date"), QStringLiteral("From"),
                                  QStringLiteral("To"), QStringLiteral("Subject"),
                                  QStringLiteral("Message-ID"), QStringLiteral("Auto-Submitted"),
                                  QStringLiteral("X-Mailer"),
                                  QStringLiteral("MIME-Version"), QStringLiteral("Content-Type"),
                                  QStringLiteral("Content-Transfer-Encoding")}));
}

TEST_F(ComposedMessage, NoLineOverTheLimitWhateverTheInput) {
    MessageParts p = parts();
    // Name, subject and body are each far over the limit and have no blank to fold at. The body
    // also has a dot alone on a line, reached through a bare LF, and 999 characters that take nine
    // octets each when escaped.
    p.fromName = QString(1500, QChar(0x00e9));
    p.subject = QString(3000, QLatin1Char('s'));
    p.body =
        QString(5000, QLatin1Char('b')) + QStringLiteral("\n.\r\n") + QString(999, QChar(0x4e2d));
    const QByteArray data = dataTransfer(composeMessage(p));
    expectCrLfLines(data, 998);
    EXPECT_TRUE(data.endsWith("\r\n.\r\n"));
    // The end mark is 5 octets long and must be found first at the very end. If the body's dot
    // line were not doubled, the mark would appear earlier and the server would take the mail as
    // finished there.
    EXPECT_EQ(data.indexOf("\r\n.\r\n"), data.size() - 5);
}

} // namespace
