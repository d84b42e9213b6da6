#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;
class MessageParsing;

// The operator's pager alert: a marked message to the operator, mailed to the pager.
class PagerAlertSender final {
public:
    PagerAlertSender(EngineContext& context, MessageParsing& messageParsing);
    Q_DISABLE_COPY_MOVE(PagerAlertSender)

    void PagerAlert();

private:
    EngineContext& m_context;
    MessageParsing& m_messageParsing;
};

} // namespace quillon
