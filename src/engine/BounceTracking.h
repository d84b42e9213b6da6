#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>

namespace quillon {

class ReturnStore;
struct ReturnedMail;
namespace BounceNotice {
struct Notice;
}
struct EngineContext;
struct OutboxMail;

// Bounces that come back after the relay took a mail: each mail goes out with
// a return address of its own (Setup/BounceAddress), and at each scan the
// bounce Maildir (Setup/BounceMaildir) is read for what came back to one.
// Unconfigured, it does nothing. Its own failures go to the error log once per
// scan and never keep a mail from going out.
class BounceTracking final {
public:
    // At most this many new mails are read per scan; the rest wait for the next.
    // Mails left alone are not read again while the program runs.
    static constexpr int MaxPerScan = 500;
    // A larger file is no bounce of ours and is left alone.
    static constexpr qint64 MaxMessageOctets = 4 * 1024 * 1024;

    BounceTracking(EngineContext& context, QString keyPath, QString storePath);
    ~BounceTracking();
    Q_DISABLE_COPY_MOVE(BounceTracking)

    // The envelope sender of `mail`, kept so that its bounce can be matched;
    // empty: the From address, as without a bounce address.
    QString returnPathFor(const OutboxMail& mail);

    // Reads the new mail of the bounce Maildir: what names a mail of ours is
    // recorded in the ledger and moved to cur/; the rest stays in new/.
    void readMaildir();

    void beginScan() { m_reported.clear(); }

    // The relay took `mail`: once a day has passed without a bounce naming it,
    // it came through and the bounces its address had before stop counting.
    // The relay's answer alone is not enough: a bounce comes after it.
    void taken(const OutboxMail& mail);
    // Whether mail to `address` is held: its bounce score reached
    // Setup/BounceScore. Without a bounce address nothing is held.
    bool isHeld(const QString& address);

private:
    bool ready();
    // Whether the mail was read for good (recorded and moved, or to be tried
    // again); false: it stays in new/ and is not read again this run.
    bool readOne(const QString& maildir, const QString& name);
    void report(const QString& problem);
    void score(const ReturnedMail& mail, const BounceNotice::Notice& notice);
    QString bounceAddress() const;

    EngineContext& m_context;
    QString m_keyPath;
    QString m_storePath;
    QByteArray m_key;
    std::unique_ptr<ReturnStore> m_store;
    QSet<QString> m_reported;
    QSet<QString> m_notAgain; // names in new/ not to read again this run
};

} // namespace quillon
