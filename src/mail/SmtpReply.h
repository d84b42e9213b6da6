#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {

// One server reply: its three-digit code and the text of each of its lines.
struct SmtpReply {
    int code = 0;
    QList<QByteArray> lines;    // the text after "NNN-" / "NNN "
    QList<QByteArray> rawLines; // each line as received, without its line end

    bool isPositive() const { return code >= 200 && code < 400; }
    bool is(int expected) const { return code == expected; }
};

// Collects the bytes from the server and cuts them into replies. Replies may
// come in any pieces (one byte at a time, several at once) and span many lines.
class SmtpReplyReader final {
public:
    // Longest line and longest reply accepted; more is a broken server.
    static constexpr qsizetype MaxLineLength = 4096;
    static constexpr qsizetype MaxReplyLength = 65536;

    void feed(const QByteArray& bytes);

    // The next complete reply, if one has arrived.
    std::optional<SmtpReply> take();

    // The server sent something that is not a reply; nothing more is parsed.
    bool isMalformed() const { return m_malformed; }

    // Bytes received beyond the replies taken so far.
    bool hasPendingBytes() const { return !m_buffer.isEmpty(); }

    void clear();

private:
    QByteArray m_buffer;
    qsizetype m_parsed = 0; // bytes of m_buffer already in m_partial
    SmtpReply m_partial;
    bool m_malformed = false;
};

// What an EHLO reply offers.
struct SmtpCapabilities {
    bool startTls = false;
    QStringList authMechanisms; // upper case
};

SmtpCapabilities parseCapabilities(const SmtpReply& ehloReply);

// The client's half of AUTH PLAIN and AUTH LOGIN, base64 as sent.
namespace SmtpAuth {
QByteArray plainResponse(const QString& user, const QString& password);
QByteArray loginText(const QString& text);
} // namespace SmtpAuth

// A server text made safe to show: controls (escape sequences included) become
// "?", bytes that are not UTF-8 the replacement character.
QString displayableServerText(const QByteArray& line);

} // namespace quillon
