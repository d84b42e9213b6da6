#pragma once

#include <QString>

#include <optional>

namespace quillon {

// The BBS mail gateway's message back to the poster of internet mail its mail
// server refused for good, as met in a subscriber's mailbox when the refused
// mail was a forwarded copy: subject "Undeliverable: :Fwd: ...", text starting
// "Your message to ADDRESS could not be delivered." and then "Reason: ...".
namespace ForwardBounce {

// Whether a message of this subject may be such a bounce.
bool hasBounceSubject(const QString& subject);

struct Details {
    QString address;
    QString reason;
    QString copySubject; // as the bounce's subject holds it: it may be cut short
};

// What the bounce says; nothing when subject and text are not those of one.
std::optional<Details> read(const QString& subject, const QString& text);

// Whether the copy of this subject is the one the bounce names.
bool namesCopy(const Details& bounce, const QString& copySubject);

} // namespace ForwardBounce
} // namespace quillon
