/*
 * Turns Qt strings into single-byte Windows-1252 text and back, one UTF-16 code unit at a time,
 * and lays such text into fixed-width fields. Both directions use the same table for 0x80 to 0x9F,
 * so a byte decoded and encoded again comes out unchanged. Encoding does not fail: it puts a
 * question mark in place of what it cannot hold, so a caller that must notice a loss has to
 * compare a round trip.
 */
#include "RecordText.h"

#include <array>
#include <cstring>

namespace quillon::RecordText {
namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char encode(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    // The five unassigned bytes read as the control characters of the same
    // number, and are written back as those bytes.
    if (c >= 0x80 && c <= 0x9F && HighControls[c - 0x80] == 0)
        return char(c);
    // The index is the byte less 0x80: U+20AC sits at index 0 and becomes 0x80.
    for (std::size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == c && c != 0)
            return char(0x80 + i);
    }
    return '?';
}

char16_t decode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        const char16_t mapped = HighControls[b - 0x80];
        return mapped ? mapped : char16_t(b);
    }
    return b;
}

} // namespace

QByteArray toWindows1252(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += encode(c.unicode());
    return out;
}

QString fromWindows1252(const char* bytes, std::size_t size) {
    QString out;
    out.reserve(qsizetype(size));
    for (std::size_t i = 0; i < size; ++i)
        out += QChar(decode(static_cast<unsigned char>(bytes[i])));
    return out;
}

// Writes exactly `width` bytes and no terminator, so an empty value leaves a field of blanks.
void fill(char* field, std::size_t width, const QString& value) {
    const QByteArray bytes = toWindows1252(value);
    const std::size_t used = std::min(width, std::size_t(bytes.size()));
    std::memcpy(field, bytes.constData(), used);
    std::memset(field + used, ' ', width - used);
}

QString read(const char* field, std::size_t width) {
    return fromWindows1252(field, width);
}

} // namespace quillon::RecordText
