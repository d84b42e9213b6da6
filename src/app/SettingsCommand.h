#pragma once

#include <QStringList>

#include <cstdio>

namespace quillon {

class SettingsStore;

// `notify --get SECTION/KEY`: the stored text. Exit 0; 1 when the key was never
// set or the settings file cannot be read (each said on `err`); 2 for a key
// outside the catalogue.
int getSetting(const SettingsStore& store, const QString& address, std::FILE* out, std::FILE* err);

// `notify --set SECTION/KEY=VALUE ... --set-from-file SECTION/KEY=FILE ...`:
// every value is read and checked by its type before anything is written, so
// one bad value writes nothing. VALUE "-" reads one line of `in` (without echo
// when `in` is a terminal and the key a password). Exit 0; 1 when a value
// cannot be read or the file cannot be written; 2 for a refused key or value.
int setSettings(SettingsStore& store, const QStringList& sets, const QStringList& fromFiles,
                std::FILE* in, std::FILE* err);

// `notify --list-settings`: every key with its default, type and meaning.
QString settingsList();

} // namespace quillon
