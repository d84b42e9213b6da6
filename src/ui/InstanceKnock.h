#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace quillon::ui {

// How a second start brings the running program back: the running program
// listens on a local socket beside its instance lock, and a second start
// connects to it. A connection is the whole message.
class KnockListener final : public QObject {
    Q_OBJECT

public:
    // Listens at `socketPath`; a socket left there by a dead instance is
    // replaced (the caller holds the instance lock, so nobody else uses it).
    explicit KnockListener(const QString& socketPath, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(KnockListener)

    bool isListening() const { return m_server.isListening(); }
    QString errorString() const { return m_server.errorString(); }

Q_SIGNALS:
    void knocked();

private:
    void takeConnections();

    QLocalServer m_server;
};

// A second start asks the running program to show itself. False when nobody
// listens there.
bool knockOnRunningInstance(const QString& socketPath);

} // namespace quillon::ui
