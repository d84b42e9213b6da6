/*
 * Holds the table of known settings and reads stored values through it. A read finds the row by
 * section and key, takes the stored text from the SettingsStore, has it checked against the row,
 * and falls back to the row's default when nothing is stored or the text is refused; a refusal is
 * reported through the store. Switches take a path of their own: value() passes their text on
 * unchecked, and isOn() reports odd texts and applies the row's rule. The table is constant and
 * shared by all readers, and nothing read is cached, so each call asks the store again. An unknown
 * name can be matched to the nearest row by edit distance.
 */
#include "SettingsCatalogue.h"

#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <QDate>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace quillon::Settings {
namespace {

using namespace Key;

constexpr auto UnlessZero = SwitchRule::OnUnlessZero;
constexpr auto OnlyOne = SwitchRule::OnlyWhenOne;
// 32767, the upper limit of rows whose number has to fit a signed 16-bit integer.
constexpr qint64 Short = std::numeric_limits<std::int16_t>::max();
// One below the largest qint64, so a counter at its limit can still be raised by one without
// overflowing.
constexpr qint64 Counter = std::numeric_limits<qint64>::max() - 1;

QString todaysDate() {
    return QDate::currentDate().toString(QStringLiteral("MM/dd/yyyy"));
}

// One constructor per type, so that each row says what it holds.
constexpr CatalogueEntry text(QLatin1StringView section, QLatin1StringView key, const char* meaning,
                              const char* defaultValue, const char* offered = nullptr) {
    // The braces fill CatalogueEntry by position, so their order must follow its members. The
    // other constructors start from this row and change only what differs, which leaves both
    // limits at 0 unless they set them.
    return {section, key, meaning, defaultValue, SettingType::Text, SwitchRule::NotASwitch,
            0,       0,   nullptr, offered};
}
constexpr CatalogueEntry secret(QLatin1StringView key, const char* meaning,
                                const char* offered = nullptr) {
    CatalogueEntry entry = text(Setup, key, meaning, "", offered);
    entry.type = SettingType::Secret;
    // value() looks at this flag, not at the type, when it decides whether a refused text may
    // appear in the log.
    entry.secret = true;
    return entry;
}
// `rule` settles how texts other than "0" and "1" are read; see switchIsOn.
constexpr CatalogueEntry switchOf(QLatin1StringView key, const char* meaning,
                                  const char* defaultValue, SwitchRule rule) {
    CatalogueEntry entry = text(Setup, key, meaning, defaultValue);
    entry.type = SettingType::Switch;
    entry.rule = rule;
    return entry;
}
constexpr CatalogueEntry integer(QLatin1StringView section, QLatin1StringView key,
                                 const char* meaning, const char* defaultValue, qint64 minimum,
                                 qint64 maximum) {
    CatalogueEntry entry = text(section, key, meaning, defaultValue);
    entry.type = SettingType::Integer;
    entry.minimum = minimum;
    entry.maximum = maximum;
    return entry;
}
constexpr CatalogueEntry ofType(SettingType type, QLatin1StringView key, const char* meaning,
                                const char* defaultValue, const char* offered = nullptr) {
    CatalogueEntry entry = text(Setup, key, meaning, defaultValue, offered);
    entry.type = type;
    return entry;
}
constexpr CatalogueEntry hostOf(QLatin1StringView key, const char* meaning,
                                const char* defaultValue, bool withPort, const char* offered) {
    CatalogueEntry entry = ofType(SettingType::HostPort, key, meaning, defaultValue, offered);
    // For a host row `maximum` is not a limit on a number: it carries withPort as 1 or 0.
    entry.maximum = withPort ? 1 : 0;
    return entry;
}

// A pair of section and key must stand here only once: findInCatalogue stops at the first match
// while entryOf keeps the last, so a doubled row would give the two different answers. Row order
// matters to nearestInCatalogue, which prefers the earlier of two equally near rows.
constexpr CatalogueEntry Entries[] = {
    ofType(SettingType::Path, DataPath,
           "Name or path of the subscriber database file; \"x\" means not configured.", "x",
           "notify.mdb"),
    integer(Setup, NInterval, "Minutes between two subscriber scans.", "60", 0, Short),
    integer(Setup, ReserveNode, "Node number the program takes on the BBS server for its logins.",
            "0", 0, Short),
    hostOf(WChostname,
           "Machine name of the BBS server, with \":port\" when not 4632; the scans, the setup "
           "dialog and the start-up checks connect there.",
           "", true, "Localhost"),
    hostOf(MailHost, "Host name of the SMTP server.", "Localhost", false, nullptr),
    hostOf(HostAddress, "IP address of the SMTP server.", "0", false, "127.0.0.1"),
    ofType(SettingType::Port, MailPort, "TCP port of the SMTP server.", "25"),
    [] {
        // The row constructors have no parameter for the choices, so a lambda sets them on the
        // finished entry; they are one text, separated by "|".
        CatalogueEntry entry = ofType(SettingType::Choice, MailSecurity,
                                      "Connection security to the SMTP server.", "none");
        entry.choices = "none|starttls|tls";
        return entry;
    }(),
    text(Setup, MailUser, "User name for the SMTP login; empty: no login.", ""),
    secret(MailAuthPass, "Password for the SMTP login."),
    ofType(SettingType::Address, MailFromAddress, "Address given as the sender of outgoing mail.",
           ""),
    text(Setup, From,
         "The system's name: sender name of outgoing mail and used in texts; the forwarding "
         "banner names the notify account (MailTo) while it is blank.",
         " ", "Quillon Notify"),
    text(Setup, Subject, "Subject of the new-mail notification.", " ", "You have Mail waiting!"),
    ofType(SettingType::Address, AdminEmail,
           "The administrator's address, the Reply-To of outgoing mail.", ""),
    switchOf(Numerics, "\"1\" once the setup dialog was confirmed; \"0\" asks for it at start.",
             "0", UnlessZero),
    switchOf(UseMail, "Subscription inbox: \"0\" is off, anything else on.", "1", UnlessZero),
    text(Setup, MailTo, "User name of the notify account that receives subscription messages.",
         "Quillon Notify"),
    secret(MailPasswd, "Password of the notify account (no built-in value).", "BRAMBLE"),
    text(Setup, MailSecLev, "Security profile given to the notify account when it is created.",
         "< SELECT >"),
    integer(Setup, SubConf, "Conference number for subscription messages.", "0", 0, Short),
    switchOf(MailNotify, "New-mail notification: \"0\" is off, anything else on.", "1", UnlessZero),
    switchOf(MailForward, "Mail forwarding: on only when \"1\".", "0", OnlyOne),
    switchOf(Pager, "Administrator pager alert: on only when \"1\".", "0", OnlyOne),
    text(Setup, PgSubject, "Eight-character subject marker that triggers the pager alert.", "0",
         "HIT ME!!"),
    ofType(SettingType::Address, PgEmail, "Address of the administrator's pager; \"0\" means none.",
           "0"),
    integer(Setup, PagerMaxPerScan,
            "Most pager alerts one scan sends; further marked messages are marked read without "
            "an alert.",
            "3", 1, 100),
    [] {
        // Days between activity scans; 22 days is the longest the minute count holds.
        CatalogueEntry entry = integer(
            Setup, ScanForActivity,
            "Conference activity scan: \"0\" is off, else the number of days between scans.", "0",
            0, 22);
        // The row stays an Integer, so value() still checks its text, but with a rule it also
        // passes the assertion in isOn. A stored "7" thus reads as 7 days through integer() and as
        // on through isOn(), without a report that it is neither 0 nor 1.
        entry.rule = UnlessZero;
        return entry;
    }(),
    text(Setup, ActivityTimer, "Content of the setup dialog's activity-interval box.", "7"),
    switchOf(NoUse, "\"1\" once the setup dialog has created the notify account.", "0", OnlyOne),
    text(Setup, BBSName, "Name of the BBS, stored at each start; sender of the pager alert.",
         "System"),
    text(Setup, SysopName, "User name of the system operator, stored at each start.", "0"),
    integer(
        Setup, ErrorLogMaxMiB,
        "Size in MiB at which QNError.log is moved to QNError.log.1 (five older logs are kept).",
        "10", 1, 1024 * 1024),
    integer(Setup, LedgerDays,
            "Days the delivery ledger (deliveries.db) keeps its entries; older ones are removed at "
            "start-up.",
            "90", 1, 3650),
    integer(Setup, OutboxHours,
            "Hours a mail that cannot be delivered for now waits in the outbox (outbox.db) and is "
            "tried again; after that it is recorded as expired.",
            "120", 1, 8760),
    ofType(SettingType::Address, BounceAddress,
           "Address bounces come back to, e.g. bounces@bbs.example.org; each mail's envelope "
           "sender is then bounces+TOKEN@bbs.example.org. Empty: the envelope sender is the From "
           "address.",
           ""),
    text(Setup, BounceMaildir,
         "Maildir the bounce address is delivered to; its new mail is read at each scan. Empty: "
         "none is read.",
         ""),
    integer(Setup, BounceDays,
            "Days a bounce counts towards the bounce score of its address (a hard bounce 1, a "
            "soft one 0.5).",
            "7", 1, 365),
    integer(Setup, BounceScore,
            "Bounce score at which mail to an address is held and recorded \"skipped: address "
            "bounced\".",
            "3", 1, 1000),
    integer(Stats, Total, "Number of scans started.", "0", 0, Counter),
    integer(Stats, Personal, "Number of new-mail notifications.", "0", 0, Counter),
    integer(Stats, Activity, "Number of activity reports.", "0", 0, Counter),
    integer(Stats, Subscribers, "Number of new subscribers.", "0", 0, Counter),
    integer(Stats, MessagesFwd, "Number of messages forwarded to e-mail.", "0", 0, Counter),
    integer(Stats, TotalSubscribers, "Number of subscribers the last complete scan logged in.", "0",
            0, Counter),
    [] {
        CatalogueEntry entry =
            text(Stats, Since, "Date the counters run from, mm/dd/yyyy.", "today");
        // defaultOf prefers this function to the fixed text, so a missing date reads as the
        // current day and not as the word "today".
        entry.currentDefault = todaysDate;
        return entry;
    }(),
};

// Edits (insert, delete, replace) that turn one text into the other.
qsizetype editDistance(QStringView a, QStringView b) {
    // One row of the usual distance table is enough: after step i, row[j] is the distance between
    // the first i characters of `a` and the first j of `b`. The extra cell stands for the empty
    // beginning of `b`.
    std::vector<qsizetype> row(size_t(b.size()) + 1);
    // Reaching j characters from an empty text takes j inserts; with an empty `a` this row is
    // already the answer.
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value to the left of the cell being filled, which the single
        // row would otherwise have overwritten.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[size_t(j)];
            const qsizetype replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            // The three candidates are deleting from `a`, inserting from `b`, and replacing or
            // keeping the character. For "ab" and "b" the row goes from 0 1 to 1 1 and then 2 1,
            // so the distance is 1.
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, replace});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

} // namespace

// The span points at the constant table itself, so it stays valid for the whole run.
std::span<const CatalogueEntry> catalogue() {
    return Entries;
}

// The comparison is exact, upper and lower case included. An unknown name gives nullptr and no
// assertion, so this is the lookup for names that may not exist; entryOf is for keys the code
// itself names.
const CatalogueEntry* findInCatalogue(QStringView section, QStringView key) {
    for (const CatalogueEntry& entry : Entries) {
        if (section == entry.section && key == entry.key)
            return &entry;
    }
    return nullptr;
}

// A function in the row wins over its fixed text and runs at each call, so the default date can
// differ between two calls around midnight.
QString defaultOf(const CatalogueEntry& entry) {
    return entry.currentDefault ? entry.currentDefault() : QString::fromUtf8(entry.defaultValue);
}

const CatalogueEntry& entryOf(QLatin1StringView section, QLatin1StringView key) {
    const CatalogueEntry* entry = nullptr;
    // Runs through the whole table without stopping at a match.
    for (const CatalogueEntry& candidate : Entries) {
        if (section == candidate.section && key == candidate.key)
            entry = &candidate;
    }
    // Stops a debug build at a key without a row; release builds compile the check out and go on
    // to the substitute below.
    Q_ASSERT_X(entry, "Settings::entryOf", "key not in the catalogue");
    // A key the program names is in the table; reading it as an empty text is
    // the least harm should one be missed in a release build.
    static const CatalogueEntry Unknown = text(Setup, QLatin1StringView(), "", "");
    // The substitute is static, so the returned reference stays valid after the call, just like
    // one into the table.
    return entry ? *entry : Unknown;
}

// Tests for nullptr, not for an empty text. WChostname has an empty default but offers
// "Localhost"; MailPort offers nothing of its own and so shows its default "25".
QString offeredOf(const CatalogueEntry& entry) {
    return entry.offered ? QString::fromUtf8(entry.offered) : defaultOf(entry);
}

QString value(const SettingsStore& store, QLatin1StringView section, QLatin1StringView key) {
    const CatalogueEntry& entry = entryOf(section, key);
    const std::optional<QString> stored = store.stored(QString(section), QString(key));
    // A setting that was never stored is normal and gives the default without a report; a stored
    // empty text is a value and goes on to the check.
    if (!stored)
        return defaultOf(entry);
    // Must come before the check: each text of a switch has a meaning under its rule, and isOn
    // needs the original text to report it.
    if (entry.type == SettingType::Switch)
        return *stored;
    const Checked checked = check(entry, *stored);
    // Returns the text the check hands back, not the stored one, so callers see the value in the
    // form the check gives it.
    if (checked.value)
        return *checked.value;
    const QString fallback = defaultOf(entry);
    // A password is never written to the log, not even a refused one.
    const QString shown = entry.secret ? QStringLiteral("(a password, not shown)")
                                       : QStringLiteral("\"%1\"").arg(*stored);
    // The texts go in through a single arg() call, so a "%4" inside a stored value is not taken
    // for a place to fill. The store gets the report, and the read itself still succeeds with the
    // default.
    store.reportBadValue(
        QStringLiteral("- SETTING %1/%2 %3 IS NOT %4, USING \"%5\"")
            .arg(QString(section), QString(key), shown, allowedValues(entry), fallback));
    return fallback;
}

QString setupValue(const SettingsStore& store, QLatin1StringView key) {
    return value(store, Setup, key);
}

// Reads the Setup section only and is meant for Integer rows: toLongLong gives 0 for a text that
// is no number. With nothing stored, ErrorLogMaxMiB yields 10, from which ErrorLog::maxBytes makes
// 10485760 bytes.
qint64 integer(const SettingsStore& store, QLatin1StringView key) {
    return setupValue(store, key).toLongLong();
}

// The rules differ only for texts other than "0" and "1": "yes" or an empty text is off under
// OnlyWhenOne and on otherwise.
bool switchIsOn(const CatalogueEntry& entry, const QString& text) {
    if (entry.rule == SwitchRule::OnlyWhenOne)
        return text == QLatin1String("1");
    return text != QLatin1String("0");
}

bool isOn(const SettingsStore& store, QLatin1StringView key) {
    const CatalogueEntry& entry = entryOf(Setup, key);
    // Tests the rule and not the type, which lets an Integer row with a rule, such as
    // ScanForActivity, be asked as a switch.
    Q_ASSERT_X(entry.rule != SwitchRule::NotASwitch, "Settings::isOn",
               "key is no switch of the catalogue");
    const QString text = setupValue(store, key);
    // Only true switches are reported, since other numbers are ordinary values of an Integer row.
    // A stored "yes" is reported as OFF for MailForward and as ON for MailNotify, matching what is
    // returned below.
    if (entry.type == SettingType::Switch && text != QLatin1String("0") &&
        text != QLatin1String("1"))
        store.reportBadValue(
            QStringLiteral("- SETTING Setup/%1 \"%2\" IS NOT 0 OR 1, READ AS %3")
                .arg(QString(key), text,
                     switchIsOn(entry, text) ? QStringLiteral("ON") : QStringLiteral("OFF")));
    return switchIsOn(entry, text);
}

QString nearestInCatalogue(QStringView text) {
    // The key name counts first: a known key under the wrong section is found
    // before a nearer-looking key of the right one.
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    // Without a slash the section is empty and the whole text counts as the key, because slash + 1
    // is then 0. Lower case on both sides keeps a mere difference in case from counting as an
    // edit.
    const QString wantedSection =
        (slash < 0 ? QStringView() : text.left(slash)).toString().toLower();
    const QString wantedKey = text.mid(slash + 1).toString().toLower();
    const CatalogueEntry* best = nullptr;
    std::pair<qsizetype, qsizetype> bestDistance;
    for (const CatalogueEntry& entry : Entries) {
        // Pairs compare by their first member, so the section distance only decides between keys
        // that are equally near.
        const std::pair distance{editDistance(wantedKey, QString(entry.key).toLower()),
                                 editDistance(wantedSection, QString(entry.section).toLower())};
        // The test for no `best` yet is needed because bestDistance starts at 0 and 0, which no
        // distance can undercut. The strict comparison keeps the earlier row on a tie.
        if (!best || distance < bestDistance) {
            best = &entry;
            bestDistance = distance;
        }
    }
    // `best` is set here because the table has rows. Some name comes back however far it is from
    // the text, so a caller can offer it only as a suggestion.
    return QString(best->section) + QLatin1Char('/') + QString(best->key);
}

} // namespace quillon::Settings
