/*
 * Builds the notice that tells a poster their mail failed. The poster is looked up first; then
 * come sender, recipient, subject, a text quoting the failed message and any attachment. The store
 * is only read here, and posting the result is left to the caller.
 */
#include "Bounce.h"

#include "LineText.h"
#include "RecordText.h"

namespace quillon::bbs {
namespace {

// Outside text (a mail server's reply) in what the BBS's records can hold.
QString inWindows1252(const QString& text) {
    QString out;
    // Goes by whole code points, so a character that takes two QChars becomes one "?", not two.
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        const QByteArray bytes = RecordText::toWindows1252(one);
        const bool fits =
            RecordText::fromWindows1252(bytes.constData(), std::size_t(bytes.size())) == one;
        out += fits ? one : QStringLiteral("?");
    }
    return out;
}

std::optional<UserRow> posterOf(BbsStore& store, const MessageRow& message) {
    // A set posterId decides alone: when that user is not found, fromId is not tried.
    if (message.posterId)
        return store.userById(*message.posterId);
    return message.fromId > 0 ? store.userById(message.fromId) : std::nullopt;
}

} // namespace

std::optional<NewMessage> bounceFor(BbsStore& store, const MessageRow& failed,
                                    const QString& reason) {
    const auto poster = posterOf(store, failed);
    if (!poster)
        return std::nullopt;
    NewMessage bounce;
    bounce.conference = 0;
    const QString sysop = store.sysopName();
    if (const auto user = store.userByName(sysop)) {
        bounce.fromId = user->id;
        bounce.fromName = user->name;
    } else {
        bounce.fromName = store.bbsName();
    }
    bounce.toId = poster->id;
    bounce.toName = poster->name;
    // The prefix takes 15 of the 72 characters, so a 70-character subject keeps its first 57.
    bounce.subject = (QStringLiteral("Undeliverable: ") + failed.subject).left(MaxSubjectLength);
    const QString address = failed.toName.trimmed();
    // One arg() call fills in all values, so a "%1" inside the reason is left as it stands.
    bounce.text =
        QStringLiteral("Your message to %1 could not be delivered.\r\n"
                       "\r\n"
                       "Reason: %2\r\n"
                       "\r\n"
                       "----- Your message -----\r\n"
                       "To: %1\r\n"
                       "Subject: %3\r\n"
                       "\r\n")
            .arg(inWindows1252(address), inWindows1252(safeLineText(reason)), failed.subject) +
        failed.text;
    if (failed.hasAttachment) {
        bounce.attachmentName = failed.attachmentName;
        bounce.attachment = store.attachment(failed.conference, failed.id);
    }
    return bounce;
}

} // namespace quillon::bbs
