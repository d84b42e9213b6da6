#pragma once

// A whole engine against a live bbsd and a real SMTP sink, in a fresh
// application directory and settings location: what every engine test starts
// from. The procedure groups are reached through m_engine.

#include "BbsServer.h"
#include "RecordingMainWindow.h"
#include "SmtpSink.h"

#include "core/ErrorLog.h"
#include "core/SettingsStore.h"
#include "engine/Engine.h"
#include "mail/SmtpClient.h"
#include "store/SubscriberRecord.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace quillon::test {

class EngineTest : public BbsServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings of a working set-up: this BBS, the sink as mail server, notify.mdb.
    void configure();
    void setSetting(const QString& key, const QString& value);
    QString setting(const QString& key, const QString& fallback = QString()) const;
    QString stat(const QString& key) const;
    // Takes a key out of section "Setup", so its readers see their defaults.
    void removeSetting(const QString& key);

    // A BBS user and a row of Names for them; `fields` overrides the defaults
    // (Password and Email default to the user's password and name@example.org).
    struct Subscriber {
        QString name = {};
        QString password = QStringLiteral("SECRET");
        QString email = {};
        QString scanForNewmail = QStringLiteral("No");
        QStringList conferences = {}; // Conf1..Conf6, as stored
        QString forward = QStringLiteral("No");
        QString fwdMail = {};
        bool onServer = true;
    };
    void addSubscriber(const Subscriber& subscriber);
    // The rows of Names as stored now, in table order.
    QList<SubscriberRecord> subscriberRows();

    // Opens the engine's binding on the configured database, as a scan does first.
    void openTable();

    // An engine on the fixture's services, reporting to m_window.
    void makeEngine();
    // A new engine on the same services, as after a restart of the program; the
    // hidden fields are set as configure() sets them.
    void restartEngine();

    // The notify account on the BBS (setting MailTo's default name).
    void addNotifyAccount();
    // One scan as the scheduler starts it; how it ended.
    ScanOutcome scan();
    // Points the mail sender at another port of 127.0.0.1 (the sink's by default).
    void setMailPort(quint16 port);

    // Runs `action` just before the library's `occurrence`-th call of
    // `function` from now (a way to kill or stop bbsd at a chosen call); once.
    void onLibraryCall(const QString& function, std::function<void()> action, int occurrence = 1);

    // The bytes of a file of the application directory; empty when missing.
    QByteArray appFileBytes(const QString& name) const;

    // The conversation partners.
    std::unique_ptr<SmtpSink> m_sink;
    RecordingMainWindow m_window;
    std::unique_ptr<ErrorLog> m_errorLog;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<SmtpClient> m_smtp;
    std::unique_ptr<Engine> m_engine;
};

} // namespace quillon::test
