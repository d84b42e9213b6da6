#pragma once

// A live bbsd on a fresh BBS of its own, for tests that talk to the server
// through libwcsrv: made with bbsctl in a temporary directory, served on a port
// chosen at run time, and found by the library through WCSRV_SERVER and
// WCSRV_KEY_FILE, which start() sets for this process (and the destructor
// restores). Helpers fill the BBS and look into it with bbsctl.

#include "TestEnvironment.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace quillon::test {

class BbsServer final {
    Q_DISABLE_COPY_MOVE(BbsServer)

public:
    struct Options {
        QString bbsName = QStringLiteral("Test BBS");
        QString sysop = QStringLiteral("Sysop");
        QString sysopPassword = QStringLiteral("SYSOP");
        int idleTimeoutSeconds = 0;  // 0: bbsd's own
        int frameTimeoutSeconds = 0; // 0: bbsd's own
    };

    BbsServer();
    explicit BbsServer(Options options);
    ~BbsServer();

    // Makes the BBS on first use, starts bbsd and waits until it listens.
    // False, with error() saying why, when it does not come up.
    bool start();
    // SIGTERM and wait: the server shuts down cleanly.
    void stop();
    // SIGKILL: the server vanishes, as in a crash, mid-session if one is open.
    void kill();
    bool isRunning() const;
    qint64 processId() const { return m_process.processId(); }

    QString error() const { return m_error; }
    QString dataDir() const;
    QString keyFile() const;
    quint16 port() const { return m_port; }
    QString address() const; // "127.0.0.1:PORT", what WCSRV_SERVER holds
    QString log() const;     // bbsd's standard error so far

    struct Result {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // bbsctl --data DIR ARGS...
    Result bbsctl(const QStringList& args) const;

    // Each returns the new id, true, or -1/false with error() saying why.
    int addUser(const QString& name, const QString& password, const QString& profile = QString());
    bool addProfile(const QString& name);
    bool addConference(int number, const QString& name);
    struct Post {
        int conference = 0;
        QString from;
        QString to;
        QString subject;
        QString text = QStringLiteral("text");
        QString attachFile; // a local file to attach, or empty
        bool held = false;
    };
    int post(const Post& post);
    int post(int conference, const QString& from, const QString& to, const QString& subject,
             const QString& text = QStringLiteral("text"));
    bool markHeld(int conference, int id, bool held = true);
    bool markRead(int conference, int id, bool read = true);

    struct Listed {
        int conference = 0;
        int id = 0;
        QString from;
        QString to;
        bool read = false;
        bool held = false;
        bool attachment = false;
        QString subject;
    };
    // What bbsctl list-messages shows (a user's: sent or received).
    QList<Listed> messages(std::optional<int> conference = std::nullopt,
                           const QString& user = QString());
    // Ids of the messages of a conference addressed to `user` and unread, ascending.
    QList<int> unread(int conference, const QString& user);
    // bbsctl show-message: headers, blank line, text.
    QString showMessage(int conference, int id);

private:
    bool init();
    bool ran(const Result& result);

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_initialised = false;
    quint16 m_port = 0;
    QString m_error;
    std::optional<QByteArray> m_savedServer;
    std::optional<QByteArray> m_savedKeyFile;
};

// A test with its own application directory and settings (TestEnvironment)
// and a running BBS in m_bbs.
class BbsServerTest : public TestEnvironment {
protected:
    void SetUp() override;
    void TearDown() override;

    BbsServer m_bbs;
};

} // namespace quillon::test
