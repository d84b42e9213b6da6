#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quillon {

// SIGTERM and SIGINT as a Qt signal: the handler only writes a byte to a
// socket pair, which the event loop reads. Only one watcher may live at a time;
// the previous handlers come back when it goes, but for a signal that came
// meanwhile: that one is ignored from then on, as the program is ending.
class SignalWatcher final : public QObject {
    Q_OBJECT

public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;
    Q_DISABLE_COPY_MOVE(SignalWatcher)

Q_SIGNALS:
    void signalled(int signal);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace quillon
