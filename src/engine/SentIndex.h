#pragma once

#include "ScanState.h"

#include <QDate>
#include <QDateTime>
#include <QString>

class QSqlQuery;

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace quillon {

// The exact record of what each subscriber was told about: (name, conference,
// message id), names compared case-blind. "sent.lst" stays the human-readable
// record; this index answers "was this message announced before?" in time that
// grows with the messages asked about, not with the history.
//
// An SQLite file in the application directory, opened on first use and kept
// open. A file that cannot be used is set aside and started afresh: the cost
// is at worst one repeated notification per subscriber. Failures to read or
// write throw AppError; a record that could not be written (a full disk, a
// locked file) is still kept in memory, counts as recorded for the lookups, and
// is written with the next record that gets through.
class SentIndex final {
public:
    static constexpr const char* FileName = "sent.idx";

    explicit SentIndex(QString path);
    ~SentIndex();
    Q_DISABLE_COPY_MOVE(SentIndex)

    // The keys of `keys` that were never recorded for `name`, in their order,
    // each once.
    std::vector<MessageKey> unannounced(const QString& name, const std::vector<MessageKey>& keys);
    // Records every key for `name`, all or nothing.
    void record(const QString& name, const std::vector<MessageKey>& keys);

    // The messages forwarded for a subscriber: a source whose copy went out is
    // never posted again, even when deleting it failed.
    bool wasForwarded(const QString& name, const MessageKey& key);
    void recordForwarded(const QString& name, const MessageKey& key);

    // A copy about to be posted for a subscriber, with the highest message number
    // of the copy's conference before it: when the server stores the copy but its
    // answer is lost, the next try looks above that number before posting again.
    // Kept in memory as well, so a file that cannot be written still serves.
    void recordForwardAttempt(const QString& name, const MessageKey& key, std::int32_t highBefore);
    std::optional<std::int32_t> forwardAttempt(const QString& name, const MessageKey& key);

    // The copy posted for a forwarded source, so that a bounce of the copy can
    // name the source.
    struct ForwardedCopy {
        MessageKey copy;
        MessageKey source;
    };
    void recordForwardedCopy(const QString& name, const ForwardedCopy& forwarded);
    // The copies posted for `name` in `conference` with ids below `below`, newest
    // first, at most `limit`.
    std::vector<ForwardedCopy> forwardedCopiesBelow(const QString& name, std::int32_t conference,
                                                    std::int32_t below, int limit);

    // The bounces of forwarded copies already entered in the delivery ledger:
    // one the walk meets again is not entered twice. Kept in memory as well.
    bool wasBounceRecorded(const QString& name, const MessageKey& bounce);
    void recordBounce(const QString& name, const MessageKey& bounce);

    // A subscriber whose login the BBS refuses scan after scan: how many scans in
    // a row, since when, and the day the error log last named them. Kept in
    // memory as well, so a file that cannot be written still serves.
    struct LoginFailures {
        int failedScans = 0;
        QDateTime firstFailed;
        QDate lastNamed; // invalid: never named
    };
    // One more failed scan for `name` at `now`; the record as it stands then.
    LoginFailures recordLoginFailure(const QString& name, const QDateTime& now);
    void recordLoginFailureNamed(const QString& name, QDate day);
    // A login that worked ends the record.
    void clearLoginFailures(const QString& name);

    // Lets go of the file (it is opened again on the next use).
    void close();

private:
    struct Connection;
    using Row = std::tuple<QString, std::int32_t, std::int32_t>; // name, conference, id
    using Rows = std::set<Row>;
    // Writes `rows` with `insert` in one transaction and empties it; throws, keeping
    // them, when that fails.
    void write(QSqlQuery& insert, Rows& rows);
    Connection& connection();
    // Runs `sql` with the row's three values (and `extra`) bound; throws on failure.
    QSqlQuery runOnRow(const QString& sql, const Row& row,
                       const std::vector<std::int32_t>& extra = {});
    std::unique_ptr<Connection> openConnection();
    void storeLoginFailures(const QString& who, const LoginFailures& failures);

    QString m_path;
    std::unique_ptr<Connection> m_connection;
    Rows m_unwrittenSent;
    Rows m_unwrittenForwarded;
    std::map<Row, std::int32_t> m_forwardAttempts;
    Rows m_bounces;
    std::map<QString, LoginFailures> m_loginFailures;
};

} // namespace quillon
