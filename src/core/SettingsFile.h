#pragma once

#include <QByteArray>
#include <QList>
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

// A line that was not understood and left out; numbered from 1.
struct SkippedLine {
    int number;
    QString reason;
};

struct Parsed {
    Contents contents;
    QList<SkippedLine> skipped;
};

// Reads the file as the program writes it and as people edit it by hand: values
// with or without quotes, blanks around "=", comment lines (";" or "#"), LF or
// CR LF line ends. A line that cannot be understood is skipped and listed; every
// other value is kept. Nothing when the text is not a settings file at all: not
// UTF-8 text, or not one line of it understood.
std::optional<Parsed> parse(const QByteArray& text);

// Whether a section or key name can be stored (non-empty, whole UTF-16, no
// brackets, "=", control characters or blanks at either end).
bool isValidName(const QString& name);

} // namespace quillon::SettingsFile
