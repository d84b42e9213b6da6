#pragma once

// Internet mail: a personal message (conference 0) whose addressee name is an
// e-mail address leaves the BBS through the mail gateway. The BBS keeps a
// delivery state for each; the store and the sessions report here what the
// gateway waits for (new messages, attachments still being written).

#include "MailAddress.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace quillon::bbs {

// Internet addresses follow the one rule the program shares.
using common::isMailAddress;

enum class DeliveryState { Pending, Delivered, Failed };

struct Delivery {
    int conference = 0;
    int id = 0;
    DeliveryState state = DeliveryState::Pending;
    QString reason; // why it failed, or why the last try did not get through
    bool forwardedCopy = false;
    bool counted = false; // its first try is counted against its poster's cap
};

// "pending", "pending (last try: REASON)", "pending (held: rate limit)",
// "pending (uncertain: REASON)", "delivered", "failed: REASON", on one line.
QString deliveryText(const Delivery& delivery);

class BbsStore;
struct MessageRow;
// The name of the user login that posted the message when it gave another
// sender name (as forwarding does); none when the sender is the poster.
std::optional<QString> otherPoster(BbsStore& store, const MessageRow& message);

// What happens to outgoing messages, for whoever waits on them (the gateway).
class OutboundEvents final {
public:
    static OutboundEvents& instance();

    // Called (from any thread) after each event; empty to stop listening.
    void setListener(std::function<void()> listener);
    void messageAdded();

    void attachmentOpened(int conference, int id);
    void attachmentClosed(int conference, int id);
    bool isAttachmentOpen(int conference, int id) const;

private:
    void notify();

    mutable std::mutex m_mutex;
    std::function<void()> m_listener;
    std::multiset<std::pair<int, int>> m_open;
};

// Marks a message's attachment as being written for as long as it lives.
class AttachmentWriteMark final {
public:
    AttachmentWriteMark() = default;
    AttachmentWriteMark(int conference, int id);
    ~AttachmentWriteMark();
    AttachmentWriteMark(AttachmentWriteMark&& other) noexcept;
    AttachmentWriteMark& operator=(AttachmentWriteMark&& other) noexcept;
    AttachmentWriteMark(const AttachmentWriteMark&) = delete;
    AttachmentWriteMark& operator=(const AttachmentWriteMark&) = delete;

private:
    void release();

    bool m_active = false;
    int m_conference = 0;
    int m_id = 0;
};

} // namespace quillon::bbs
