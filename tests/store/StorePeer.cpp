// A second program on the subscriber database, for the tests that need two
// processes:
//   store_peer DB create -                  creates the database file
//   store_peer DB add NAME PASSWORD EMAIL   adds a row through its own binding
//   store_peer DB find NAME                 prints the row's Email, or "no match"
//   store_peer DB hold-lock MS              takes the write lock, prints "locked",
//                                           keeps it MS milliseconds (or, for -1,
//                                           until its standard input closes)
#include "core/AppError.h"
#include "store/SubscriberDatabase.h"
#include "store/SubscriberTable.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>

#include <iostream>
#include <limits>

using namespace quillon;

namespace {

void holdLock(const QString& path, int milliseconds, QTextStream& out) {
    const QString name = QStringLiteral("peer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            throw AppError(1, QStringLiteral("cannot open ") + path);
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw AppError(1, QStringLiteral("cannot lock ") + path);
        out << "locked\n";
        out.flush();
        if (milliseconds >= 0)
            QThread::msleep(static_cast<unsigned long>(milliseconds));
        else
            std::cin.ignore(std::numeric_limits<std::streamsize>::max());
        query.exec(QStringLiteral("COMMIT"));
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() < 4) {
        QTextStream(stderr) << "usage: store_peer DB add|find|hold-lock ARGS\n";
        return 2;
    }
    const QString& path = args[1];
    const QString& command = args[2];
    try {
        if (command == QLatin1StringView("hold-lock")) {
            holdLock(path, args[3].toInt(), out);
            return 0;
        }
        if (command == QLatin1StringView("create")) {
            createSubscriberDatabaseFile(path);
            return 0;
        }
        SubscriberTable table;
        table.setDatabaseName(path);
        table.Refresh();
        if (command == QLatin1StringView("add") && args.size() == 6) {
            table.AddNew();
            table.setField(u"Name", args[3]);
            table.setField(u"Password", args[4]);
            table.setField(u"Email", args[5]);
            table.Update();
            out << "added\n";
        } else if (command == QLatin1StringView("find")) {
            table.FindFirst(args[3]);
            out << (table.NoMatch() ? QStringLiteral("no match") : table.field(u"Email")) << "\n";
        } else {
            return 2;
        }
    } catch (const AppError& error) {
        QTextStream(stderr) << error.number() << " " << error.description() << "\n";
        return 1;
    }
    return 0;
}
