#pragma once

// bbsd's --smtp options: how the mail gateway reaches its mail server.

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

class QCommandLineParser;

namespace quillon::bbs {

struct GatewayOptions {
    enum class Security { None, StartTls, Tls };

    QString host;
    quint16 port = 25;
    Security security = Security::None;
    QString user; // none: no AUTH
    QString password;
    QString from;   // envelope sender and the address of the From header
    QString caFile; // none: the system's certificate authorities
    std::chrono::milliseconds firstRetry{5000};
    std::chrono::milliseconds longestRetry{10 * 60 * 1000};
    // bbsctl posts from another process, which cannot wake the gateway.
    std::chrono::milliseconds poll{2000};
    // How long a message that names an attachment waits for it to be written.
    std::chrono::milliseconds attachmentWait{30000};
    std::chrono::seconds connectTimeout{30};
    // The unit of the waits for each reply of the mail server, which RFC 5321
    // gives in minutes (4.5.3.2); tests shorten it.
    std::chrono::milliseconds minute{60 * 1000};
    // How long a stop still waits for the answer to a mail that has all left.
    // With a database write or two behind it, a stop ends within 15 seconds.
    std::chrono::milliseconds stopGrace{5000};
    // How long the gateway's writes wait for another writer of the database.
    std::chrono::milliseconds databaseWait{5000};
    // Internet mail a user login may try in an hour, its own and the copies
    // forwarded to its outside address, each capped alone; 0: no cap.
    int maxPerHour = 60;
    int maxForwardedPerHour = 120;
    std::chrono::milliseconds hour{60 * 60 * 1000};
};

// bbsd's --smtp options.
void addGatewayOptions(QCommandLineParser& parser);
// The gateway's settings when --smtp is given; none without it. Throws
// std::invalid_argument with a message for the user when they do not fit.
std::optional<GatewayOptions> gatewayOptionsFrom(const QCommandLineParser& parser);

} // namespace quillon::bbs
