#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace quillon::SettingsFile {

// Section -> key -> value.
using Contents = QMap<QString, QMap<QString, QString>>;

// The text form of the settings file. Every value is quoted and escaped, so
// blanks at either end, "=", ";", "#", quotes, backslashes and line breaks all
// survive. UTF-8; a lone surrogate in a value becomes U+FFFD.
QByteArray serialize(const Contents& contents);

// The contents, or nothing when the text is not a well-formed settings file.
std::optional<Contents> parse(const QByteArray& text);

// Whether a section or key name can be stored (non-empty, whole UTF-16, no
// brackets, "=", control characters or blanks at either end).
bool isValidName(const QString& name);

} // namespace quillon::SettingsFile
