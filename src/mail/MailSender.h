#pragma once

#include "MailOutcome.h"
#include "MailSettings.h"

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

// The additional header text: the mailer line, CR LF, "REPLY-TO: " + address.
QString additionalHeaderText(const QString& adminEmail);

// The address the mail comes from (From and envelope sender): `mailFromAddress`
// when set, else `sender` when it is an address, else `adminEmail` when set,
// else "quillon@" + `machineName` when that is fully qualified, else empty (the
// component then refuses MAIL and says why).
QString senderAddressFor(const QString& sender, const QString& mailFromAddress,
                         const QString& adminEmail, const QString& machineName);

} // namespace quillon
