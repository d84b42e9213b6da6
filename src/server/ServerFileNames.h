#pragma once

#include <QString>

#include <cstdint>

// Names of files in the BBS server's own file system, which the client library
// reaches; every other name is a local path.
namespace quillon::ServerFileName {

// "wc:\conf(" conference ")\message(" id ")": the text of a message.
QString messageText(std::int32_t conference, std::int32_t messageId);
// "wc:\conf(" conference ")\message(" id ")\attach": the file attached to it.
QString attachment(std::int32_t conference, std::int32_t messageId);

// True when the first four characters are exactly "wc:\" (lower case only).
bool isServerName(const QString& name);

} // namespace quillon::ServerFileName
