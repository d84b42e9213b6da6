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
        // Invisible marks, the byte order mark and a tag character that hide text.
        {u"zw\u200bsp wj\u2060bom\ufeffalm\u061ctag\U000E0041"_s, u"zw sp wj bom alm tag "_s},
        // Joiners shape emoji and scripts; they neither hide nor reorder.
        {u"\U0001F469\u200d\U0001F4BB"_s, u"\U0001F469\u200d\U0001F4BB"_s},
        {QString(), QString()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(safeLineText(text), expected);
}

// A text of several lines keeps its line breaks and tabs, nothing else.
TEST(LineTextTest, ATextOfSeveralLinesKeepsOnlyItsLineBreaksAndTabs) {
    const std::pair<QString, QString> cases[] = {
        {u"one\r\ntwo\nthree\tcolumn"_s, u"one\r\ntwo\nthree\tcolumn"_s},
        {u"all mail\rdelivered\x1b[2K\u2028\u202e!"_s, u"all mail delivered [2K  !"_s},
        {u"ends in cr\r"_s, u"ends in cr "_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(safeText(text), expected);
}

} // namespace
