#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;

// The commands users send to the notify account: subscribe, remove,
// update, forwarding on and off, and the reply mail.
class SubscriberCommands final {
public:
    explicit SubscriberCommands(EngineContext& context);
    Q_DISABLE_COPY_MOVE(SubscriberCommands)

    void AddDatabase();
    void DeleteMe();
    void UpdateMe();
    void BogusMessage();
    void StartForward();
    void StopForward();

private:
    EngineContext& m_context;
};

} // namespace quillon
