#pragma once

// The BBS's internet mail gateway: delivers each pending internet message
// (OutboundMail.h) by SMTP through libcurl, on a thread of its own with its own
// connection to the BBS database, so answering clients never waits on a mail
// server. A transient failure (no connection, a 4xx reply) is tried again
// after a back-off that doubles; a permanent one (a 5xx reply) fails the
// message for good.

#include "BbsStore.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

class QCommandLineParser;

namespace quillon::bbs {

struct GatewayOptions {
    enum class Security { None, StartTls, Tls };

    QString host;
    quint16 port = 25;
    Security security = Security::None;
    QString user; // none: no AUTH
    QString password;
    QString from;   // envelope sender and the address of the From header
    QString caFile; // none: the system's certificate authorities
    std::chrono::milliseconds firstRetry{5000};
    std::chrono::milliseconds longestRetry{10 * 60 * 1000};
    // bbsctl posts from another process, which cannot wake the gateway.
    std::chrono::milliseconds poll{2000};
    // How long a message that names an attachment waits for it to be written.
    std::chrono::milliseconds attachmentWait{30000};
    std::chrono::seconds connectTimeout{30};
    std::chrono::seconds transferTimeout{300};
};

// The mail as it goes out, built from a message of the BBS.
struct OutgoingMail {
    QString senderName;
    QString recipient;
    QString subject;
    QString text;
    QString attachmentName;
    std::optional<QByteArray> attachment;
    QString messageId; // without brackets
};

struct SendResult {
    enum class Outcome { Delivered, Transient, Permanent };
    Outcome outcome = Outcome::Transient;
    QString reason;
};

// One mail through one SMTP session; `cancel` set ends it early (a transient failure).
SendResult sendMail(const GatewayOptions& options, const OutgoingMail& mail,
                    const std::atomic<bool>* cancel = nullptr);

// bbsd's --smtp options.
void addGatewayOptions(QCommandLineParser& parser);
// The gateway's settings when --smtp is given; none without it. Throws
// std::invalid_argument with a message for the user when they do not fit.
std::optional<GatewayOptions> gatewayOptionsFrom(const QCommandLineParser& parser);

// The header value for text that may hold more than ASCII: the text itself when
// it is printable ASCII, else RFC 2047 encoded words (UTF-8, base64). Control
// characters become blanks, so a value can never end the header early.
QByteArray headerText(const QString& text);

class MailGateway final {
public:
    MailGateway(QString dataDir, GatewayOptions options);
    ~MailGateway();
    MailGateway(const MailGateway&) = delete;
    MailGateway& operator=(const MailGateway&) = delete;

    void start();
    // Ends the thread after the mail in hand, if any.
    void stop();
    // A message was added or an attachment written: look at once.
    void wake();

private:
    struct Retry {
        int attempts = 0;
        std::chrono::steady_clock::time_point due;
    };
    using Clock = std::chrono::steady_clock;

    void run();
    // Delivers what is due; the time by which to look again.
    Clock::time_point deliverDue(BbsStore& store);
    // False when the message must wait (its attachment is not written yet).
    bool isReady(const MessageRow& message) const;
    void deliver(BbsStore& store, const MessageRow& message, Clock::time_point& next);
    std::chrono::milliseconds backOff(int attempts) const;

    QString m_dataDir;
    GatewayOptions m_options;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};
    std::map<std::pair<int, int>, Retry> m_retries; // the thread's own
};

} // namespace quillon::bbs
