#include "PagerAlert.h"

#include "EngineContext.h"
#include "MessageParsing.h"

#include "RecordText.h"

#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "mail/MailSender.h"
#include "mail/SmtpComponent.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"

namespace quillon {
namespace {

// Passes every call on to the component and remembers the reply code with which
// the server refused a step, which the mail sender's outcome line does not carry.
// Its own events stay unconnected: the component's reach the window as always.
class RefusalRecorder final : public SmtpComponent {
public:
    explicit RefusalRecorder(SmtpComponent& component) : m_component(component) {}

    void PutProperty(int dispId, const QVariant& value) override {
        m_component.PutProperty(dispId, value);
    }

    int Invoke(int dispId) override {
        const int result = m_component.Invoke(dispId);
        const bool isStep = dispId == SmtpDispId::HELO || dispId == SmtpDispId::MAIL ||
                            dispId == SmtpDispId::RCPT || dispId == SmtpDispId::DATA;
        if (isStep && result != 0 && m_refusal == 0)
            m_refusal = result;
        return result;
    }

    // The server's reply code of the first refused step; 0 when none was refused,
    // -1 when a step could not be done at all.
    int refusal() const { return m_refusal; }
    bool refusedForGood() const { return m_refusal >= 500 && m_refusal <= 599; }

private:
    SmtpComponent& m_component;
    int m_refusal = 0;
};

} // namespace

QString pagerAlertBody(const QString& senderField, const QString& parsedText) {
    return QStringLiteral("From: ") + senderField + QStringLiteral("\r\n\r\n") + parsedText;
}

PagerAlertSender::PagerAlertSender(EngineContext& context, MessageParsing& messageParsing)
    : m_context(context), m_messageParsing(messageParsing) {}

void PagerAlertSender::PagerAlert() {
    ScanState& state = m_context.state;
    WildcatLibrary& library = m_context.library;
    const SettingsStore& settings = m_context.settings;
    const QString setup = QString(Settings::Setup);

    if (settings.ReadSetting(setup, QString(Settings::Key::PgEmail), QStringLiteral("0")) ==
        QLatin1String("0"))
        return;
    m_context.letEventsRun();

    MessageHeader header{};
    if (library.vbGetMessageById(state.CurrentMessageConference, state.CurrentMessageId, header) ==
        0)
        return;
    const std::optional<QString> text =
        library.vbGetText(ServerFileName::messageText(header.conference, header.messageId));
    if (!text)
        throw AppError(ErrorNumber::FileNotFound, QStringLiteral("File not found"));
    state.MessageText = *text;
    m_messageParsing.ParseMessage();

    OutgoingMail mail;
    mail.recipient =
        settings.ReadSetting(setup, QString(Settings::Key::PgEmail), QStringLiteral("0"));
    mail.sender =
        settings.ReadSetting(setup, QString(Settings::Key::BBSName), QStringLiteral("System"));
    mail.subject = QStringLiteral("Priority!");
    mail.body =
        pagerAlertBody(RecordText::read(header.sender.userName).replace(QChar(0), QLatin1Char(' ')),
                       state.MessageText);
    mail.headerFlag = false;

    RefusalRecorder component(m_context.smtp);
    if (MailSender(component, settings, m_context.window, mail)) {
        library.vbMarkMessageRead(header);
        m_context.window.addStatus(StatusText::priorityMessageSent());
    } else if (component.refusedForGood()) {
        library.vbMarkMessageRead(header);
        m_context.window.addStatus(StatusText::priorityMessageRefused(component.refusal()));
    }
}

} // namespace quillon
