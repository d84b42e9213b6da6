/*
 * Turns one message into a mail to the address in PgEmail. The key is resolved to a header, the
 * header to the message's text file, and the parsed text becomes the mail body. The outcome of the
 * sending then decides whether the message is marked read. Marking comes last, so an early return
 * or an exception leaves the message unmarked.
 */
#include "PagerAlert.h"

#include "LineEnds.h"

#include "EngineContext.h"
#include "MailReport.h"
#include "MessageParsing.h"

#include "RecordText.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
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

    // A setting of "0" switches the alert off before events run or the library is asked.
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
    // Zero characters in the name field become blanks one for one, so the width stays: "JOE" and
    // two zeros give "JOE" and two blanks.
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
    } else if (outcome.keptForRetry) {
        // The outbox sends it later; read again, it would be alerted twice.
        library.vbMarkMessageRead(header);
    }
    // Tried is what counts, not delivered: a failed mail also gives true, while a switched-off
    // alert or a header that is not found gives false.
    return true;
}

int PagerAlertSender::alertsPerScan() {
    return int(Settings::integer(m_context.settings, Settings::Key::PagerMaxPerScan));
}

} // namespace quillon
