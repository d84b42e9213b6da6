/*
 * Finds the conferences that gained messages since the last scan and mails subscribers about them.
 * ScanConfs() wraps scanConferences(), which reads the stored marks, writes the server's present
 * high message numbers to a second file, lists the conferences that grew and only then renames the
 * second file over the marks. That rename is the commit: a scan that fails before it leaves the
 * old marks, so the next one finds the same growth. New_Postings() stands apart and mails a list
 * that its caller supplies.
 */
#include "ActivityScan.h"

#include "LineEnds.h"

#include "EngineContext.h"
#include "LibraryAnswers.h"
#include "MailReport.h"

#include "RecordText.h"

#include "core/AppError.h"
#include "core/ErrorLog.h"
#include "core/ErrorNumbers.h"
#include "core/ErrorRecords.h"
#include "core/MainWindowInterface.h"
#include "core/SettingsCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "core/StatusTexts.h"
#include "core/Timestamp.h"
#include "server/ServerConnection.h"
#include "server/WildcatLibrary.h"
#include "store/SubscriberRecord.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace quillon {
namespace {

using common::CrLf;

[[noreturn]] void fileError(const QString& name) {
    throw AppError(ErrorNumber::FileAccessError, QStringLiteral("Path/File access error: ") + name);
}

// A short write counts as a failure too, so a full disk cannot leave a cut line unnoticed.
void writeLine(QFile& file, const QString& line) {
    const QByteArray bytes = (line + CrLf).toUtf8();
    if (file.write(bytes) != bytes.size())
        fileError(file.fileName());
}

// On disk before it is renamed over the marks, so that a crash leaves either
// the old marks or the new ones.
void flushToDisk(QFile& file) {
    // The order matters: flush() hands Qt's buffer to the system, and fsync() can only put on disk
    // what the system already has.
    if (!file.flush() || ::fsync(file.handle()) != 0)
        fileError(file.fileName());
    // close() returns nothing, so a failure in it shows only in error().
    file.close();
    if (file.error() != QFileDevice::NoError)
        fileError(file.fileName());
}

// Syncing the directory makes the rename itself last through a power loss. A failure is passed
// over, since the new marks are already in place by then.
void syncDirectory(const QString& directory) {
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

namespace ActivityFiles {

// A number that is not negative gets a blank where the minus would stand, and a blank follows
// either way: 42 becomes " 42 " and -1 becomes "-1 ".
QString markLine(qint32 value) {
    return value < 0 ? QString::number(value) + QLatin1Char(' ')
                     : QLatin1Char(' ') + QString::number(value) + QLatin1Char(' ');
}

// Reads the leading number and ignores what follows it: " 42 " gives 42 and "12abc" gives 12. Text
// without a number, or a value outside qint32, gives 0, which makes a conference with messages
// count as grown.
qint32 readMark(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && line[i] == QLatin1Char(' '))
        ++i;
    const qsizetype start = i;
    if (i < line.size() && (line[i] == QLatin1Char('-') || line[i] == QLatin1Char('+')))
        ++i;
    while (i < line.size() && line[i].isDigit() && line[i].unicode() < 0x80)
        ++i;
    bool ok = false;
    const qlonglong value = line.mid(start, i - start).toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() ||
        value > std::numeric_limits<qint32>::max())
        return 0;
    return qint32(value);
}

// Line k belongs to conference k and lands at index k; index 0 stays unused. Missing lines leave 0
// and surplus ones are dropped, so a count of 3 with "5\r\n7\r\n" gives {0, 5, 7, 0}.
std::vector<qint32> readMarks(const QByteArray& contents, qint32 count) {
    std::vector<qint32> marks(std::size_t(std::max(count, 0)) + 1, 0);
    // The pair must come first in the pattern, or each CR LF would split twice and shift all later
    // marks.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    const QString text = QString::fromUtf8(contents);
    const QStringList lines = text.split(lineEnd);
    // The piece after the last line end is a line only when it holds something.
    const qsizetype lineCount = lines.size() - (lines.last().isEmpty() ? 1 : 0);
    for (qsizetype k = 1; k <= lineCount && k <= count; ++k)
        marks[std::size_t(k)] = readMark(lines[k - 1]);
    return marks;
}

// Control characters become blanks so that a line end inside a name cannot break the entry in two.
// Conference 12 named "General" gives "12,General".
QString grownLine(qint32 conference, const QString& name) {
    QString cleaned = name;
    for (QChar& c : cleaned) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return QString::number(conference) + QLatin1Char(',') + cleaned.trimmed();
}

} // namespace ActivityFiles

ActivityScan::ActivityScan(EngineContext& context) : m_context(context) {}

bool ActivityScan::ScanConfs() {
    MainWindowInterface& window = m_context.window;
    window.clearStatus();
    // Passed by reference so that its value outlives an exception: it tells the handler whether
    // there is still a session to log out of.
    bool connected = false;
    try {
        return scanConferences(connected);
    } catch (const AppError& error) {
        const QString timestamp = currentTimestampText();
        window.addStatus(StatusText::errorScanningConferences(timestamp));
        m_context.errorLog.append(
            ErrorRecord::conferenceScanError(timestamp, error.number(), error.description()));
        // The marks did not advance, so no subscriber may be told of growth now:
        // it is reported once a scan records it.
        QFile::remove(m_context.appFile(QString::fromLatin1(ActivityFiles::Grown)));
        // The connection object inside scanConferences() is destroyed by the time the exception
        // arrives, so a new one over the same library ends the session. A failed logout is
        // swallowed so that release() still runs.
        if (connected) {
            ServerConnection connection(m_context.library, m_context.settings, m_context.errorLog);
            try {
                connection.logout();
            } catch (const AppError&) {
            }
            connection.release();
        }
    }
    return false;
}

bool ActivityScan::scanConferences(bool& connected) {
    using namespace ActivityFiles;
    using LibraryAnswer::checked;
    MainWindowInterface& window = m_context.window;
    WildcatLibrary& library = m_context.library;
    const QString server = m_context.state.Text3;

    // A growth list found at this point comes from an earlier scan. It triggers the removal of the
    // directory's *.tmp files before this scan writes anything, and a file that cannot be removed
    // ends the scan.
    if (QFile::exists(m_context.appFile(QString::fromLatin1(Grown)))) {
        QDir directory(m_context.appDirectory);
        const QStringList leftovers =
            directory.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
        for (const QString& name : leftovers) {
            if (!directory.remove(name))
                fileError(name);
        }
    }

    ServerConnection connection(library, m_context.settings, m_context.errorLog);
    if (!connection.connect(server)) {
        window.addStatus(StatusText::couldNotConnectTo(server));
        return false;
    }
    connected = true;
    window.addStatus(StatusText::connectedToServer(server));
    connection.createContext();
    connection.loginSystem();

    window.addStatus(StatusText::scanningAllConferences());
    // Conferences are numbered from 0, so this is the highest number rather than the total: 10
    // conferences give 9, and the loops below cover 1 to 9. Conference 0 is not scanned.
    const qint32 count = library.GetConferenceCount() - 1;
    window.addStatus(StatusText::totalConferences(count));
    // Every server has conference 0; a count below one is a refused call, and
    // recording it would wipe the marks.
    if (count < 0)
        throw AppError(ErrorNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));

    std::vector<qint32> oldMarks;
    {
        // A missing file is no error: it reads as all zeros, so a first scan reports each
        // conference whose high message number is above 0. A file that exists but cannot be opened
        // does end the scan.
        QFile marks(m_context.appFile(QString::fromLatin1(Marks)));
        if (marks.exists() && !marks.open(QIODevice::ReadOnly))
            fileError(marks.fileName());
        oldMarks = readMarks(marks.isOpen() ? marks.readAll() : QByteArray(), count);
    }

    std::vector<qint32> newMarks(std::size_t(count) + 1, 0);
    {
        QFile next(m_context.appFile(QString::fromLatin1(NextMarks)));
        if (!next.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fileError(next.fileName());
        for (qint32 k = 1; k <= count; ++k) {
            newMarks[std::size_t(k)] =
                checked(library, library.GetHighMessageNumber(k), -1, "GetHighMessageNumber");
            writeLine(next, markLine(newMarks[std::size_t(k)]));
            // Called once per conference, so that the window stays responsive during a long row of
            // server calls.
            m_context.letEventsRun();
        }
        flushToDisk(next);
    }

    // The lines are gathered in memory first, so a description that cannot be read stops the scan
    // before any of the list is written.
    QStringList grownLines;
    for (qint32 k = 1; k <= count; ++k) {
        // Only a higher number is growth. From 120 to 125 is listed; 120 again is not, nor is a
        // fall to 80, though 80 then becomes the mark to compare with next time.
        if (oldMarks[std::size_t(k)] >= newMarks[std::size_t(k)])
            continue;
        ConferenceDescription description{};
        if (library.vbGetConfDesc(k, description) == 0) {
            throw AppError(library.WcGetLastError(),
                           QStringLiteral("vbGetConfDesc failed for conference %1").arg(k));
        }
        grownLines.append(grownLine(k, RecordText::read(description.name)));
    }
    // The list is written before the marks are replaced: a crash in between repeats the growth at
    // the next scan, where the other order would lose it. Without growth the loop does not run and
    // no file is made.
    for (const QString& line : grownLines) {
        QFile grown(m_context.appFile(QString::fromLatin1(Grown)));
        if (!grown.open(QIODevice::WriteOnly | QIODevice::Append))
            fileError(grown.fileName());
        writeLine(grown, line);
        grown.close();
        if (grown.error() != QFileDevice::NoError)
            fileError(grown.fileName());
    }

    // One rename replaces the marks, so no moment exists without them.
    const QByteArray from = QFile::encodeName(m_context.appFile(QString::fromLatin1(NextMarks)));
    const QByteArray to = QFile::encodeName(m_context.appFile(QString::fromLatin1(Marks)));
    if (std::rename(from.constData(), to.constData()) != 0)
        fileError(QString::fromLatin1(Marks));
    syncDirectory(m_context.appDirectory);

    connection.logout();
    connection.release();
    // Cleared only after logout() and release() have both returned, so that ScanConfs() still
    // tries to end the session if either throws.
    connected = false;
    window.addStatus(StatusText::disconnectedFromServer(server));
    return true;
}

void ActivityScan::New_Postings(const SubscriberRecord& subscriber, const QString& activityList) {
    const SettingsStore& settings = m_context.settings;
    OutgoingMail mail;
    mail.recipient = subscriber.email();
    mail.sender = Settings::setupValue(settings, Settings::Key::From);
    mail.subject = QStringLiteral("New Postings in Forums!");
    mail.body = QStringLiteral("There have been new postings in the Forums listed below:") + CrLf +
                CrLf + activityList;
    mail.headerFlag = true;
    // The statistic counts mails that were sent, not attempts.
    if (sendMail(m_context, mail, {DeliveryKind::ActivityReport, subscriber.shownName()}).sent())
        m_context.settings.IncrementStat(QString(Settings::Key::Activity));
}

} // namespace quillon
