// The texts of the subscription service and its small text rules, without a
// server: status lines, error-log records, reply mails, the address rule and
// the first-line rules.

#include "core/ErrorRecords.h"
#include "core/StatusTexts.h"
#include "engine/SubscriberCommands.h"
#include "engine/SubscriptionInbox.h"

#include <gtest/gtest.h>

using namespace quillon;

namespace {

// The name holds an apostrophe, so the texts built from it also show that a quote comes through as
// it is, neither escaped nor doubled.
const QString Ann = QStringLiteral("Pat O'Brien");

TEST(SubscriptionTextsTest, StatusLinesLetterForLetter) {
    using namespace StatusText;
    using ErrorRecord::PutAsideReason;
    // The left side is built while the table is filled, the right side is the whole text typed
    // out, so a changed blank, capital or exclamation mark fails. The put-aside lines take number
    // and reason, without a time; the error-log record of the same name takes the time first.
    const std::pair<QString, const char*> cases[] = {
        {inboxUserNotFound(QStringLiteral("Quillon Notify")), "User Quillon Notify not found!!!"},
        {inboxLoggedIn(QStringLiteral("Quillon Notify")), "Quillon Notify Logged In!"},
        {checkingForNewSubscribers(), "Checking for New Subscribers"},
        {inboxCouldNotLogin(QStringLiteral("Quillon Notify")), "Could not Login Quillon Notify"},
        {newSubscriberFound(), "New subscriber found..."},
        {inboxLoggedOut(QStringLiteral("Quillon Notify")), "Quillon Notify Logged out"},
        {messagePutAside(7, PutAsideReason::Held), "Put aside message 7: held on the server"},
        {messagePutAside(8, PutAsideReason::NoText), "Put aside message 8: no text on the server"},
        {messagePutAside(9, PutAsideReason::UnknownSender),
         "Put aside message 9: sender not on the server"},
        {bogusSubscribeMessage(), "Bogus Subscribe Message..."},
        {bogusPassword(), "Bogus Password..."},
        {addingSubscriber(), "Adding subscriber to Database"},
        {newSubscriberMessageSent(Ann), "New Subscriber message sent to: Pat O'Brien"},
        {deleted(Ann), "Deleted Pat O'Brien"},
        {updated(Ann), "Updated Pat O'Brien"},
        {updateMessageSent(Ann), "Update Message sent to Pat O'Brien"},
        {forwardSetup(Ann), "Forward setup for Pat O'Brien"},
        {forwardMessageSent(Ann), "Forward Message sent to Pat O'Brien"},
        {forwardStopped(Ann), "Forward stopped for Pat O'Brien"},
    };
    // EXPECT and not ASSERT, so one wrong text does not hide those after it.
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, QString::fromUtf8(expected));
}

TEST(SubscriptionTextsTest, RecordsLetterForLetter) {
    using namespace ErrorRecord;
    // The time is handed in as finished text and appears in the record unchanged, so the expected
    // strings need no clock and no date format.
    const QString now = QStringLiteral("1/2/03 4:05:06 AM");
    EXPECT_EQ(
        messagePutAside(now, 12, PutAsideReason::Held),
        QStringLiteral("- 1/2/03 4:05:06 AM INBOX: Message 12 put aside, held on the server"));
    EXPECT_EQ(invalidAddressDescription(), QStringLiteral("Not a valid address"));
    // The number between name and description is printed even when it is 0: "Pat O'Brien 0 Not a
    // valid address".
    EXPECT_EQ(commandError(now, CommandAction::Updating, Ann, 0, invalidAddressDescription()),
              QStringLiteral("- 1/2/03 4:05:06 AM ERROR: Updating: Pat O'Brien 0 Not a valid "
                             "address"));
}

TEST(SubscriptionTextsTest, ReplyMailsLetterForLetter) {
    using namespace ReplyText;
    // Body lines are parted by CR LF and the last one has no line end. The address and the sender
    // text are put in exactly as given.
    const std::pair<QString, const char*> cases[] = {
        {subscribedSubject(), "Subscription Sucessfull!"},
        {subscribedBody(), "You have been sucessfully subscribed to be Notified\r\n"
                           "when Personal Mail has been left for you."},
        {subscriptionFailedSubject(), "Error Subscribing to Notify"},
        {subscriptionFailedBody(),
         "There was an Error subscribing you for Notification of New Mail\r\n"
         "Please try Again or Notify the System Administrator"},
        {updatedSubject(), "Update Sucessfull!"},
        {updatedBody(QStringLiteral("ann@example.org")),
         "Your Email address for being Notified of New Personal mail has been\r\n"
         "sucessfully updated to: ann@example.org"},
        {forwardingSubject(), "Forwarding Setup"},
        // No blank is added around the sender text; its default is one blank.
        {forwardingBody(QStringLiteral("My BBS")),
         "Your Email on My BBSis now being Forwarded\r\nto this Email Address."},
        {forwardingBody(QStringLiteral(" ")),
         "Your Email on  is now being Forwarded\r\nto this Email Address."},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, QString::fromUtf8(expected));
}

// Outside names stay inside their line: whatever a BBS user name holds, each
// status line is one line.
TEST(SubscriptionTextsTest, NamesFromOutsideCannotBreakAStatusLine) {
    using namespace StatusText;
    // Printed raw, this name would start a second line reading "Deleted Ann Lee", which looks like
    // a real status line. U+2028 is a line separator and U+202E turns the reading direction, so
    // both have to go as well.
    const QString name = QStringLiteral("Eve\r\nDeleted Ann Lee\u2028x\u202e");
    // Each unwanted character becomes one blank and none is dropped: CR LF gives the two blanks
    // after "Eve", U+2028 the one before "x" and U+202E the one at the end.
    const QString clean = QStringLiteral("Eve  Deleted Ann Lee x ");
    // Because the cleaned name ends in a blank, texts that go on after it show two blanks there,
    // as in "x  Logged In!". A new status line that takes a name from outside belongs in this
    // table too.
    const std::pair<QString, QString> cases[] = {
        {newSubscriberMessageSent(name),
         QStringLiteral("New Subscriber message sent to: ") + clean},
        {deleted(name), QStringLiteral("Deleted ") + clean},
        {updated(name), QStringLiteral("Updated ") + clean},
        {updateMessageSent(name), QStringLiteral("Update Message sent to ") + clean},
        {forwardSetup(name), QStringLiteral("Forward setup for ") + clean},
        {forwardMessageSent(name), QStringLiteral("Forward Message sent to ") + clean},
        {forwardStopped(name), QStringLiteral("Forward stopped for ") + clean},
        {inboxUserNotFound(name),
         QStringLiteral("User ") + clean + QStringLiteral(" not found!!!")},
        {inboxLoggedIn(name), clean + QStringLiteral(" Logged In!")},
        {inboxCouldNotLogin(name), QStringLiteral("Could not Login ") + clean},
        {inboxLoggedOut(name), clean + QStringLiteral(" Logged out")},
        {replyHeldBack(name, QStringLiteral("update")),
         QStringLiteral("Reply held back for ") + clean +
             QStringLiteral(": one update reply per check")},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(SubscriptionTextsTest, FirstLineAndCuts) {
    // One input is held against two rules that look for different characters. "abc\r\ndef" gives
    // "abc" up to the CR, but "abc\r" up to the LF, since the CR stands before the cut and stays.
    // A text without the character looked for comes back whole, as "abc\rdef" does from the second
    // rule.
    struct Case {
        const char* text;
        const char* firstLine; // up to the first CR
        const char* cut;       // up to the first LF
    };
    const Case cases[] = {
        {"abc", "abc", "abc"},           {"abc\r\ndef", "abc", "abc\r"},
        {"abc\rdef", "abc", "abc\rdef"}, {"abc\ndef\r\nghi", "abc\ndef", "abc"},
        {"\r\nabc", "", "\r"},           {"", "", ""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(firstLineOf(text), QString::fromUtf8(c.firstLine)) << c.text;
        EXPECT_EQ(cutAtLineFeed(text), QString::fromUtf8(c.cut)) << c.text;
    }
    // Only blanks are trimmed; other white space is part of the text.
    EXPECT_EQ(trimBlanks(QStringLiteral("  remove  ")), QStringLiteral("remove"));
    // The leading blank goes, then the tab stops the trimming although it is white space too; the
    // blank at the end is still removed.
    EXPECT_EQ(trimBlanks(QStringLiteral(" \tremove ")), QStringLiteral("\tremove"));
    // QString compares null and empty as equal, so this asks just that nothing is left, not which
    // of the two comes back.
    EXPECT_EQ(trimBlanks(QStringLiteral("   ")), QString());
}

} // namespace
