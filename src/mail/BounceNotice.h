#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a mail that came back to the bounce address says about a mail of ours.
// The mail is outside input: it is parsed with GMime, and nothing in it is
// trusted beyond the texts taken out of it (cleaned and cut to length).
namespace quillon::BounceNotice {

enum class Kind {
    Other,     // not a bounce: a person's answer, spam, anything else
    Failure,   // the mail could not be delivered
    Delay,     // the receiving side is still trying
    AutoReply, // a responder answered despite Auto-Submitted
};

struct Notice {
    Kind kind = Kind::Other;
    // The addresses it was delivered to (Delivered-To, X-Original-To,
    // Envelope-To, then To), where the return address and its token are.
    QStringList deliveredTo;
    QString finalRecipient;
    QString status;     // "5.1.1"
    QString diagnostic; // the remote server's words
    QString subject;
};

// A delivery status notification (RFC 3464 multipart/report) or a bounce in
// plain words from a mailer daemon; else an automatic reply; else Other.
Notice read(const QByteArray& message);

// Whether a status is permanent (5.x.x).
bool isHard(const QString& status);

} // namespace quillon::BounceNotice
