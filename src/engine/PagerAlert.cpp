#include "PagerAlert.h"

#include "LineEnds.h"

#include "EngineContext.h"
#include "MailReport.h"
#include "MessageParsing.h"

#include "RecordText.h"

#include "LineText.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"

namespace quillon {

QString pagerAlertBody(const QString& senderField, const QString& parsedText) {
    return QStringLiteral("From: ") + senderField + common::CrLf + common::CrLf + parsedText;
}

PagerAlertSender::PagerAlertSender(EngineContext& context, MessageParsing& messageParsing)
    : m_context(context), m_messageParsing(messageParsing) {}

bool PagerAlertSender::PagerAlert(const MessageKey& message) {
    WildcatLibrary& library = m_context.library;
    const SettingsStore& settings = m_context.settings;

    if (Settings::setupValue(settings, Settings::Key::PgEmail) == QLatin1String("0"))
        return false;
    m_context.letEventsRun();

    MessageHeader header{};
    if (library.vbGetMessageById(message.conference, message.id, header) == 0)
        return false;
    const std::optional<QString> text =
        library.vbGetText(ServerFileName::messageText(header.conference, header.messageId));
    if (!text)
        throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found"));
    const QString parsedText = m_messageParsing.ParseMessage(*text);

    OutgoingMail mail;
    mail.recipient = Settings::setupValue(settings, Settings::Key::PgEmail);
    mail.sender = Settings::setupValue(settings, Settings::Key::BBSName);
    mail.subject = QStringLiteral("Priority!");
    mail.body = pagerAlertBody(
        RecordText::read(header.sender.userName).replace(QChar(0), QLatin1Char(' ')), parsedText);
    mail.headerFlag = false;

    const MailOutcome outcome = sendMail(
        m_context, mail, {DeliveryKind::PagerAlert, {}, {{header.conference, header.messageId}}});
    if (outcome.sent()) {
        library.vbMarkMessageRead(header);
        m_context.window.addStatus(StatusText::priorityMessageSent());
    } else if (outcome.refusedForGood()) {
        library.vbMarkMessageRead(header);
        m_context.window.addStatus(StatusText::priorityMessageRefused(outcome.replyCode));
    }
    return true;
}

int PagerAlertSender::alertsPerScan() {
    constexpr int Fewest = 1;
    constexpr int Most = 100;
    const QString text = Settings::setupValue(m_context.settings, Settings::Key::PagerMaxPerScan);
    bool ok = false;
    const int limit = text.trimmed().toInt(&ok);
    if (ok && limit >= Fewest && limit <= Most)
        return limit;
    const int fallback =
        Settings::defaultOf(*Settings::findInCatalogue(QString(Settings::Setup),
                                                       QString(Settings::Key::PagerMaxPerScan)))
            .toInt();
    m_context.errorLog.append(QStringLiteral("- ") + currentTimestampText() +
                              QStringLiteral(" SETUP: Setup/PagerMaxPerScan \"") +
                              safeLineText(text) +
                              QStringLiteral("\" is no number from %1 to %2; %3 alerts per scan")
                                  .arg(Fewest)
                                  .arg(Most)
                                  .arg(fallback));
    return fallback;
}

} // namespace quillon
