/*
 * Converts text to single bytes and back one UTF-16 unit at a time. One table serves both
 * directions: encoding searches it for the character, decoding indexes it by the byte.
 */
#include "AnsiText.h"

#include <array>

namespace kestrin {
namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// U+20AC is found at index 0 and becomes 0x80. The test against 0 keeps U+0000 and the unassigned
// slots from ever matching.
char encode(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (std::size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] != 0 && HighControls[i] == c)
            return char(0x80 + i);
    }
    return '?';
}

// Byte 0x80 gives U+20AC, while an unassigned byte such as 0x81 passes through as U+0081.
char16_t decode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F && HighControls[b - 0x80] != 0)
        return HighControls[b - 0x80];
    return b;
}

} // namespace

QByteArray toAnsi(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // A character outside the basic plane is two surrogate units here, so it becomes two question
    // marks.
    for (const QChar c : text)
        out += encode(c.unicode());
    return out;
}

QString fromAnsi(const char* bytes, std::size_t size) {
    QString out;
    out.reserve(qsizetype(size));
    for (std::size_t i = 0; i < size; ++i)
        out += QChar(decode(static_cast<unsigned char>(bytes[i])));
    return out;
}

} // namespace kestrin
