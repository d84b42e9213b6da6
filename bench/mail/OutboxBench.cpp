// What the outbox costs a mail: each mail of the engine is written whole to
// outbox.db before its first try and removed once the server took it. Times
// that write and removal (with the file synced, as the engine does it) beside
// the send itself through MailSender to a local aiosmtpd sink, in rounds that
// take turns, so a machine that gets busier part-way slows both alike; then
// beside a scan's time per subscriber, as `bench_engine_scan p1` reports it in
// the same run (each subscriber of that scan is sent one notification).
//
//   outbox_bench [MAILS]      (default 300)

#include "BenchSupport.h"
#include "SmtpSink.h"

#include "core/SettingsStore.h"
#include "engine/MailReport.h"
#include "mail/MailSender.h"
#include "mail/SmtpClient.h"
#include "store/Outbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <optional>

using namespace quillon;
using namespace quillon::bench;

namespace {

OutgoingMail notification(int number) {
    // The count wraps at 50, so its length stays at one or two digits and the bodies are nearly
    // equal in size.
    QString body =
        QStringLiteral("Number of Messages: %1\r\n\r\nIn Conference(s):\r\n").arg(number % 50);
    for (int conference = 0; conference < 12; ++conference)
        body += QStringLiteral("Conference %1\r\n").arg(conference);
    body += QStringLiteral("\r\nLog in to read them.\r\n");
    // Message id and date are fixed here, so that kept() stores the same values the mail is sent
    // with.
    return {QStringLiteral("subscriber%1@example.org").arg(number),
            QStringLiteral("Quillon Notify"),
            QStringLiteral("You have Mail waiting!"),
            body,
            true,
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QDateTime::currentDateTime()};
}

// Builds the outbox row for one mail, with its full body, since the size of what is written is
// part of the cost.
OutboxMail kept(const OutgoingMail& mail, int number) {
    OutboxMail entry;
    entry.kind = DeliveryKind::Notification;
    entry.subscriber = QStringLiteral("Subscriber Number %1").arg(number);
    // Two conferences with one message each: number 5 gives {0,105} and {4,7}.
    entry.messages = {{0, 100 + number}, {4, 7}};
    entry.recipient = mail.recipient;
    entry.sender = mail.sender;
    entry.subject = mail.subject;
    entry.body = mail.body;
    entry.headerFlag = mail.headerFlag;
    entry.messageId = mail.messageId;
    entry.date = mail.date;
    // The first try is due at the mail's own date, that is, at once.
    entry.nextTry = mail.date;
    return entry;
}

// What bench_engine_scan prints as the engine's time per subscriber.
std::optional<double> scanMsPerSubscriber() {
    // The scan runs as a separate program. It inherits this one's environment.
    QProcess scan;
    scan.start(built(QStringLiteral("bench_engine_scan")),
               {QStringLiteral("p1"), QStringLiteral("--subscribers"), QStringLiteral("50"),
                QStringLiteral("--conferences"), QStringLiteral("5")});
    // False on a timeout of ten minutes and also when the program could not be started; the caller
    // then leaves out the comparison.
    if (!scan.waitForFinished(600000))
        return std::nullopt;
    const QString out = QString::fromLocal8Bit(scan.readAllStandardOutput());
    // Reads the line p1 prints, for example "engine scan:     4.25 ms per subscriber", and
    // captures 4.25. The wording and the unit must stay in step with that line. A run that stopped
    // before printing it gives no match and so no value.
    const auto match =
        QRegularExpression(QStringLiteral("engine scan:\\s+([0-9.]+) ms per subscriber"))
            .match(out);
    return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int mails = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 300;
    if (mails <= 0) {
        std::fprintf(stderr, "usage: outbox_bench [MAILS]\n");
        return 2;
    }
    QTemporaryDir home;
    QTemporaryDir config;
    // Set before the settings store and the outbox are made, so that both belong to this run
    // alone.
    qputenv("QUILLON_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    const test::SmtpSink sink;
    if (!sink.isRunning()) {
        std::fprintf(stderr, "outbox_bench: the sink did not start: %s\n",
                     sink.startupProblem().toLocal8Bit().constData());
        return 1;
    }
    SettingsStore store(nullptr);
    const QString setup = QStringLiteral("Setup");
    store.WriteSetting(setup, QStringLiteral("MailHost"), QStringLiteral("127.0.0.1"));
    // Known only once the sink is running.
    store.WriteSetting(setup, QStringLiteral("MailPort"), QString::number(sink.port()));
    store.WriteSetting(setup, QStringLiteral("MailFromAddress"),
                       QStringLiteral("notify@bbs.example"));
    QuietMainWindow window;
    SmtpClient component;
    connectMailEvents(component, window);
    // A real file in the temporary folder, not a database in memory, as syncing it is the cost to
    // be measured.
    Outbox outbox(QDir(home.path()).filePath(QStringLiteral("outbox.db")), Outbox::Mode::Write);

    constexpr int Rounds = 3;
    int sent = 0;
    double outboxSeconds = 0;
    double sendSeconds = 0;
    for (int round = 0; round < Rounds; ++round) {
        // The rounds cover all mails without a gap, also when the number is not a multiple of
        // three: 100 splits at 33 and 66.
        const int first = mails * round / Rounds;
        const int last = mails * (round + 1) / Rounds;
        std::vector<OutgoingMail> batch;
        // The batch is built before the clock starts, so making ids and texts counts neither for
        // the outbox nor for the send.
        for (int i = first; i < last; ++i)
            batch.push_back(notification(i));
        QElapsedTimer timer;
        timer.start();
        for (int i = first; i < last; ++i) {
            // `i - first` turns the overall mail number into a place in this round's batch.
            // Copying the mail into its entry is inside the timed stretch.
            OutboxMail entry = kept(batch[size_t(i - first)], i);
            // remove() takes the id the entry has after add(), so the order is fixed. Each mail is
            // gone before the next is written, and the outbox does not grow during the
            // measurement.
            outbox.add(entry);
            outbox.remove(entry.id);
        }
        outboxSeconds += double(timer.nsecsElapsed()) / 1e9;
        // The same mails are now sent, with the clock set back to zero, so both figures of a round
        // rest on equal work.
        timer.restart();
        for (const OutgoingMail& mail : batch)
            sent += MailSender(component, MailSettings::read(store), mail,
                               reportingTo(window, [&window] { window.processEvents(); }))
                            .sent()
                        ? 1
                        : 0;
        sendSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    // Seconds for all mails to milliseconds for one: 0.6 s for 300 mails is 2 ms.
    const double outboxMs = 1000.0 * outboxSeconds / mails;
    const double sendMs = 1000.0 * sendSeconds / mails;
    std::printf("mails: %d, sent: %d\n", mails, sent);
    std::printf("  outbox write + removal: %.3f ms/mail\n", outboxMs);
    std::printf("  the send itself (local sink, one connection per mail): %.3f ms/mail\n", sendMs);
    std::printf("  outbox / send: %.1f%% (a real relay is slower than this sink)\n",
                100.0 * outboxMs / sendMs);
    // Started only after all rounds, so that the scan does not compete with them for the machine.
    if (const std::optional<double> scanMs = scanMsPerSubscriber()) {
        std::printf("  a scan's time per subscriber (bench_engine_scan p1): %.2f ms\n", *scanMs);
        // An outbox cost of 0.05 ms beside a scan of 5 ms per subscriber is 1%.
        std::printf("  outbox / scan: %.2f%% (goal: under 2%%)\n", 100.0 * outboxMs / *scanMs);
    } else {
        std::printf("  a scan's time per subscriber: bench_engine_scan did not run\n");
    }
    // A missing scan time does not count as failure; only a mail that was not sent does.
    return sent == mails ? 0 : 1;
}
