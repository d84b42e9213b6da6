#include "SettingsCatalogue.h"

#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <QDate>

#include <algorithm>
#include <vector>

namespace quillon::Settings {
namespace {

using namespace Key;

constexpr auto UnlessZero = SwitchRule::OnUnlessZero;
constexpr auto OnlyOne = SwitchRule::OnlyWhenOne;

QString todaysDate() {
    return QDate::currentDate().toString(QStringLiteral("MM/dd/yyyy"));
}

constexpr CatalogueEntry Entries[] = {
    {Setup, DataPath, "Name or path of the subscriber database file; \"x\" means not configured.",
     "x"},
    {Setup, NInterval, "Minutes between two subscriber scans.", "60"},
    {Setup, ReserveNode, "Node number the program takes on the BBS server for its logins.", "0"},
    {Setup, WChostname, "Machine name of the BBS server.", ""},
    {Setup, MailHost, "Host name of the SMTP server.", "Localhost"},
    {Setup, HostAddress, "IP address of the SMTP server.", "0"},
    {Setup, MailPort, "TCP port of the SMTP server.", "25"},
    {Setup, MailSecurity, "Connection security to the SMTP server: none, starttls or tls.", "none"},
    {Setup, MailUser, "User name for the SMTP login; empty: no login.", ""},
    {Setup, MailAuthPass, "Password for the SMTP login.", "", true},
    {Setup, MailFromAddress, "Address given as the sender of outgoing mail.", ""},
    {Setup, From,
     "The system's name: sender name of outgoing mail and used in texts; the forwarding "
     "banner names the notify account (MailTo) while it is blank.",
     " "},
    {Setup, Subject, "Subject of the new-mail notification.", " "},
    {Setup, AdminEmail, "The administrator's address, the Reply-To of outgoing mail.", ""},
    {Setup, Numerics, "\"1\" once the setup dialog was confirmed; \"0\" asks for it at start.", "0",
     false, UnlessZero},
    {Setup, UseMail, "Subscription inbox: \"0\" is off, anything else on.", "1", false, UnlessZero},
    {Setup, MailTo, "User name of the notify account that receives subscription messages.",
     "Quillon Notify"},
    {Setup, MailPasswd, "Password of the notify account (no built-in value).", "", true},
    {Setup, MailSecLev, "Security profile given to the notify account when it is created.",
     "< SELECT >"},
    {Setup, SubConf, "Conference number for subscription messages.", "0"},
    {Setup, MailNotify, "New-mail notification: \"0\" is off, anything else on.", "1", false,
     UnlessZero},
    {Setup, MailForward, "Mail forwarding: on only when \"1\".", "0", false, OnlyOne},
    {Setup, Pager, "Administrator pager alert: on only when \"1\".", "0", false, OnlyOne},
    {Setup, PgSubject, "Eight-character subject marker that triggers the pager alert.", "0"},
    {Setup, PgEmail, "Address of the administrator's pager; \"0\" means none.", "0"},
    {Setup, ScanForActivity,
     "Conference activity scan: \"0\" is off, else the number of days between scans.", "0", false,
     UnlessZero},
    {Setup, ActivityTimer, "Content of the setup dialog's activity-interval box.", "7"},
    {Setup, NoUse, "\"1\" once the setup dialog has created the notify account.", "0", false,
     OnlyOne},
    {Setup, BBSName, "Name of the BBS, stored at each start; sender of the pager alert.", "System"},
    {Setup, SysopName, "User name of the system operator, stored at each start.", "0"},
    {Setup, ErrorLogMaxMiB,
     "Size in MiB at which QNError.log is moved to QNError.log.1 (five older logs are kept).",
     "10"},
    {Setup, LedgerDays,
     "Days the delivery ledger (deliveries.db) keeps its entries, 1 to 3650; older ones are "
     "removed at start-up.",
     "90"},
    {Setup, OutboxHours,
     "Hours a mail that cannot be delivered for now waits in the outbox (outbox.db) and is "
     "tried again, 1 to 8760; after that it is recorded as expired.",
     "120"},
    {Setup, BounceAddress,
     "Address bounces come back to, e.g. bounces@bbs.example.org; each mail's envelope sender "
     "is then bounces+TOKEN@bbs.example.org. Empty: the envelope sender is the From address.",
     ""},
    {Setup, BounceMaildir,
     "Maildir the bounce address is delivered to; its new mail is read at each scan. Empty: "
     "none is read.",
     ""},
    {Stats, Total, "Number of scans started.", "0"},
    {Stats, Personal, "Number of new-mail notifications.", "0"},
    {Stats, Activity, "Number of activity reports.", "0"},
    {Stats, Subscribers, "Number of new subscribers.", "0"},
    {Stats, MessagesFwd, "Number of messages forwarded to e-mail.", "0"},
    {Stats, TotalSubscribers, "Number of subscribers the last complete scan logged in.", "0"},
    {Stats, Since, "Date the counters run from, mm/dd/yyyy.", "today", false,
     SwitchRule::NotASwitch, todaysDate},
};

// Edits (insert, delete, replace) that turn one text into the other.
qsizetype editDistance(QStringView a, QStringView b) {
    std::vector<qsizetype> row(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[size_t(j)];
            const qsizetype replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, replace});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

const CatalogueEntry* entryOf(QLatin1StringView section, QLatin1StringView key) {
    for (const CatalogueEntry& entry : Entries) {
        if (section == entry.section && key == entry.key)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::span<const CatalogueEntry> catalogue() {
    return Entries;
}

const CatalogueEntry* findInCatalogue(QStringView section, QStringView key) {
    for (const CatalogueEntry& entry : Entries) {
        if (section == entry.section && key == entry.key)
            return &entry;
    }
    return nullptr;
}

QString defaultOf(const CatalogueEntry& entry) {
    return entry.currentDefault ? entry.currentDefault() : QString::fromUtf8(entry.defaultValue);
}

QString value(const SettingsStore& store, QLatin1StringView section, QLatin1StringView key) {
    const CatalogueEntry* entry = entryOf(section, key);
    Q_ASSERT_X(entry, "Settings::value", "key not in the catalogue");
    return store.ReadSetting(QString(section), QString(key), entry ? defaultOf(*entry) : QString());
}

QString setupValue(const SettingsStore& store, QLatin1StringView key) {
    return value(store, Setup, key);
}

bool isOn(const SettingsStore& store, QLatin1StringView key) {
    const CatalogueEntry* entry = entryOf(Setup, key);
    Q_ASSERT_X(entry && entry->rule != SwitchRule::NotASwitch, "Settings::isOn",
               "key is no switch of the catalogue");
    const QString text = setupValue(store, key);
    if (entry && entry->rule == SwitchRule::OnlyWhenOne)
        return text == QLatin1String("1");
    return text != QLatin1String("0");
}

QString nearestInCatalogue(QStringView text) {
    // The key name counts first: a known key under the wrong section is found
    // before a nearer-looking key of the right one.
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString wantedSection =
        (slash < 0 ? QStringView() : text.left(slash)).toString().toLower();
    const QString wantedKey = text.mid(slash + 1).toString().toLower();
    const CatalogueEntry* best = nullptr;
    std::pair<qsizetype, qsizetype> bestDistance;
    for (const CatalogueEntry& entry : Entries) {
        const std::pair distance{editDistance(wantedKey, QString(entry.key).toLower()),
                                 editDistance(wantedSection, QString(entry.section).toLower())};
        if (!best || distance < bestDistance) {
            best = &entry;
            bestDistance = distance;
        }
    }
    return QString(best->section) + QLatin1Char('/') + QString(best->key);
}

} // namespace quillon::Settings
