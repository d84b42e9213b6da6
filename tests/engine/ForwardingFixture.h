#pragma once

// What the tests of forwarding, the pager alert and the activity scan add to
// the engine fixture: a user login of their own (the walk's part), the values
// the walk hands over, a look at attachments as the system, and a mail server
// that refuses every recipient.

#include "EngineFixture.h"

#include "server/ServerConnection.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <optional>

namespace quillon::test {

// A real mail server (aiosmtpd) that answers RCPT with `reply`.
class RefusingSmtpServer final {
    Q_DISABLE_COPY_MOVE(RefusingSmtpServer)

public:
    explicit RefusingSmtpServer(const QString& reply = QStringLiteral("550 5.1.1 No such mailbox"));
    ~RefusingSmtpServer();
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

class ForwardingTest : public EngineTest {
protected:
    void TearDown() override;

    // Logs the process's server context in as the user, as the subscriber walk
    // does; logOut() (or TearDown) ends it.
    void logIn(const QString& name, const QString& password = QStringLiteral("SECRET"));
    void logOut();

    // CurrentSubscriber of a forwarding subscriber, and the message the walk met.
    void setSubscriber(const QString& name, const QString& email, const QString& forwardAddress);
    void setCurrentMessage(int conference, int id);

    // The attachment of a message, read through the library as the system;
    // nothing when it cannot be read. Needs no login of the test's own.
    std::optional<QByteArray> attachmentBytes(int conference, int id);


    // Library function names called from now on.
    void recordCalls();
    QStringList m_calls;

private:
    std::optional<ServerConnection> m_connection;
};

} // namespace quillon::test
