#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;

// The new-mail notification and the record of notifications sent.
class Notification final {
public:
    explicit Notification(EngineContext& context);
    Q_DISABLE_COPY_MOVE(Notification)

    void SendMessage();

private:
    EngineContext& m_context;
};

} // namespace quillon
