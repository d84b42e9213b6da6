#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <vector>

namespace quillon {

struct EngineContext;
struct SubscriberRecord;

// The line formats of the activity files "confs.dat", "confs.tmp" and "msgs.tmp".
namespace ActivityFiles {

inline constexpr const char* Marks = "confs.dat";
inline constexpr const char* NextMarks = "confs.tmp";
inline constexpr const char* Grown = "msgs.tmp";

// A high-water mark as written: a blank (a minus sign when negative), the
// digits, a blank.
QString markLine(qint32 value);
// The leading number of a line, blanks before it skipped; 0 when the line has
// none or its number does not fit 32 bits.
qint32 readMark(QStringView line);
// Marks of conferences 1 to `count` from the contents of "confs.dat", at index
// 1 to `count`; a missing line reads as 0, lines beyond `count` are ignored.
std::vector<qint32> readMarks(const QByteArray& contents, qint32 count);
// "msgs.tmp" line: number, ",", the conference name trimmed; a control
// character in the name becomes a blank, so the name stays on its line.
QString grownLine(qint32 conference, const QString& name);

} // namespace ActivityFiles

// The conference activity scan and the activity report.
class ActivityScan final {
public:
    explicit ActivityScan(EngineContext& context);
    Q_DISABLE_COPY_MOVE(ActivityScan)

    // Compares each conference's highest message number with its mark in
    // "confs.dat", lists the grown ones in "msgs.tmp" and records the new marks.
    // False when it could not: "confs.dat" is then unchanged and no "msgs.tmp"
    // is left to report from.
    bool ScanConfs();
    // Mails the activity list (lines of "msgs.tmp") to the subscriber.
    void New_Postings(const SubscriberRecord& subscriber, const QString& activityList);

private:
    bool scanConferences(bool& connected);

    EngineContext& m_context;
};

} // namespace quillon
