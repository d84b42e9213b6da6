#include "Notification.h"

#include "LineEnds.h"

#include "EngineContext.h"
#include "MailReport.h"
#include "SentIndex.h"
#include "core/Blanks.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "store/SubscriberRecord.h"

#include <QFile>

namespace quillon {
namespace {

using common::CrLf;

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(ErrorNumber::FileNotFound,
                       QStringLiteral("File not found: %1").arg(file.fileName()));
    }
    return file.readAll();
}

// Appends the record in one write, so that a failure leaves no half record.
void appendRecord(const QString& path, const QString& record) {
    QFile file(path);
    const QByteArray bytes = record.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        throw AppError(ErrorNumber::FileAccessError,
                       QStringLiteral("Path/File access error: %1").arg(path));
    }
}

} // namespace

Notification::Notification(EngineContext& context) : m_context(context) {}

Notification::~Notification() = default;

SentIndex& Notification::sentIndex() {
    if (!m_sentIndex)
        m_sentIndex = std::make_unique<SentIndex>(
            m_context.appFile(QString::fromLatin1(SentIndex::FileName)));
    return *m_sentIndex;
}

void Notification::announcedLater(const QString& subscriber,
                                  const std::vector<DeliveryMessage>& messages, bool sent) {
    std::vector<MessageKey> keys;
    keys.reserve(messages.size());
    for (const DeliveryMessage& message : messages)
        keys.push_back({message.conference, message.id});
    sentIndex().record(subscriber, keys);
    if (sent)
        m_context.settings.IncrementStat(QString(Settings::Key::Personal));
}

QString Notification::refusedText(int code, const QString& name) {
    return QStringLiteral("- Notification refused (%1), not retried: %2 -")
        .arg(QString::number(code), name);
}

QString Notification::body(int count, const QString& conferences, const QString& messageText) {
    return QStringLiteral("Number of Messages:") + QLatin1Char(' ') + QString::number(count) +
           CrLf + CrLf + QStringLiteral("In Conference(s):") + CrLf + conferences + CrLf + CrLf +
           messageText;
}

QString Notification::messageTextFrom(const QByteArray& fileBytes) {
    QString text = QStringLiteral(" ");
    QStringList lines = QString::fromUtf8(fileBytes).split(QLatin1Char('\n'));
    // The line end of the last line closes it; it opens no further line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        text = trimBlanks(text) + line + CrLf;
    }
    return text;
}

void Notification::SendMessage(const SubscriberRecord& subscriber) {
    EngineContext& ctx = m_context;
    const ScanState& state = ctx.state;
    const QString& name = subscriber.name();
    const DeliveryAbout about{DeliveryKind::Notification, subscriber.shownName(),
                              deliveryMessages(state.NewMailKeys), subscriber.password()};
    if (!Settings::isOn(ctx.settings, Settings::Key::MailNotify)) {
        recordDelivery(ctx, about, subscriber.email(), DeliveryOutcome::SkippedMailNotifyOff,
                       QStringLiteral("MailNotify is off"));
        return;
    }

    if (sentIndex().unannounced(name, state.NewMailKeys).empty()) {
        ctx.window.addStatus(StatusText::alreadyNotified());
        recordDelivery(ctx, about, subscriber.email(), DeliveryOutcome::AlreadyNotified,
                       StatusText::alreadyNotified());
        return;
    }

    OutgoingMail mail;
    mail.recipient = subscriber.email();
    mail.sender = Settings::setupValue(ctx.settings, Settings::Key::From);
    mail.subject = Settings::setupValue(ctx.settings, Settings::Key::Subject);
    mail.body = body(state.NewMessageCount, state.NewMailConferences,
                     messageTextFrom(readWhole(ctx.appFile(QStringLiteral("message.txt")))));
    mail.headerFlag = true;

    const MailOutcome outcome = sendMail(ctx, mail, about);
    if (!outcome.sent() && !outcome.refusedForGood())
        return; // not delivered: the next scan tries again

    // Taken or refused for good: recorded in the index first, which the
    // duplicate check reads, so that a "sent.lst" that cannot be written costs
    // no repeat.
    sentIndex().record(name, state.NewMailKeys);
    try {
        appendRecord(ctx.appFile(QStringLiteral("sent.lst")),
                     name + QLatin1Char(',') + state.NewMailConferences + QLatin1Char(':') +
                         state.NewMailIds + CrLf);
    } catch (const AppError& error) {
        const QString timestamp = currentTimestampText();
        ctx.window.addStatus(StatusText::errorRecordingNotificationAt(timestamp));
        ctx.errorLog.append(ErrorRecord::recordingNotificationError(timestamp, name, error.number(),
                                                                    error.description()));
    }
    if (outcome.sent())
        ctx.settings.IncrementStat(QString(Settings::Key::Personal));
    if (outcome.refusedForGood()) {
        const QString line = refusedText(outcome.replyCode, subscriber.shownName());
        ctx.window.addStatus(line);
        ctx.errorLog.append(line + QLatin1Char(' ') + currentTimestampText());
    }
}

} // namespace quillon
