#pragma once

// A live bbsd with its mail gateway, for the gateway's tests: a BBS with a
// sender, bbsd's log to wait on, bbsctl to look into the BBS, and posting
// through the client library as a user login does.

#include "BbsServer.h"
#include "SmtpSink.h"
#include "TestEnvironment.h"
#include "WcsrvTestSupport.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace quillon::test {

inline constexpr int GatewayWaitMs = 15000;

inline QString senderAddress() {
    return QStringLiteral("gateway@bbs.test");
}

inline QStringList gatewayArguments(quint16 port) {
    return {QStringLiteral("--smtp"),          QStringLiteral("127.0.0.1:%1").arg(port),
            QStringLiteral("--smtp-retry-ms"), QStringLiteral("100"),
            QStringLiteral("--smtp-from"),     senderAddress()};
}

inline QString header(const StoredMail& mail, const QString& name) {
    const QStringList values = mail.headerValues(name);
    return values.isEmpty() ? QString() : values.first();
}

inline int count(const QString& text, const QString& what) {
    return int(text.count(what));
}

// Polls `done` until it holds or the wait is over.
inline bool waitUntil(const std::function<bool()>& done, int ms = GatewayWaitMs) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(50);
    }
    return done();
}

class MailGatewayTest : public TestEnvironment {
protected:
    // A BBS with a sender, served by a bbsd that takes `arguments` besides its own.
    void startBbs(const QStringList& arguments) {
        BbsServer::Options options;
        options.extraArguments = arguments;
        m_bbs.emplace(options);
        ASSERT_TRUE(m_bbs->start()) << m_bbs->error().toStdString();
        ASSERT_GT(m_bbs->addUser(QStringLiteral("Alice Smith"), QStringLiteral("ALICEPW")), 0);
    }

    int postTo(const QString& address, const QString& subject = QStringLiteral("Hello")) {
        BbsServer::Post post;
        post.from = QStringLiteral("Alice Smith");
        post.to = address;
        post.subject = subject;
        return m_bbs->post(post);
    }

    // Posts as the user login `login` does through the client library, under
    // the sender name `senderName`; the new message's id, or -1. Forwarding
    // gives the addressee entry of the original (`addresseeId`).
    int postAsUser(const char* login, const char* password, const QString& senderName,
                   const QString& to, const QString& subject, const char* text = "text\r\n",
                   int conference = 0, int addresseeId = 0) {
        if (!openUserConnection())
            return -1;
        int id = -1;
        if (logInAs(login, password)) {
            MessageHeader header{};
            header.conference = conference;
            RecordText::fill(header.sender.userName, senderName);
            RecordText::fill(header.addressee.userName, to);
            header.addressee.userId = addresseeId;
            RecordText::fill(header.subject, subject);
            if (vbAddMessage(&header, text))
                id = header.messageId;
            LogoutUser();
        }
        WildcatServerDeleteContext();
        return id;
    }

    // The message's delivery state as bbsctl lists it.
    QString stateOf(int id) {
        for (const BbsServer::Listed& m : m_bbs->messages(0)) {
            if (m.id == id)
                return m.delivery;
        }
        return QStringLiteral("<no message %1>").arg(id);
    }
    // Waits on bbsd's log, which costs less than asking bbsctl again and again.
    bool waitForLog(const std::function<bool(const QString&)>& done) {
        return waitUntil([&] { return done(m_bbs->log()); });
    }
    bool waitForLog(const QString& text, int times = 1) {
        return waitForLog([&](const QString& log) { return count(log, text) >= times; });
    }
    // The state once the gateway has delivered or failed the message.
    QString waitUntilDone(int id) {
        const QString line = QStringLiteral("message 0/%1 to ").arg(id);
        waitForLog([&](const QString& log) {
            for (const QStringView l : QStringView(log).split(u'\n')) {
                if (l.contains(line) && (l.endsWith(u": delivered") || l.contains(u": failed: ")))
                    return true;
            }
            return false;
        });
        return stateOf(id);
    }

    // Posts one more internet mail and waits until it is out. The gateway
    // goes over pending mail in order, so the pass that sent this one went
    // over every earlier message: whatever it would send again, it has.
    bool sendOneMoreBehind() {
        const int id = postTo(BehindAddress, QStringLiteral("behind"));
        return id > 0 && waitUntilDone(id) == QLatin1String("delivered");
    }
    // The mails besides those sendOneMoreBehind() sent.
    static int countBesidesBehind(const QList<StoredMail>& mails) {
        return int(std::count_if(mails.begin(), mails.end(), [](const StoredMail& mail) {
            return !mail.recipients.contains(BehindAddress);
        }));
    }
    static inline const QString BehindAddress = QStringLiteral("behind@example.test");

    std::optional<BbsServer> m_bbs;
};

} // namespace quillon::test
