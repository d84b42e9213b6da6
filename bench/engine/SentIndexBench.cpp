// P2: the duplicate check of the notification against a long record.
//   bench_sent_index [--subscribers N] [--megabytes M]
// Grows "sent.lst" of realistic records (and the index beside it) to M MB in
// five steps, and prints, at each size, the time of one duplicate check (the
// index asked about five of a subscriber's unread messages) beside the time of
// one full read of the file, the least any search of the file costs.
// Never fails on a time.

#include "engine/SentIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {

int intArgument(const QStringList& args, const QString& name, int fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

const char* const Conferences[] = {"Personal Mail", "General",  "Programming",
                                   "Games",         "For Sale", "Announcements"};

QString subscriberName(int number) {
    return QStringLiteral("SUBSCRIBER NUMBER %1").arg(number);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int subscribers = intArgument(args, QStringLiteral("--subscribers"), 10000);
    const int megabytes = intArgument(args, QStringLiteral("--megabytes"), 50);

    QTemporaryDir dir;
    const QString listPath = QDir(dir.path()).filePath(QStringLiteral("sent.lst"));
    quillon::SentIndex index(QDir(dir.path()).filePath(QStringLiteral("sent.idx")));
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(listPath));
        return 1;
    }
    QRandomGenerator random(42);
    std::vector<int> nextId(6, 1);
    std::printf("duplicate check of one subscriber (5 unread messages), %d subscribers\n",
                subscribers);
    std::printf("%10s %10s %14s %16s %10s\n", "sent.lst", "records", "check (us)", "full read (us)",
                "read/check");
    long records = 0;
    for (int step = 1; step <= 5; ++step) {
        const qint64 target = qint64(megabytes) * 1024 * 1024 * step / 5;
        // The index is filled in one go per subscriber and step: the same rows as
        // one write per notification, without a disk flush for each.
        std::map<QString, std::vector<quillon::MessageKey>> told;
        while (list.size() < target) {
            // One notification: 1 or 2 messages in each of 1 or 2 conferences.
            const QString name = subscriberName(random.bounded(subscribers));
            std::vector<quillon::MessageKey> keys;
            QString confs;
            QString ids;
            const int conferenceCount = 1 + random.bounded(2);
            for (int c = 0; c < conferenceCount; ++c) {
                const int conference = random.bounded(6);
                confs += QString::fromLatin1(Conferences[conference]) + QStringLiteral("\r\n");
                for (int m = random.bounded(1, 3); m > 0; --m) {
                    const int id = nextId[size_t(conference)]++;
                    keys.push_back({conference, id});
                    ids += QString::number(id) + QLatin1Char(',');
                }
            }
            list.write(
                (name + QLatin1Char(',') + confs + QLatin1Char(':') + ids + QStringLiteral("\r\n"))
                    .toUtf8());
            auto& all = told[name];
            all.insert(all.end(), keys.begin(), keys.end());
            ++records;
        }
        for (const auto& [name, keys] : told)
            index.record(name, keys);
        list.flush();

        const int checks = 2000;
        QElapsedTimer timer;
        timer.start();
        std::size_t fresh = 0;
        for (int i = 0; i < checks; ++i) {
            std::vector<quillon::MessageKey> keys;
            for (int k = 0; k < 5; ++k) {
                const int conference = random.bounded(6);
                keys.push_back({conference, random.bounded(1, nextId[size_t(conference)] + 5)});
            }
            fresh += index.unannounced(subscriberName(random.bounded(subscribers)), keys).size();
        }
        const double checkMicros = double(timer.nsecsElapsed()) / 1000.0 / checks;

        timer.restart();
        QFile read(listPath);
        if (!read.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray whole = read.readAll();
        const double readMicros = double(timer.nsecsElapsed()) / 1000.0;
        std::printf("%8.1fMB %10ld %14.1f %16.1f %9.0fx\n", double(whole.size()) / 1048576.0,
                    records, checkMicros, readMicros, readMicros / checkMicros);
        if (fresh == 0)
            std::printf("(no check found a fresh message)\n");
    }
    return 0;
}
