#pragma once

#include <QLatin1StringView>
#include <QString>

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

// One key of the catalogue: what it holds and the value the program works with
// while it was never written. This is the only place such a value is written;
// the program reads through the accessors below. (The setup dialog may offer
// another value to start from.)
struct CatalogueEntry {
    QLatin1StringView section;
    QLatin1StringView key;
    const char* meaning;
    const char* defaultValue;
    // A password: shown by `ps` and kept in shell history when given on the
    // command line.
    bool secret = false;
    SwitchRule rule = SwitchRule::NotASwitch;
    // A default that depends on the moment it is read; `defaultValue` then says
    // so in words.
    QString (*currentDefault)() = nullptr;
};

// Every key of sections "Setup" and "Stats", in the order people look for them.
std::span<const CatalogueEntry> catalogue();

// The entry of exactly this section and key, letter case included; null when none.
const CatalogueEntry* findInCatalogue(QStringView section, QStringView key);

// The value the program works with while the entry's key was never written.
QString defaultOf(const CatalogueEntry& entry);

// The stored text of a catalogued key, or its catalogue default while it was
// never written. A key missing from the catalogue is a programming fault: it
// asserts, and reads as empty.
QString value(const SettingsStore& store, QLatin1StringView section, QLatin1StringView key);
QString setupValue(const SettingsStore& store, QLatin1StringView key);
// A switch of section "Setup", read by its catalogue rule.
bool isOn(const SettingsStore& store, QLatin1StringView key);

// "Section/Key" of the entry nearest to `text` ("Section/Key" or a bare key
// name): the nearest key name, then the nearest section; letter case ignored.
QString nearestInCatalogue(QStringView text);

} // namespace quillon::Settings
