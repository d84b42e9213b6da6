#pragma once

#include <QString>

namespace quillon {

class MainWindowInterface;
class SettingsStore;
class SmtpComponent;

// One mail as a caller composes it.
struct OutgoingMail {
    QString recipient;
    QString sender; // the From field's text, often only a display name
    QString subject;
    QString body;            // lines separated by CR LF
    bool headerFlag = false; // write the additional header text
};

// Sends one mail through the component and adds the outcome as one line to the
// status list; the closing call follows every outcome. Settings are read at this
// moment. Returns whether the mail was sent; callers that carry on whatever the
// outcome may ignore it. Errors the component raises as AppError pass through.
bool MailSender(SmtpComponent& component, const SettingsStore& settings,
                MainWindowInterface& window, const OutgoingMail& mail);

// The additional header text: the mailer line, CR LF, "REPLY-TO: " + address.
QString additionalHeaderText(const QString& adminEmail);

// The address the mail comes from (From and envelope sender): `mailFromAddress`
// when set, else `sender` when it is an address, else `adminEmail` when set,
// else "quillon@" + `machineName` when that is fully qualified, else empty (the
// component then refuses MAIL and says why).
QString senderAddressFor(const QString& sender, const QString& mailFromAddress,
                         const QString& adminEmail, const QString& machineName);

// The component's events: the mailer line shows the text; a socket failure
// becomes a status line "WinSock error " + code + ", " + name + ": " + description.
void CISMTP1_PacketReceived(MainWindowInterface& window, const QString& text);
void CISMTP1_WSAError(MainWindowInterface& window, qint16 code);
// The component's own explanation of a failure: a status line, and the mailer line.
void CISMTP1_Notice(MainWindowInterface& window, const QString& text);

// Routes the component's events to the two handlers for as long as the
// component lives; the window must outlive it.
void connectMailEvents(SmtpComponent& component, MainWindowInterface& window);

} // namespace quillon
