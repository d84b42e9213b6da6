/*
 * Translates between the store's rows and the records and text of the wire, which use
 * Windows-1252. Each record builder starts from a zeroed record and writes its text fields through
 * RecordText::fill, so fields it does not name stay zero.
 */
#include "RecordCodec.h"

#include "RecordText.h"

namespace quillon::bbs {

QString textFromWire(std::string_view bytes) {
    // Text ends at the first NUL and the rest is dropped: the bytes "AB", NUL, "CD" give "AB".
    // Without a NUL the whole view is taken.
    const std::size_t end = bytes.find('\0');
    if (end != std::string_view::npos)
        bytes = bytes.substr(0, end);
    return RecordText::fromWindows1252(bytes.data(), bytes.size());
}

std::string textToWire(const QString& text) {
    const QByteArray bytes = RecordText::toWindows1252(text);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString fieldText(const char* field, std::size_t width) {
    std::size_t used = 0;
    // A field filled to its full width has no NUL, so the width is tested before the byte is read.
    while (used < width && field[used] != '\0')
        ++used;
    QString text = RecordText::fromWindows1252(field, used);
    // Only blanks at the end are padding; those in front or within are kept. A field of nothing
    // but blanks gives an empty text.
    while (!text.isEmpty() && text.back() == QLatin1Char(' '))
        text.chop(1);
    return text;
}

UserEntry userEntry(int id, const QString& name) {
    UserEntry entry{};
    entry.userId = id;
    RecordText::fill(entry.userName, name);
    RecordText::fill(entry.reserved, QString());
    return entry;
}

UserRecord userRecord(const UserRow& user) {
    UserRecord record{};
    record.identity = userEntry(user.id, user.name);
    // The password field goes out empty; the stored credentials stay out of the record.
    RecordText::fill(record.password, QString());
    RecordText::fill(record.securityProfiles[0], user.profile);
    return record;
}

MessageHeader messageHeader(const MessageRow& message, int linkId) {
    MessageHeader header{};
    header.conference = message.conference;
    header.messageId = message.id;
    header.sender = userEntry(message.fromId, message.fromName);
    // An addressee without a user id gets id 0 and is known by name alone.
    header.addressee = userEntry(message.toId.value_or(0), message.toName);
    RecordText::fill(header.subject, message.subject);
    header.flag = message.flag;
    // Held messages carry -1 here, the same value anchorHeader sets.
    header.passOver = message.held ? -1 : 0;
    header.linkId = linkId;
    RecordText::fill(header.attachmentName, message.attachmentName);
    header.senderUserId = message.fromId;
    return header;
}

// Builds a header that stands for no message: id 0 and empty names and texts, with just the
// conference and linkId carrying information.
MessageHeader anchorHeader(int conference, int linkId) {
    MessageHeader header{};
    header.conference = conference;
    header.messageId = 0;
    header.sender = userEntry(0, QString());
    header.addressee = userEntry(0, QString());
    RecordText::fill(header.subject, QString());
    header.passOver = -1;
    header.linkId = linkId;
    RecordText::fill(header.attachmentName, QString());
    return header;
}

ConferenceDescription conferenceDescription(const ConferenceRow& conference) {
    ConferenceDescription description{};
    RecordText::fill(description.name, conference.name);
    return description;
}

SecurityProfile securityProfile(const QString& name) {
    SecurityProfile profile{};
    RecordText::fill(profile.name, name);
    return profile;
}

SystemConfiguration systemConfiguration(const QString& bbsName, const QString& sysopName) {
    SystemConfiguration config{};
    RecordText::fill(config.bbsName, bbsName);
    RecordText::fill(config.sysopName, sysopName);
    return config;
}

} // namespace quillon::bbs
