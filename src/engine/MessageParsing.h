#pragma once

#include <QtGlobal>

namespace quillon {

struct EngineContext;

// Message parsing: the text of a BBS message made ready to mail.
class MessageParsing final {
public:
    explicit MessageParsing(EngineContext& context);
    Q_DISABLE_COPY_MOVE(MessageParsing)

    void ParseMessage();

private:
    EngineContext& m_context;
};

} // namespace quillon
