#pragma once

// The server's rows as the client library's records, and back: Windows-1252
// text fields at the wire, QString inside.

#include "BbsStore.h"
#include "ServerRecords.h"

#include <QString>

#include <cstring>
#include <string>
#include <string_view>

namespace quillon::bbs {

template <typename Record> std::string recordBytes(const Record& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

template <typename Record> Record recordFrom(const std::string& bytes) {
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

// Text sent as a C string (a name, a password, a message text).
QString textFromWire(std::string_view bytes);
std::string textToWire(const QString& text);

// A fixed-width field as the program fills it: up to a NUL, trailing blanks off.
QString fieldText(const char* field, std::size_t width);
template <std::size_t N> QString fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

UserEntry userEntry(int id, const QString& name);
// A user's record; the password field stays blank, the hash never leaves the store.
UserRecord userRecord(const UserRow& user);
MessageHeader messageHeader(const MessageRow& message, int linkId);
// Message 0 of a conference: passed over, linking to the highest unread message.
MessageHeader anchorHeader(int conference, int linkId);
ConferenceDescription conferenceDescription(const ConferenceRow& conference);
SecurityProfile securityProfile(const QString& name);
SystemConfiguration systemConfiguration(const QString& bbsName, const QString& sysopName);

} // namespace quillon::bbs
