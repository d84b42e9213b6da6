// Sends a few hundred mails through MailSender and our SMTP component to a
// local aiosmtpd sink, one connection per mail as the program does, and prints
// mails per second beside the reference: Python's smtplib sending the same
// notification to the same sink, one connection per mail. The two take turns
// in rounds, so a machine that gets busier part-way slows both alike. Also
// times composing and encoding one message alone.
//
//   mail_bench [MAILS]      (default 300)

#include "BenchSupport.h"
#include "SmtpSink.h"

#include "core/MainWindowInterface.h"
#include "core/SettingsStore.h"
#include "engine/MailReport.h"
#include "mail/MailFormat.h"
#include "mail/MailSender.h"
#include "mail/SmtpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace quillon;
using namespace quillon::bench;

namespace {

// A typical notification: a dozen conferences and the operator's text.
OutgoingMail notification(int number) {
    // The text depends on `number` alone, so a mail can be built again identically. The count
    // wraps at 50: number 57 announces 7 messages.
    QString body =
        QStringLiteral("You have %1 new messages waiting on the BBS:\r\n").arg(number % 50);
    for (int conference = 0; conference < 12; ++conference)
        body += QStringLiteral("  Conference %1: %2 new\r\n").arg(conference).arg(conference * 3);
    // The two letters outside ASCII make sure that encoding the body is part of the work measured.
    body += QStringLiteral("\r\nGr\u00fc\u00dfe from your sysop. Log in to read them.\r\n");
    return {QStringLiteral("subscriber%1@example.org").arg(number),
            QStringLiteral("Quillon Notify"), QStringLiteral("New mail on the BBS"), body, true};
}

void timeComposing(int rounds) {
    const OutgoingMail mail = notification(7);
    MailFormat::MessageParts parts;
    parts.fromName = mail.sender;
    parts.fromAddress = QStringLiteral("notify@bbs.example");
    parts.toAddress = mail.recipient;
    parts.subject = mail.subject;
    parts.body = mail.body;
    parts.additionalHeaders = QStringLiteral("Quillon Utils v. 1.0\r\nREPLY-TO: sysop@bbs.example");
    // Date and message id are set once, outside the loop, so reading the clock or making ids is
    // not counted as composing.
    parts.date = QDateTime::currentDateTime();
    parts.messageIdLocalPart = QStringLiteral("bench");
    // Summing the sizes uses each result and gives the average printed at the end: 18,000,000
    // octets in 20000 rounds is 900 each. `rounds` must not be 0, as it divides below.
    qsizetype octets = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        octets += MailFormat::dataTransfer(MailFormat::composeMessage(parts)).size();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("compose+encode: %d messages (%lld octets each) in %.3f s = %.0f messages/s\n",
                rounds, static_cast<long long>(octets / rounds), seconds, rounds / seconds);
}

// Seconds smtplib takes for `mails` mails, or a negative number when it failed.
double timeSmtplib(quint16 port, int mails) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUILLON_SMTPLIB_REFERENCE), QStringLiteral("localhost"),
                  QString::number(port), QString::number(mails)});
    // waitForFinished() also returns false when Python could not be started, so that case ends
    // here too. The limit is ten minutes.
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "mail_bench: smtplib failed: %s\n",
                     python.readAllStandardError().constData());
        return -1;
    }
    // The script prints its own seconds and the number of mails it sent, for example "1.25 100".
    // Its figure is used instead of timing the process, which would add the start of the
    // interpreter to the reference.
    const QList<QByteArray> words = python.readAllStandardOutput().trimmed().split(' ');
    // A different count means that the time belongs to other work and cannot be compared.
    if (words.size() != 2 || words[1].toInt() != mails)
        return -1;
    return words[0].toDouble();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 and ends in the usage message below.
    const int mails = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 300;
    if (mails <= 0) {
        std::fprintf(stderr, "usage: mail_bench [MAILS]\n");
        return 2;
    }

    // Settings and data of this run only, never the user's.
    QTemporaryDir home;
    // Both folders go into the environment before the settings store is created, and are deleted
    // when main() returns.
    QTemporaryDir config;
    qputenv("QUILLON_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    // Lives until the end of main(), as both senders use it in every round.
    const test::SmtpSink sink;
    if (!sink.isRunning()) {
        std::fprintf(stderr, "mail_bench: the sink did not start: %s\n",
                     sink.startupProblem().toLocal8Bit().constData());
        return 1;
    }
    SettingsStore store(nullptr);
    const QString setup = QStringLiteral("Setup");
    store.WriteSetting(setup, QStringLiteral("MailHost"), QStringLiteral("localhost"));
    store.WriteSetting(setup, QStringLiteral("HostAddress"), QStringLiteral("127.0.0.1"));
    // The port is the one the sink reports, so it can only be written once the sink runs.
    store.WriteSetting(setup, QStringLiteral("MailPort"), QString::number(sink.port()));
    store.WriteSetting(setup, QStringLiteral("AdminEmail"), QStringLiteral("sysop@bbs.example"));
    store.WriteSetting(setup, QStringLiteral("MailFromAddress"),
                       QStringLiteral("notify@bbs.example"));

    QuietMainWindow window;
    SmtpClient component;
    // Must come before the first mail, so that the socket errors printed at the end cover the
    // whole run.
    connectMailEvents(component, window);

    constexpr int Rounds = 3;
    int sent = 0;
    double ourSeconds = 0;
    double referenceSeconds = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Multiplying before dividing shares out the mails without losing any: 100 mails give
        // starts at 0, 33 and 66 and counts of 33, 33 and 34.
        const int first = mails * round / Rounds;
        const int count = mails * (round + 1) / Rounds - first;
        QElapsedTimer timer;
        timer.start();
        // Reading the settings and building the sender happen for each mail and are part of the
        // time. The lambda passed along lets the window handle its events.
        for (int i = first; i < first + count; ++i)
            sent += MailSender(component, MailSettings::read(store), notification(i),
                               reportingTo(window, [&window] { window.processEvents(); }))
                            .sent()
                        ? 1
                        : 0;
        ourSeconds += double(timer.nsecsElapsed()) / 1e9;
        // Python sends the same number of mails right after ours. If it fails, the run ends with
        // code 1 and no figures, as there is nothing to compare with.
        const double reference = timeSmtplib(sink.port(), count);
        if (reference < 0)
            return 1;
        referenceSeconds += reference;
    }

    std::printf("mails: %d, sent: %d, socket errors: %d\n", mails, sent, window.socketErrors);
    std::printf("to the local sink, one connection per mail:\n");
    std::printf("  MailSender:     %.3f s = %.1f mails/s (%.2f ms/mail)\n", ourSeconds,
                mails / ourSeconds, 1000.0 * ourSeconds / mails);
    std::printf("  Python smtplib: %.3f s = %.1f mails/s (%.2f ms/mail)\n", referenceSeconds,
                mails / referenceSeconds, 1000.0 * referenceSeconds / mails);
    // Rates are the inverse of times, so the ratio of rates is the reference time over ours: 2 s
    // against smtplib's 3 s gives 1.5.
    std::printf("  ratio MailSender / smtplib: %.2f (goal: at least 1.0)\n",
                referenceSeconds / ourSeconds);
    // Runs last and touches no network, so it does not disturb the rounds above.
    timeComposing(20000);
    // The exit code tells whether every mail was sent; speed has no influence on it.
    return sent == mails ? 0 : 1;
}
