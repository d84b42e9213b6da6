// Pieces the benchmarks share: arguments, a BBS made with bbsctl, helper
// servers that print where they listen, and a main window that shows nothing.
#pragma once

#include "core/MainWindowInterface.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct sqlite3;

namespace quillon::bench {

// The value after `name` on the command line, or `fallback`.
int intArgument(const QStringList& args, const QString& name, int fallback);

// A program built beside the benchmark (bbsd, bbsctl, notify).
QString built(const QString& name);

// Runs bbsctl on the BBS in `dir`; says on stderr what failed.
bool bbsctl(const QString& dir, const QStringList& args);

// Makes the BBS in `dir` with its sysop, then adds `users` with password PW,
// each made with `hashArgs` (e.g. the cheap test hash).
bool initBbs(const QString& dir, const QStringList& users, const QStringList& hashArgs = {});

// The benchmark users' names: "USER 0", "USER 1", ...
QString userName(int u);

// One SQL statement on bbsd's database; says on stderr what failed.
bool exec(sqlite3* db, const QString& sql);

// Adds users 1..users-1 as copies of user 0 (same password hash), so that a
// large BBS takes seconds to make.
bool copyFirstUser(sqlite3* db, int users);

// A scratch home: the BBS in bbs/, the program's files in app/, and the
// environment pointing there.
struct Scratch {
    QTemporaryDir dir;
    QString bbsDir;
    QString appDir;
    Scratch();
    QString path(const QString& name) const;
    // Tells the server library where the BBS's key is.
    void useBbsKey() const;
};

// A helper process that prints a line matching `ready` once it serves; the
// first capture of `ready` is kept in `found`. Stopped when destroyed.
struct Server {
    QProcess process;
    QString found;
    bool start(const QString& program, const QStringList& args, const QString& out,
               const QRegularExpression& ready);
    ~Server();
};

// Starts bbsd on the BBS in `scratch.bbsDir` on a free loopback port; its
// address is in `found`. Says on stderr when it did not come up.
bool startBbsd(Server& bbsd, const Scratch& scratch);
bool startBbsd(Server& bbsd, const QString& bbsDir, const QString& scratchDir);

// Shows nothing and answers every box with OK; keeps the last status line and
// counts the socket errors reported.
class QuietMainWindow final : public MainWindowInterface {
public:
    void addStatus(const QString& line) override;
    void clearStatus() override {}
    void setStateWord(const QString&, StateColour) override {}
    void setMailerLine(const QString&) override {}
    void setExitEnabled(bool) override {}
    void setActivityTimerEnabled(bool) override {}
    int messageBox(const QString&, int, const QString&) override;
    void processEvents() override;

    QString lastLine;
    int socketErrors = 0;
};

} // namespace quillon::bench
