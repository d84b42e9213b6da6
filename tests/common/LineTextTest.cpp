#include "LineText.h"

#include <gtest/gtest.h>

#include <QString>

#include <utility>

using namespace quillon;
using namespace Qt::StringLiterals;

namespace {

// The cleaning the error log, the status lines and bbsctl's listings share.
TEST(LineTextTest, EveryCharacterThatCouldBreakOrHideALineBecomesABlank) {
    const std::pair<QString, QString> cases[] = {
        {u"plain text, é 日本 \U0001F600"_s, u"plain text, é 日本 \U0001F600"_s},
        {u"a\r\n- COULD NOT CONNECT TO WILDCAT! 1/1/99"_s,
         u"a  - COULD NOT CONNECT TO WILDCAT! 1/1/99"_s},
        {u"cr\rlf\ntab\tnul"_s + QChar(0) + u"esc\x1b[2Jdel\x7f"_s, u"cr lf tab nul esc [2Jdel "_s},
        {u"nel\u0085c1\u009bls\u2028ps\u2029"_s, u"nel c1 ls ps "_s},
        {u"rlo\u202eabc\u202c lri\u2066x\u2069"_s, u"rlo abc  lri x "_s},
        {QString(), QString()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(safeLineText(text), expected);
}

} // namespace
