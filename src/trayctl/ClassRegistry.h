#pragma once

// The per-user registry of control classes: which library holds each class
// identifier, so a host can load a control by its class identifier.
//
// The file is $XDG_CONFIG_HOME/ControlClasses/registry.conf (~/.config when
// XDG_CONFIG_HOME is unset or not absolute), UTF-8, one class a line:
//     KestrinCtl.cKestrin=/usr/lib/x86_64-linux-gnu/libkestrin.so.1
// Blank lines and lines starting with "#" are comments.

#include "KestrinExport.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace kestrin::ClassRegistry {

// Class identifier -> absolute path of the library.
using Entries = QMap<QString, QString>;

KESTRIN_EXPORT QString filePath();

KESTRIN_EXPORT QByteArray serialize(const Entries& entries);
// Nothing when the text is not a registry: a line without "=", an invalid
// class identifier, or a library path that is not absolute.
KESTRIN_EXPORT std::optional<Entries> parse(const QByteArray& text);

// A class identifier: letters, digits, "_" and ".", starting with a letter.
KESTRIN_EXPORT bool isValidClassId(const QString& classId);

// The registry's entries: none when the file is missing, nothing when it
// cannot be read or is not a registry.
KESTRIN_EXPORT std::optional<Entries> read();
// Sets or, for an empty path, removes one class, keeping every other entry.
// False, leaving the file as it was, when the file is not a registry, the
// entry is invalid, or the file cannot be written.
KESTRIN_EXPORT bool update(const QString& classId, const QString& libraryPath);

} // namespace kestrin::ClassRegistry
