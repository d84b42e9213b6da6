#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace quillon {

// The dispatch identifiers of the SMTP client component. The mail sender drives
// the component only through these, so any component that answers them can
// take the place of ours.
namespace SmtpDispId {
// Properties, written only.
inline constexpr int HostName = 3;           // text
inline constexpr int HostAddress = 4;        // text, an IP address or "0"
inline constexpr int Port = 2;               // integer
inline constexpr int Recipient = 7;          // text, an address
inline constexpr int Sender = 5;             // text, usually a display name
inline constexpr int Subject = 10;           // text
inline constexpr int MessageText = 9;        // text, lines separated by CR LF
inline constexpr int AdditionalHeaders = 22; // text, lines separated by CR LF
// Relay extras that real mail servers need today.
inline constexpr int SenderAddress = 100; // text: the From address and envelope sender
inline constexpr int Security = 101;      // text: "none", "starttls" or "tls"
inline constexpr int AuthUser = 102;      // text, empty for no authentication
inline constexpr int AuthPassword = 103;  // text
// A mail tried again must be the same mail, so a receiver can drop a second copy.
inline constexpr int MessageId = 104; // text: the Message-ID's local part; empty: a new one
inline constexpr int MailDate = 105;  // text: the Date, ISO 8601 with offset; empty: now
// Where bounces go when not to the From address (a return address per mail).
inline constexpr int ReturnPath = 106; // text: the envelope sender; empty: SenderAddress

// Methods, without arguments.
inline constexpr int ConnectToSMTPServer = 28; // success: 1 or more
inline constexpr int HELO = 25;                // success: 0
inline constexpr int MAIL = 23;                // success: 0
inline constexpr int RCPT = 24;                // success: 0
inline constexpr int DATA = 27;                // success: 0
inline constexpr int Close = 29;               // result ignored
} // namespace SmtpDispId

// The automation surface of an SMTP client component: property writes and
// method calls by dispatch identifier, and the two events.
//
// An identifier the component does not know, or a value of the wrong type,
// raises AppError (ErrorNumber::ObjectDoesNotSupport / TypeMismatch), the way
// a late-bound call fails.
class SmtpComponent : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void PutProperty(int dispId, const QVariant& value) = 0;
    virtual int Invoke(int dispId) = 0;

    // Ends the mail in progress early, as a transient failure. Once its text
    // is on its way the server gets a short grace for its answer, so that a
    // mail it takes at once is known to be taken; after that the mail is given
    // up as well. Without a mail in progress it does nothing; components that
    // cannot cut a mail short ignore it.
    virtual void abandonMail() {}

    // Whether the mail in progress (or the one just ended, until the closing
    // call) had its whole text handed to the server.
    virtual bool mailTextLeft() const { return false; }
    // Whether abandonMail() cut the mail in progress short.
    virtual bool mailAbandoned() const { return false; }

Q_SIGNALS:
    // A text received from the server.
    void PacketReceived(const QString& text);
    // A socket failure, as the Windows Sockets error number less 10000.
    void WSAError(qint16 code);
    // An explanation of the component's own: why a step failed where the
    // server said nothing (TLS, settings, an address). Components without
    // such texts never raise it.
    void Notice(const QString& text);
};

} // namespace quillon
