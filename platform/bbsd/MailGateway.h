#pragma once

// The BBS's internet mail gateway: delivers each pending internet message
// (OutboundMail.h) by SMTP (SmtpSend.h), on a thread of its own with its own
// connection to the BBS database, so answering clients never waits on a mail
// server. A transient failure (no connection, a 4xx reply, a refusal of the
// gateway's own setup) is tried again after a back-off that doubles; a
// refusal of the recipient or of the mail fails the message for good and
// bounces it to its poster. A mail the server took is never sent again, even
// when its state cannot be written at once.

#include "BbsStore.h"
#include "GatewayOptions.h"
#include "SmtpSend.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace quillon::bbs {

class MailGateway final {
public:
    MailGateway(QString dataDir, GatewayOptions options);
    ~MailGateway();
    MailGateway(const MailGateway&) = delete;
    MailGateway& operator=(const MailGateway&) = delete;

    void start();
    // Ends the thread: a mail in hand is given up, after a short wait for the
    // server's answer when all of it has left (GatewayOptions::stopGrace).
    void stop();
    // A message was added or an attachment written: look at once.
    void wake();

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<int, int>; // conference, id
    struct Retry {
        int attempts = 0;
        Clock::time_point due;
    };
    struct Accepted {
        qint64 atMs = 0; // since the epoch
        std::optional<int> posterId;
    };
    struct Attempt {
        int posterId = 0;
        bool forwardedCopy = false;
        qint64 atMs = 0; // since the epoch
    };

    void run();
    // Delivers what is due; the time by which to look again.
    Clock::time_point deliverDue(BbsStore& store);
    // False when the message must wait (its attachment is not written yet).
    bool isReady(const MessageRow& message) const;
    // When a message over its poster's hourly cap may go; none when it may now.
    std::optional<Clock::time_point> heldUntil(BbsStore& store, const MessageRow& message,
                                               const Delivery& delivery);
    int capOf(const Delivery& delivery) const;
    void hold(BbsStore& store, const MessageRow& message, const Delivery& delivery);
    void deliver(BbsStore& store, const MessageRow& message, const Delivery& delivery,
                 Clock::time_point& next);
    void countAttempt(BbsStore& store, const MessageRow& message, const Delivery& delivery,
                      qint64 atMs);
    // First tries not written yet (the database was busy): counted all the same.
    void writeAttempts(BbsStore& store);
    OutgoingMail mailOf(BbsStore& store, const MessageRow& message) const;
    void retryLater(BbsStore& store, const MessageRow& message, const SendResult& result,
                    const QString& what, Clock::time_point& next);
    void keepUncertain(BbsStore& store, const MessageRow& message, const SendResult& result,
                       const QString& what, Clock::time_point& next);
    void fail(BbsStore& store, const MessageRow& message, const QString& reason,
              const QString& what);
    std::chrono::milliseconds backOff(int attempts) const;
    void shortenDatabaseWaits(BbsStore& store) const;

    // Delivered states not written yet (the database was busy or failing): kept
    // in a file beside it from the moment the server took the mail until they
    // are written, so that neither a stop nor a kill sends one again.
    void writeAccepted(BbsStore& store);
    QString acceptedFile() const;
    void saveAcceptedToFile();
    void loadAcceptedFromFile();

    QString m_dataDir;
    GatewayOptions m_options;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};
    // The thread's own:
    std::map<Key, Retry> m_retries;
    std::map<Key, Accepted> m_accepted;
    std::map<Key, Attempt> m_unwrittenAttempts;
    // Delivered states written since the pending list of this pass was read.
    std::set<Key> m_writtenThisPass;
    std::set<QString> m_setupFaultsLogged;
};

} // namespace quillon::bbs
