#pragma once

// One internet mail through one SMTP session, by libcurl.

#include "GatewayOptions.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

namespace quillon::bbs {

// The mail as it goes out, built from a message of the BBS.
struct OutgoingMail {
    QString senderName; // the name the mail shows, with its real poster when another
    QString replyTo;    // a mailbox offered for replies, or none
    QString recipient;
    QString subject;
    QString text;
    QString attachmentName;
    std::optional<QByteArray> attachment;
    QString messageId; // without brackets
};

struct SendResult {
    // Transient: tried again later. Setup: the gateway's own configuration or
    // its standing with the server is at fault, not the message; tried again
    // too. Permanent: the server refused the recipient or the mail itself.
    // Uncertain: the whole mail had left but its answer never came (a stop,
    // a time-out, a dropped connection): the server may have it, so it goes
    // once more under the same Message-ID, which lets the receiver drop it.
    enum class Outcome { Delivered, Transient, Setup, Permanent, Uncertain };
    Outcome outcome = Outcome::Transient;
    QString reason;
};

// One mail through one SMTP session. `cancel` set ends it at once (a transient
// failure) while the mail has not all left; once it has, the server's answer
// is awaited for `options.stopGrace` more, so that a mail the server took is
// recorded as taken, and then the session is given up (uncertain).
SendResult sendMail(const GatewayOptions& options, const OutgoingMail& mail,
                    const std::atomic<bool>* cancel = nullptr);

// The header value for text that may hold more than ASCII: the text itself when
// it is printable ASCII, else RFC 2047 encoded words (UTF-8, base64). Control
// characters become blanks, so a value can never end the header early.
QByteArray headerText(const QString& text);

} // namespace quillon::bbs
