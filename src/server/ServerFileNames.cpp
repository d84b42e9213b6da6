/*
 * Builds the names under which messages and their attachments are reached on the BBS server, and
 * tells such names from local paths by their shared prefix.
 */
#include "ServerFileNames.h"

namespace quillon::ServerFileName {
namespace {
const QString Prefix = QStringLiteral("wc:\\");
}

QString messageText(std::int32_t conference, std::int32_t messageId) {
    return Prefix + QStringLiteral("conf(") + QString::number(conference) +
           QStringLiteral(")\\message(") + QString::number(messageId) + QStringLiteral(")");
}

// Message 7 of conference 3 gives "wc:\conf(3)\message(7)\attach".
QString attachment(std::int32_t conference, std::int32_t messageId) {
    return messageText(conference, messageId) + QStringLiteral("\\attach");
}

bool isServerName(const QString& name) {
    return name.startsWith(Prefix, Qt::CaseSensitive);
}

} // namespace quillon::ServerFileName
