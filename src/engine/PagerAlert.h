#pragma once

#include <QString>
#include <QtGlobal>

namespace quillon {

struct EngineContext;
class MessageParsing;
struct MessageKey;

// The body of the alert mail: "From: ", the 72-character sender field, two line
// ends, the parsed message text.
QString pagerAlertBody(const QString& senderField, const QString& parsedText);

// The operator's pager alert: a marked message to the operator, mailed to the pager.
class PagerAlertSender final {
public:
    PagerAlertSender(EngineContext& context, MessageParsing& messageParsing);
    Q_DISABLE_COPY_MOVE(PagerAlertSender)

    // Mails the message to the pager address PgEmail. The message is marked read once the mail went
    // out, or when the mail server refused it for good (5xx), so that a bad pager address is not
    // tried again at every scan; after any other failure it stays unread and the next scan tries
    // again. True when an alert mail was tried.
    bool PagerAlert(const MessageKey& message);

    // The most alerts one scan sends (Setup/PagerMaxPerScan): a flood of marked
    // messages must not become a flood of pages.
    int alertsPerScan();

private:
    EngineContext& m_context;
    MessageParsing& m_messageParsing;
};

} // namespace quillon
