/*
 * Prepares what the benches measure against: a scratch folder, a BBS with users, running server
 * processes and a main window that needs nobody to answer it. A Scratch comes first, because its
 * constructor sets environment variables that child processes started later inherit. The BBS is
 * then set up through the bbsctl tool, and further users can be copied straight into its database.
 * A Server runs its program until it is destroyed and keeps the text by which it reported ready.
 * Setup steps that can fail return false, and the bbsctl, SQL and bbsd helpers also print a
 * message to stderr.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <cstdio>

namespace quillon::bench {

// The fallback applies when the name is absent or is the last argument. A value that is not a
// number becomes 0, not the fallback.
int intArgument(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

QString built(const QString& name) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

bool bbsctl(const QString& dir, const QStringList& args) {
    QProcess tool;
    // Normal output is discarded; stderr stays readable for the failure message below.
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(built(QStringLiteral("bbsctl")), QStringList{QStringLiteral("--data"), dir} + args);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
        std::fprintf(stderr, "bbsctl %s failed: %s\n", qPrintable(args.join(u' ')),
                     tool.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The same hashArgs go to init and to each add-user. The first failure ends the setup, leaving the
// users added so far in place.
bool initBbs(const QString& dir, const QStringList& users, const QStringList& hashArgs) {
    if (!bbsctl(dir, QStringList{QStringLiteral("init"), QStringLiteral("--bbs-name"),
                                 QStringLiteral("Bench"), QStringLiteral("--sysop"),
                                 QStringLiteral("Sysop"), QStringLiteral("--sysop-password"),
                                 QStringLiteral("pw")} +
                         hashArgs))
        return false;
    for (const QString& user : users) {
        if (!bbsctl(dir, QStringList{QStringLiteral("add-user"), user, QStringLiteral("--password"),
                                     QStringLiteral("PW")} +
                             hashArgs))
            return false;
    }
    return true;
}

QString userName(int u) {
    return QStringLiteral("USER %1").arg(u);
}

bool exec(sqlite3* db, const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Needs userName(0) in the table already. With users = 3 it adds USER 1 and USER 2, reusing the
// first user's password hash, so no hash is computed per user.
bool copyFirstUser(sqlite3* db, int users) {
    bool ok = true;
    for (int u = 1; ok && u < users; ++u) {
        ok = exec(db, QStringLiteral("INSERT INTO users(name, name_key, password_hash, profile) "
                                     "SELECT '%1', '%1', password_hash, profile FROM users "
                                     "WHERE name_key = '%2'")
                          .arg(userName(u), userName(0)));
    }
    return ok;
}

// Both paths are built from dir, so the class must declare dir before them. Only appDir is created
// here; bbsDir is just named.
Scratch::Scratch()
    : bbsDir(QDir(dir.path()).filePath(QStringLiteral("bbs"))),
      appDir(QDir(dir.path()).filePath(QStringLiteral("app"))) {
    QDir().mkpath(appDir);
    qputenv("QUILLON_HOME", appDir.toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
}

QString Scratch::path(const QString& name) const {
    return QDir(dir.path()).filePath(name);
}

void Scratch::useBbsKey() const {
    qputenv("WCSRV_KEY_FILE", QDir(bbsDir).filePath(QStringLiteral("system.key")).toUtf8());
}

// The pattern needs a capture group: the output file is reread every 10 ms, for up to 30 seconds,
// until that group matches some text, which stays in found.
bool Server::start(const QString& program, const QStringList& args, const QString& out,
                   const QRegularExpression& ready) {
    process.setStandardOutputFile(out);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args);
    for (QDeadlineTimer deadline(30000); found.isEmpty() && !deadline.hasExpired();
         QThread::msleep(10)) {
        QFile file(out);
        if (file.open(QIODevice::ReadOnly))
            found = ready.match(QString::fromUtf8(file.readAll())).captured(1);
    }
    return !found.isEmpty();
}

Server::~Server() {
    // Asks the program to end and gives it up to 30 seconds, so it can finish before its files are
    // removed.
    process.terminate();
    process.waitForFinished(30000);
}

// Port 0 lets the system choose a free port, so the real address is known only from the line bbsd
// prints, which the pattern captures.
bool startBbsd(Server& bbsd, const QString& bbsDir, const QString& scratchDir) {
    if (bbsd.start(built(QStringLiteral("bbsd")),
                   {QStringLiteral("--data"), bbsDir, QStringLiteral("--listen"),
                    QStringLiteral("127.0.0.1:0")},
                   QDir(scratchDir).filePath(QStringLiteral("bbsd.out")),
                   QRegularExpression(QStringLiteral("bbsd listening on (\\S+)"))))
        return true;
    std::fprintf(stderr, "bbsd did not come up\n");
    return false;
}

bool startBbsd(Server& bbsd, const Scratch& scratch) {
    return startBbsd(bbsd, scratch.bbsDir, scratch.dir.path());
}

// Keeps only the latest line, but counts each one that starts with "WinSock", so a bench can tell
// afterwards whether socket errors occurred.
void QuietMainWindow::addStatus(const QString& line) {
    lastLine = line;
    if (line.startsWith(QLatin1String("WinSock")))
        ++socketErrors;
}

// Answers Ok at once, since a real dialog would halt an unattended run.
int QuietMainWindow::messageBox(const QString&, int, const QString&) {
    return MsgBox::Ok;
}

void QuietMainWindow::processEvents() {
    QCoreApplication::processEvents();
}

} // namespace quillon::bench
