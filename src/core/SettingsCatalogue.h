#pragma once

#include <QLatin1StringView>
#include <QString>

#include <limits>
#include <optional>
#include <span>

namespace quillon {
class SettingsStore;
}

namespace quillon::Settings {

// How a switch reads its text.
enum class SwitchRule : unsigned char {
    NotASwitch,
    OnUnlessZero, // any text but "0" is on
    OnlyWhenOne,  // exactly "1" is on
};

// What a setting holds; each type has one parser (Settings::check).
enum class SettingType : unsigned char {
    Switch,   // "0" or "1", read by its rule
    Integer,  // a whole number within the entry's range
    Port,     // a TCP port, 1 to 65535
    Choice,   // one word of the entry's list
    Address,  // a mail address under the shared rule
    HostPort, // a host name or IP address, with ":port" where the entry allows one
    Path,     // a file name or path
    Text,     // one line of text
    Secret,   // one line of text that is a password
};

// One key of the catalogue: what it holds and the value the program works with
// while it was never written. This is the only place such a value is written;
// the program reads through the accessors below.
struct CatalogueEntry {
    QLatin1StringView section;
    QLatin1StringView key;
    const char* meaning;
    const char* defaultValue;
    SettingType type = SettingType::Text;
    SwitchRule rule = SwitchRule::NotASwitch;
    // Integer: the range. HostPort: whether a ":port" may follow (maximum 1).
    qint64 minimum = 0;
    qint64 maximum = 0;
    // Choice: the allowed words, separated by "|".
    const char* choices = nullptr;
    // What the setup dialog offers while the key was never written; it is
    // stored when the dialog is confirmed. Null: the default.
    const char* offered = nullptr;
    // A default that depends on the moment it is read; `defaultValue` then says
    // so in words.
    QString (*currentDefault)() = nullptr;
    // A password: shown by `ps` and kept in shell history when given on the
    // command line.
    bool secret = false;
};

// Every key of sections "Setup" and "Stats", in the order people look for them.
std::span<const CatalogueEntry> catalogue();

// The entry of exactly this section and key, letter case included; null when none.
const CatalogueEntry* findInCatalogue(QStringView section, QStringView key);
// The entry of a key the program names; asserts that there is one.
const CatalogueEntry& entryOf(QLatin1StringView section, QLatin1StringView key);

// The value the program works with while the entry's key was never written.
QString defaultOf(const CatalogueEntry& entry);
// What the setup dialog shows while the key was never written.
QString offeredOf(const CatalogueEntry& entry);

// A text checked against its entry's type.
struct Checked {
    // The text to store (a number without blanks or leading zeros); empty
    // optional when the type refuses the text.
    std::optional<QString> value;
    // Why it was refused, naming what is allowed.
    QString problem;
};
// The catalogue default always passes: it is what the key means while unset.
Checked check(const CatalogueEntry& entry, const QString& text);
// "a whole number from 0 to 32767", "0 or 1", "one of none, starttls, tls", ...
QString allowedValues(const CatalogueEntry& entry);
// The type as --list-settings shows it: "integer 0..32767", "switch", ...
QString typeText(const CatalogueEntry& entry);

// The stored text of a catalogued key, checked by its type: its catalogue
// default while it was never written, and also when the stored text fails its
// type (the error log then gets one line per such value). A switch's text is
// read by its rule. A key missing from the catalogue is a programming fault.
QString value(const SettingsStore& store, QLatin1StringView section, QLatin1StringView key);
QString setupValue(const SettingsStore& store, QLatin1StringView key);
// An integer or port setting of section "Setup" as a number.
qint64 integer(const SettingsStore& store, QLatin1StringView key);
// A switch of section "Setup", read by its catalogue rule.
bool isOn(const SettingsStore& store, QLatin1StringView key);
// The same rule on a text (the setup dialog's check boxes).
bool switchIsOn(const CatalogueEntry& entry, const QString& text);

// "Section/Key" of the entry nearest to `text` ("Section/Key" or a bare key
// name): the nearest key name, then the nearest section; letter case ignored.
QString nearestInCatalogue(QStringView text);

} // namespace quillon::Settings
