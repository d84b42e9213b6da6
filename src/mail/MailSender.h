#pragma once

#include "MailOutcome.h"
#include "MailSettings.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace quillon {

class SmtpComponent;

// One mail as a caller composes it.
struct OutgoingMail {
    QString recipient;
    QString sender; // the From field's text, often only a display name
    QString subject;
    QString body;            // lines separated by CR LF
    bool headerFlag = false; // write the additional header text
    // Kept from the first try, so a retry is the same mail; empty: made anew.
    QString messageId = {};
    QDateTime date = {};
    // The envelope sender, where bounces go; empty: the From address.
    QString returnPath = {};
};

// What the caller does while its mail is under way; either may be empty.
struct MailProgress {
    // Runs after each method call of the component.
    std::function<void()> letEventsRun;
    // Hears the outcome the moment it is known, before the closing call, so
    // that its report stands before anything the closing brings.
    std::function<void(const MailOutcome&)> decided;
};

// Sends one mail through the component with `settings` and says how it ended;
// the closing call follows every outcome. Nothing is shown here: the caller
// reports the outcome. Errors the component raises as AppError pass through.
MailOutcome MailSender(SmtpComponent& component, const MailSettings& settings,
                       const OutgoingMail& mail, const MailProgress& progress = {});

// Whether a refusal names the operator's own setup (the client, its login or
// its sender) rather than this mail or its recipient: any 5xx before RCPT, 530
// and 535, and at RCPT the enhanced codes 5.7.x of relaying and authentication
// (RFC 3463), or their usual texts when the server gives no enhanced code.
bool isSetupRefusal(MailOutcome::Step step, int replyCode, const QString& replyLine);

// The enhanced status code of a reply line ("5.7.1" of "554 5.7.1 Relay
// access denied"), or empty.
QString enhancedStatusCode(const QString& replyLine);

// The additional header text: the mailer line, CR LF, "REPLY-TO: " + address.
QString additionalHeaderText(const QString& adminEmail);

// The address the mail comes from (From and envelope sender): `mailFromAddress`
// when set, else `sender` when it is an address, else `adminEmail` when set,
// else "quillon@" + `machineName` when that is fully qualified, else empty (the
// component then refuses MAIL and says why).
QString senderAddressFor(const QString& sender, const QString& mailFromAddress,
                         const QString& adminEmail, const QString& machineName);

} // namespace quillon
