#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace quillon {

struct EngineContext;
class SentIndex;
struct SubscriberRecord;
struct DeliveryMessage;

// The new-mail notification and the record of notifications sent.
class Notification final {
public:
    explicit Notification(EngineContext& context);
    ~Notification();
    Q_DISABLE_COPY_MOVE(Notification)

    // Tells the subscriber of the new mail the walk counted.
    void SendMessage(const SubscriberRecord& subscriber);

    // A notification the outbox ended at a later pass, taken (`sent`) or refused
    // for good: its set counts as announced, as after a first try.
    void announcedLater(const QString& subscriber, const std::vector<DeliveryMessage>& messages,
                        bool sent);

    // The index of what each subscriber was told (file SentIndex::FileName).
    SentIndex& sentIndex();

    // The status line of a notification the recipient's server refused for good.
    static QString refusedText(int code, const QString& name);

    // The body of the notification for the current results and message text.
    static QString body(int count, const QString& conferences, const QString& messageText);
    // The notification text from the lines of "message.txt".
    static QString messageTextFrom(const QByteArray& fileBytes);

private:
    EngineContext& m_context;
    std::unique_ptr<SentIndex> m_sentIndex;
};

} // namespace quillon
