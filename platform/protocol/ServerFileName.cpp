/*
 * Parses a server file name from left to right: each helper checks the front of one shared view
 * and cuts off what it accepted, so the order of the calls is the grammar. A step that fails ends
 * the parse with no result.
 */
#include "ServerFileName.h"

#include <limits>

namespace quillon::protocol {
namespace {

bool consume(std::string_view& rest, std::string_view literal) {
    if (!rest.starts_with(literal))
        return false;
    rest.remove_prefix(literal.size());
    return true;
}

// A decimal number that fits an int32, without sign, blanks or leading zeros.
std::optional<std::int32_t> consumeNumber(std::string_view& rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    // "0" passes while "007" does not. Ten digits at most keep the sum far inside an int64, so
    // 2147483648 is added up exactly and then refused by the range check below.
    if (digits == 0 || (digits > 1 && rest[0] == '0') || digits > 10)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i)
        value = value * 10 + (rest[i] - '0');
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    rest.remove_prefix(digits);
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<ServerFileName> parseServerFileName(std::string_view name) {
    std::string_view rest = name;
    ServerFileName parsed;
    if (!consume(rest, "wc:\\conf("))
        return std::nullopt;
    const auto conference = consumeNumber(rest);
    if (!conference || !consume(rest, ")\\message("))
        return std::nullopt;
    const auto id = consumeNumber(rest);
    if (!id || !consume(rest, ")"))
        return std::nullopt;
    parsed.conference = *conference;
    parsed.messageId = *id;
    if (rest.empty())
        return parsed;
    if (rest == "\\attach") {
        parsed.kind = ServerFileName::Kind::Attachment;
        return parsed;
    }
    return std::nullopt;
}

} // namespace quillon::protocol
