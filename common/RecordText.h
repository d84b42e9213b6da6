#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// Text fields of the server records: Windows-1252, fixed width, blank-padded.
namespace quillon::RecordText {

// Windows-1252 bytes of `text`; a character the code page lacks becomes "?".
QByteArray toWindows1252(const QString& text);
QString fromWindows1252(const char* bytes, std::size_t size);

// Puts `value` at the start of the field, pads with blanks, cuts at its width.
void fill(char* field, std::size_t width, const QString& value);
template <std::size_t N> void fill(char (&field)[N], const QString& value) {
    fill(field, N, value);
}

// All N characters of the field (trailing blanks included; the reader trims).
QString read(const char* field, std::size_t width);
template <std::size_t N> QString read(const char (&field)[N]) {
    return read(field, N);
}

} // namespace quillon::RecordText
