// `notify --outbox`: the real program listing an outbox the outbox class
// wrote, and making every waiting mail due.

#include "TestEnvironment.h"

#include "store/Outbox.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace quillon::test {
namespace {

// Runs the built notify program with --outbox as a child process and compares what it prints with
// an outbox file prepared by the test. The mails are made by welcome() and stored through the
// Outbox class, whose object is gone before the program opens the same file. One test goes from an
// empty outbox to a filled one, to a retry of everything, to a wrong option, each step building on
// the one before. The other puts plain text where the outbox belongs and checks that its bytes
// stay the same.
struct Ended {
    int code = -1;
    QString out;
    QString err;
};

class OutboxCommandTest : public TestEnvironment {
protected:
    Ended notify(const QStringList& arguments) {
        QProcess process;
        process.start(builtFile(u"notify"_s), QStringList{u"--outbox"_s} + arguments);
        if (!process.waitForFinished(60000))
            process.kill();
        // A crashed program has no exit code of its own, so it gets -1, which no test expects.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    static OutboxMail welcome(const QString& recipient, const QDateTime& nextTry) {
        OutboxMail mail;
        mail.kind = DeliveryKind::Welcome;
        mail.subscriber = u"Ann Smith"_s;
        mail.recipient = recipient;
        mail.subject = u"Subscription Sucessfull!"_s;
        // 3 hours and 300 seconds ago is listed as "age 3h 05m"; the seconds until the program
        // runs do not reach the next minute.
        mail.date = QDateTime::currentDateTime().addSecs(-3 * 3600 - 300);
        mail.nextTry = nextTry;
        return mail;
    }
};

TEST_F(OutboxCommandTest, ListsWhatWaitsAndMakesItDue) {
    const Ended empty = notify({});
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, u"No mail waits in the outbox.\n"_s);

    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    {
        Outbox outbox(outboxPath(), Outbox::Mode::Write);
        OutboxMail first = welcome(u"ann@example.org"_s, later);
        // The add comes first, because recordTry() names the mail by its id.
        outbox.add(first);
        outbox.recordTry(first.id, u"Connection refused (relay smtp.example.org:587)"_s, later,
                         false);
        // A control character in a stored address is shown, not obeyed.
        OutboxMail second = welcome(u"bob\x1b[2J@example.org"_s, later);
        outbox.add(second);
    }
    const Ended listed = notify({});
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.startsWith(u"2 mail(s) wait in the outbox:\n"_s))
        << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(u"welcome  ann@example.org  age 3h 05m  tries 1  next "_s +
                                    later.toString(u"yyyy-MM-dd HH:mm"_s) +
                                    u"  Connection refused (relay smtp.example.org:587)\n"_s))
        << listed.out.toStdString();
    // The escape character that would begin a terminal's clear-screen sequence is shown as "?",
    // and the rest of the sequence stays as harmless text.
    EXPECT_TRUE(listed.out.contains(u"bob?[2J@example.org"_s)) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(u"not tried yet"_s));

    // Both next tries lie an hour ahead, so the two "next now" entries below can come only from
    // this command.
    const Ended due = notify({u"--retry-now"_s});
    EXPECT_EQ(due.code, 0) << due.err.toStdString();
    EXPECT_TRUE(due.out.startsWith(u"2 mail(s) are due now"_s)) << due.out.toStdString();
    EXPECT_EQ(Outbox(outboxPath(), Outbox::Mode::Read).waiting(QDateTime::currentDateTime()).size(),
              2u);
    EXPECT_EQ(notify({}).out.count(u"  next now  "_s), 2);

    // An option it does not know gives status 2, and the message names the one that exists.
    const Ended wrong = notify({u"--retry-later"_s});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_TRUE(wrong.err.contains(u"--retry-now"_s)) << wrong.err.toStdString();
}

// A file that is not the outbox is said so, and left as it is.
TEST_F(OutboxCommandTest, AnUnreadableOutboxIsSaidAndLeftAlone) {
    QFile file(outboxPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a database at all, but long enough to look like one's header........");
    file.close();
    const QByteArray before = [&] {
        QFile f(outboxPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Both the listing and the command that would change the outbox are tried, since either could
    // damage the file by opening it.
    for (const QStringList& arguments : {QStringList{}, QStringList{u"--retry-now"_s}}) {
        const Ended ended = notify(arguments);
        EXPECT_EQ(ended.code, 1) << ended.out.toStdString();
        EXPECT_TRUE(ended.err.startsWith(u"notify: Outbox "_s)) << ended.err.toStdString();
    }
    QFile after(outboxPath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Compared after both runs, so a change made by either one shows.
    EXPECT_EQ(after.readAll(), before);
}

} // namespace
} // namespace quillon::test
