#pragma once

#include <QLatin1StringView>
#include <QString>

#include <span>

namespace quillon::Settings {

// One key of the catalogue, for people: what it holds and the value the
// program works with while it was never written. (Readers still pass their own
// defaults; the setup dialog may offer another value to start from.)
struct CatalogueEntry {
    QLatin1StringView section;
    QLatin1StringView key;
    const char* meaning;
    const char* defaultValue;
    // A password: shown by `ps` and kept in shell history when given on the
    // command line.
    bool secret = false;
};

// Every key of sections "Setup" and "Stats", in the order people look for them.
std::span<const CatalogueEntry> catalogue();

// The entry of exactly this section and key, letter case included; null when none.
const CatalogueEntry* findInCatalogue(QStringView section, QStringView key);

// "Section/Key" of the entry nearest to `text` ("Section/Key" or a bare key
// name): the nearest key name, then the nearest section; letter case ignored.
QString nearestInCatalogue(QStringView text);

} // namespace quillon::Settings
