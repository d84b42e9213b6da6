#pragma once

#include <QString>

namespace quillon {

class SettingsStore;

// The settings every mail is sent with, as texts the way they are stored (or
// shown in the setup dialog before they are saved).
struct MailSettings {
    QString hostName;    // MailHost
    QString hostAddress; // HostAddress
    QString port;        // MailPort
    QString security;    // MailSecurity: none, starttls or tls
    QString authUser;    // MailUser, empty for no login
    QString authPassword;
    QString fromAddress; // MailFromAddress
    QString adminEmail;  // AdminEmail, the Reply-To

    // The stored values at this moment, with the catalogue's defaults.
    static MailSettings read(const SettingsStore& store);
};

} // namespace quillon
