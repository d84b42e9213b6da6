#pragma once

// What the tests of forwarding, the pager alert and the activity scan add to
// the engine fixture: a user login of their own (the walk's part), the values
// the walk hands over and a look at attachments as the system.

#include "EngineFixture.h"

#include "engine/ScanState.h"
#include "server/ServerConnection.h"
#include "store/SubscriberRecord.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillon::test {

class ForwardingTest : public EngineTest {
protected:
    void TearDown() override;

    // Logs the process's server context in as the user, as the subscriber walk
    // does; logOut() (or TearDown) ends it.
    void logIn(const QString& name, const QString& password = QStringLiteral("SECRET"));
    void logOut();

    // The forwarding subscriber and the message the walk met, as the walk hands
    // them over.
    void setSubscriber(const QString& name, const QString& email, const QString& forwardAddress);
    void setCurrentMessage(int conference, int id);
    SubscriberRecord m_subscriber;
    MessageKey m_message;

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
