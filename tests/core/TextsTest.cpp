/*
 * Pins the exact wording of the status lines, the state captions and colours, and the version
 * strings. Each test calls free or static functions and compares the results with literals, so
 * there is no fixture, shared state or required order between tests. The version test builds its
 * expected strings from the same number getters, so a new build number does not break it, while a
 * change in punctuation or spacing does.
 */
#include "core/StateWord.h"
#include "core/StatusTexts.h"
#include "core/Version.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quillon;

namespace {

TEST(StatusTextTest, LinesLetterForLetter) {
    using namespace StatusText;
    // Each row pairs a finished text with its expected literal. Spacing counts: an empty error
    // description still leaves the separator after the number, so number 0 with no text ends in "0
    // " with a trailing space. Node numbers 0 and -1 must be printed as they are, and the blank
    // mailer line is one space, not an empty string.
    const std::pair<QString, const char*> cases[] = {
        {ready(), "Quillon Utils Ready!"},
        {mailScanInOneMinute(), "Mail Scan in 1 Minute....."},
        {connectedTo(QStringLiteral("BBS1")), "Connected to Wildcat Server: BBS1"},
        {noServersAvailable(), "No Wildcat Servers Available!"},
        {loggedInOnNode(QStringLiteral("JOHN DOE"), 0), "JOHN DOE Logged in on Node 0"},
        {loggedInOnNode(QStringLiteral("JOHN DOE"), -1), "JOHN DOE Logged in on Node -1"},
        {loggedOut(QStringLiteral("JOHN DOE")), "JOHN DOE Logged Out!"},
        {couldNotLogIn(QStringLiteral("JOHN DOE")), "Could not Log In: JOHN DOE"},
        {couldNotFind(QStringLiteral("JOHN DOE")), "Could not find: JOHN DOE"},
        {disconnectedFrom(QStringLiteral("BBS1")), "Disconnected from: BBS1"},
        {noUsersToScan(), "No Users to Scan for!"},
        {error(3021, QStringLiteral("No current record.")), "ERROR: 3021 No current record."},
        {messagesFound(3), "3 Messages Found!"},
        {errorCheckingMailAt(QStringLiteral("1/2/03")), "Error Checking Mail at: 1/2/03"},
        {alreadyNotified(), "- Already Notified! -"},
        {commandError(ErrorRecord::CommandAction::Updating, QStringLiteral("ANN"), 0, QString()),
         "ERROR: Updating: ANN 0 "},
        {commandError(ErrorRecord::CommandAction::Deleting, QStringLiteral("ANN"), 3021,
                      QStringLiteral("No current record.")),
         "ERROR: Deleting: ANN 3021 No current record."},
        // The forwarding commands word their status line unlike their record.
        {commandError(ErrorRecord::CommandAction::SettingUpForward, QStringLiteral("ANN"), 0,
                      QString()),
         "ERROR: Setup Forward: ANN 0 "},
        {commandError(ErrorRecord::CommandAction::StoppingForward, QStringLiteral("ANN"), 0,
                      QString()),
         "ERROR: Stopping Forward: ANN 0 "},
        {mailerReady(), "Internal Mailer Ready!"},
        {mailerBlank(), " "},
    };
    // EXPECT_EQ does not stop the loop on a mismatch, so one run reports every row that differs.
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, QString::fromUtf8(expected));
}

TEST(StateWordTest, CaptionsAndColours) {
    EXPECT_EQ(captionOf(StateWord::Idle), QStringLiteral("Idle"));
    EXPECT_EQ(captionOf(StateWord::Scanning), QStringLiteral("Scanning"));
    EXPECT_EQ(captionOf(StateWord::CheckingMail), QStringLiteral("Checking Mail"));
    EXPECT_EQ(captionOf(StateWord::Stopped), QStringLiteral("Stopped"));
    EXPECT_EQ(colourOf(StateWord::Idle), StateColour::Green);
    EXPECT_EQ(colourOf(StateWord::Scanning), StateColour::Red);
    EXPECT_EQ(colourOf(StateWord::CheckingMail), StateColour::Red);
    // Stopped maps to Unchanged rather than to a colour of its own, so RGB values are checked
    // below for Green and Red only.
    EXPECT_EQ(colourOf(StateWord::Stopped), StateColour::Unchanged);
    const Rgb green = rgbOf(StateColour::Green);
    const Rgb red = rgbOf(StateColour::Red);
    // The outer parentheses keep the preprocessor from splitting the macro arguments at the commas
    // inside the braces.
    EXPECT_EQ((std::tuple{green.red, green.green, green.blue}), (std::tuple{0, 255, 0}));
    EXPECT_EQ((std::tuple{red.red, red.green, red.blue}), (std::tuple{255, 0, 0}));
}

TEST(VersionTest, TextsCarryTheBuildNumbersInDecimal) {
    const QString m = QString::number(Version::major());
    const QString n = QString::number(Version::minor());
    const QString r = QString::number(Version::revision());
    // The caption has two spaces before "v.", whereas the mailer name below has one.
    EXPECT_EQ(Version::mainWindowCaption(), QStringLiteral("Quillon Utils  v. ") + m +
                                                QLatin1Char('.') + n + QStringLiteral(" Build ") +
                                                r);
    EXPECT_EQ(Version::versionText(),
              QStringLiteral("Version ") + m + QLatin1Char('.') + n + QLatin1Char('.') + r);
    EXPECT_EQ(Version::mailerName(),
              QStringLiteral("Quillon Utils v. ") + m + QLatin1Char('.') + n);
    // Checks the shape independently of the getters: three dot-separated decimal numbers without
    // sign or leading zeros, so "Version 1.0.12" matches and "Version 1.00.12" does not.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Version (0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"))
                    .match(Version::versionText())
                    .hasMatch());
}

} // namespace
