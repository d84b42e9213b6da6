#pragma once

// A live bbsd on a fresh BBS of its own, for tests that talk to the server
// through libwcsrv: made with bbsctl in a temporary directory, served on a port
// chosen at run time, and found by the library through WCSRV_SERVER and
// WCSRV_KEY_FILE, which start() sets for this process (and the destructor
// restores). Helpers fill the BBS and look into it with bbsctl. Beside it, the
// servers that fail: one that is not running and one that never answers.

#include "TestEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

namespace quillon::test {

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedEnvironment final {
    Q_DISABLE_COPY_MOVE(ScopedEnvironment)

public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();

private:
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

// A port of 127.0.0.1 where no server serves, held for as long as it lives so
// that no other program can take it meanwhile. It either refuses connections
// (bound, never listening) or takes them and never answers (listening, never
// accepting: connections complete in the kernel's backlog).
class UnservedPort final {
    Q_DISABLE_COPY_MOVE(UnservedPort)

public:
    enum Behaviour { RefusesConnections, NeverAnswers };
    explicit UnservedPort(Behaviour behaviour);
    ~UnservedPort();
    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString address() const; // "127.0.0.1:PORT"

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

class BbsServer final {
    Q_DISABLE_COPY_MOVE(BbsServer)

public:
    struct Options {
        QString bbsName = QStringLiteral("Test BBS");
        QString sysop = QStringLiteral("Sysop");
        QString sysopPassword = QStringLiteral("SYSOP");
        int idleTimeoutSeconds = 0;  // 0: bbsd's own
        int frameTimeoutSeconds = 0; // 0: bbsd's own
        int helloTimeoutSeconds = 0; // 0: bbsd's own
        int loginTimeoutSeconds = 0; // 0: bbsd's own
        int maxConnections = 0;      // 0: bbsd's own
        QStringList extraArguments;  // given to bbsd as they are (--smtp ...)
    };

    BbsServer();
    explicit BbsServer(Options options);
    ~BbsServer();

    // Makes the BBS on first use, starts bbsd and waits until it listens.
    // False, with error() saying why, when it does not come up.
    bool start();
    // The signal (SIGTERM unless another is given) and wait: the server shuts down.
    void stop(int signal = SIGTERM);
    // Stops the server and starts it again on the same BBS with these extra
    // arguments instead (--smtp ...); it then listens on another port.
    bool restartWith(const QStringList& extraArguments);
    // True when the server has ended normally, with exit status 0.
    bool exitedCleanly() const;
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
        // An attached file, when it has a name: bbsctl posts it from a local
        // file of that name and content.
        QString attachName;
        QByteArray attachContent;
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
        QString delivery; // internet mail: "pending...", "delivered" or "failed: ..."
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
    std::optional<ScopedEnvironment> m_serverVariable;
    std::optional<ScopedEnvironment> m_keyFileVariable;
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
