/*
 * Gives a test its own user session on the process's server context, next to the engine of the
 * base fixture. logIn() goes through connect, context, node, user lookup and login in that order,
 * and logOut() undoes it. Attachments are read over a separate, short-lived connection logged in
 * as the system. Call recording hangs an observer on the shared library, which TearDown must
 * remove.
 */
#include "ForwardingFixture.h"

#include "core/SettingsFile.h"
#include "core/SettingsKeys.h"
#include "server/CopyServerFile.h"
#include "server/ServerFileNames.h"
#include "server/WildcatLibrary.h"

#include <QFile>
#include <QTemporaryDir>

namespace quillon::test {

// The observer goes first because it writes to m_calls of this object, and the session ends while
// the server and services of the base fixture still exist.
void ForwardingTest::TearDown() {
    WildcatLibrary::shared().setCallObserver(nullptr);
    logOut();
    EngineTest::TearDown();
}

// A failed ASSERT leaves only this function, so the caller goes on; m_connection stays set and
// logOut() still cleans it up.
void ForwardingTest::logIn(const QString& name, const QString& password) {
    m_connection.emplace(WildcatLibrary::shared(), *m_settings, *m_errorLog);
    ASSERT_TRUE(m_connection->connectForUsers(m_engine->state().Text3));
    m_connection->createContext();
    m_connection->allocateNode();
    UserEntry entry{};
    ASSERT_TRUE(m_connection->findUser(name, entry)) << name.toStdString();
    UserRecord user{};
    ASSERT_TRUE(m_connection->logInUser(entry.userId, password.toUpper(), user));
    // Drops the lines reported so far, so that a test sees only what its own action says.
    m_window.statusLines.clear();
}

void ForwardingTest::logOut() {
    if (!m_connection)
        return;
    m_connection->logout();
    m_connection->release();
    m_connection.reset();
}

void ForwardingTest::setSubscriber(const QString& name, const QString& email,
                                   const QString& forwardAddress) {
    m_subscriber = SubscriberRecord{};
    m_subscriber[SubscriberField::Name] = name.toUpper();
    m_subscriber[SubscriberField::Password] = QStringLiteral("SECRET");
    m_subscriber[SubscriberField::Email] = email;
    m_subscriber[SubscriberField::Scan_For_Newmail] = QStringLiteral("No");
    m_subscriber[SubscriberField::Forward] = QStringLiteral("YES");
    m_subscriber[SubscriberField::Fwd_Mail] = forwardAddress;
}

void ForwardingTest::setCurrentMessage(int conference, int id) {
    m_message = MessageKey{conference, id};
}

std::optional<QByteArray> ForwardingTest::attachmentBytes(int conference, int id) {
    WildcatLibrary& library = WildcatLibrary::shared();
    ServerConnection system(library, *m_settings, *m_errorLog);
    if (!system.connect(m_engine->state().Text3))
        return std::nullopt;
    system.createContext();
    system.loginSystem();
    QTemporaryDir directory;
    const QString local = directory.filePath(QStringLiteral("attachment"));
    // A result of 0 is a failed copy. The session is closed first in either case, and only then is
    // the outcome looked at.
    const bool copied =
        CopyServerFile(ServerFileName::attachment(conference, id), local, library).result != 0;
    system.logout();
    system.release();
    QFile file(local);
    if (!copied || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void ForwardingTest::recordCalls() {
    m_calls.clear();
    WildcatLibrary::shared().setCallObserver(
        [this](const char* name) { m_calls.append(QString::fromLatin1(name)); });
}

} // namespace quillon::test
