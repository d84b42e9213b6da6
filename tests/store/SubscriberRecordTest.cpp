/*
 * Checks the rules a subscriber row obeys without opening a database: how names compare, which
 * defaults a row starts with, how its flags and named fields are read, and which values a field
 * accepts. The comparison and the character count are tested as plain functions, the rest through
 * SubscriberRecord and `checkSubscriberFieldValue`. That check returns quietly for an accepted
 * value and throws an AppError for a refused one, so its test is built around both outcomes.
 */
#include "store/SubscriberRecord.h"
#include "core/AppError.h"
#include "core/ErrorNumbers.h"
#include "store/NoCaseCompare.h"

#include <gtest/gtest.h>

using namespace quillon;

namespace {

// Reduces a comparison result to -1, 0 or 1, so that tests depend on its direction and not on its
// size: 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(NoCaseCompareTest, EqualWhenOnlyLetterCaseDiffersInAnyScript) {
    const std::pair<const char16_t*, const char16_t*> same[] = {
        {u"ÉLAN", u"élan"},   {u"JOHN DOE", u"john doe"}, {u"O'BRIEN", u"o'brien"},
        {u"ΩMEGA", u"ωmega"}, {u"ДМИТРИЙ", u"дмитрий"},   {u"ÆRØ", u"ærø"},
        {u"", u""},
    };
    for (const auto& [left, right] : same) {
        EXPECT_EQ(compareIgnoringCase(left, right), 0) << QString::fromUtf16(left).toStdString();
        EXPECT_EQ(compareIgnoringCase(right, left), 0);
    }
    // Accents, a trailing blank, the characters % and _, and a longer text with the same beginning
    // all count as differences. Only letter case is folded.
    const std::pair<const char16_t*, const char16_t*> different[] = {
        {u"élan", u"elan"},
        {u"bob", u"bob "},
        {u"a%b", u"a_b"},
        {u"ab", u"a"},
    };
    for (const auto& [left, right] : different) {
        const int order = sign(compareIgnoringCase(left, right));
        EXPECT_NE(order, 0) << QString::fromUtf16(left).toStdString();
        // Swapping the arguments must turn the sign round. A comparison that answered 1 both ways
        // would pass the check for inequality but could not serve as an ordering.
        EXPECT_EQ(sign(compareIgnoringCase(right, left)), -order);
    }
}

TEST(SubscriberRecordTest, DefaultsAndCharacterCounts) {
    const SubscriberRecord defaults = SubscriberRecord::defaults();
    EXPECT_EQ(defaults[SubscriberField::Name], QStringLiteral("0"));
    EXPECT_EQ(defaults[SubscriberField::Scan_For_Newmail], QStringLiteral("No"));
    EXPECT_EQ(defaults[SubscriberField::Forward], QStringLiteral("No"));
    EXPECT_EQ(defaults[SubscriberField::Fwd_Mail], QStringLiteral("0"));

    EXPECT_EQ(characterCount(u""), 0);
    EXPECT_EQ(characterCount(u"élan"), 4);
    EXPECT_EQ(characterCount(u"a\U0001F600b"), 3); // one character, two UTF-16 units
}

// The two flags say "Yes" in any letter case, and nothing else; each reads
// its own field.
TEST(SubscriberRecordTest, FlagsReadTheirOwnFieldsInAnyLetterCase) {
    const struct {
        const char* value;
        bool yes;
    } cases[] = {{"Yes", true},   {"YES", true}, {"yes", true},       {"No", false},
                 {"", false},     {"Y", false},  {"Yes ", false},     {" Yes", false},
                 {"True", false}, {"-1", false}, {"Yesterday", false}};
    for (const auto& c : cases) {
        SubscriberRecord activity = SubscriberRecord::defaults();
        activity[SubscriberField::Scan_For_Newmail] = QString::fromLatin1(c.value);
        EXPECT_EQ(activity.wantsActivityReport(), c.yes) << c.value;
        // The other flag keeps its default "No", so it must stay false even when this one is
        // "Yes". A getter reading the neighbouring flag would fail here.
        EXPECT_FALSE(activity.forwards()) << c.value;

        SubscriberRecord forwarding = SubscriberRecord::defaults();
        forwarding[SubscriberField::Forward] = QString::fromLatin1(c.value);
        EXPECT_EQ(forwarding.forwards(), c.yes) << c.value;
        EXPECT_FALSE(forwarding.wantsActivityReport()) << c.value;
    }
}

TEST(SubscriberRecordTest, NamedFieldsAndTheConferencesInOrder) {
    SubscriberRecord record;
    // Each field gets a text made from its own ordinal, "f0" for the first and "f11" for the last,
    // so a getter reading the wrong position returns a visibly different text. The six conferences
    // must come from ordinals 4 to 9 in that order.
    for (int i = 0; i < SubscriberFieldCount; ++i)
        record.values[size_t(i)] = QStringLiteral("f%1").arg(i);
    EXPECT_EQ(record.name(), QStringLiteral("f0"));
    EXPECT_EQ(record.password(), QStringLiteral("f1"));
    EXPECT_EQ(record.email(), QStringLiteral("f2"));
    EXPECT_EQ(record.forwardAddress(), QStringLiteral("f11"));
    const std::array<QString, 6> conferences{QStringLiteral("f4"), QStringLiteral("f5"),
                                             QStringLiteral("f6"), QStringLiteral("f7"),
                                             QStringLiteral("f8"), QStringLiteral("f9")};
    EXPECT_EQ(record.conferences(), conferences);
}

TEST(SubscriberRecordTest, FieldRulesNameTheFieldAndTheRuleBroken) {
    // A missing value and an empty text are separate cases: `std::nullopt` breaks the rule for
    // required fields, while an empty string breaks the one against zero-length text. Conf2,
    // ordinal 5, may have no value at all.
    struct Case {
        int ordinal;
        std::optional<QString> value;
        int number; // 0: accepted
        const char* mentions;
    };
    const Case cases[] = {
        {0, QString(50, QChar(u'n')), 0, ""},
        {0, QString(51, QChar(u'n')), ErrorNumber::FieldTooSmall, "Name"},
        {1, QString(16, QChar(u'p')), 0, ""},
        {1, QString(17, QChar(u'p')), ErrorNumber::FieldTooSmall, "at most 16 characters"},
        {2, QString(101, QChar(u'e')), ErrorNumber::FieldTooSmall, "Email"},
        {4, QStringLiteral("123456789"), ErrorNumber::FieldTooSmall, "Conf1"},
        {10, QStringLiteral("Yes"), 0, ""},
        {3, QString(), ErrorNumber::ZeroLengthText, "Scan_For_Newmail"},
        {11, QString(QLatin1StringView("")), ErrorNumber::ZeroLengthText, "zero-length"},
        {0, std::nullopt, ErrorNumber::RequiredFieldMissing, "Name is required"},
        {2, std::nullopt, ErrorNumber::RequiredFieldMissing, "Email"},
        {5, std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(subscriberFieldInfo(c.ordinal).name);
        try {
            checkSubscriberFieldValue(c.ordinal, c.value);
            // Reached only when the check did not throw, so this fails for a case that expected a
            // refusal. The handler below does the reverse: an accepted case has number 0, which a
            // thrown error's number must not match.
            EXPECT_EQ(c.number, 0);
        } catch (const AppError& error) {
            EXPECT_EQ(error.number(), c.number);
            EXPECT_TRUE(error.description().contains(QLatin1StringView(c.mentions)))
                << error.description().toStdString();
        }
    }
    // Fifty characters outside the basic plane fill the name, though they take
    // a hundred UTF-16 units.
    QString emoji;
    // The limit counts characters as `characterCount` does. Fifty of these make 100 UTF-16 units
    // and still fit, while one more plain letter makes 51 characters and is refused.
    for (int i = 0; i < 50; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_NO_THROW(checkSubscriberFieldValue(0, emoji));
    EXPECT_THROW(checkSubscriberFieldValue(0, emoji + QStringLiteral("x")), AppError);
}

} // namespace
