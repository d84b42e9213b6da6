// The unread walk and the inbox loop, driven exactly as the program drives
// them: the new-mail check follows GetFirstUnread and link ids (one read of the
// first unread, one link step, then link steps while link < id); the inbox
// takes the first unread, handles it, marks it read, deletes it, and asks again.

#include "BbsServer.h"
#include "WcsrvTestSupport.h"

#include <functional>
#include <vector>

using namespace quillon;
using namespace quillon::test;

namespace {

// Runs the two message loops against a test server and compares the messages they meet, and what
// is left afterwards, with what was posted. Tests post through m_bbs, log in through the library,
// then call walkUnread or the inbox loop; a Handler may mark, delete or post while the walk is
// under way. Each handled message is recorded as a Met, so order and repeats both show in the
// comparison. The library calls take no connection argument, so a context has to be released
// before another test or server uses them.
struct Met {
    int conference;
    int id;
    bool operator==(const Met&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Met's namespace; a failed
// comparison then prints pairs such as (4,1).
void PrintTo(const Met& m, std::ostream* os) {
    *os << "(" << m.conference << "," << m.id << ")";
}

struct WalkResult {
    std::vector<Met> handled;
    std::vector<QString> conferenceNames; // named as the check names them when counting
};

// What the check does with a message it handles: count it, or act on it as
// the pager alert (mark read) or forwarding (post a copy, mark read, delete) do.
using Handler = std::function<void(const MessageHeader&)>;

// The conference loop of the new-mail check, step by step, with its 16-bit
// values where the check has them.
WalkResult walkUnread(const Handler& handle = {}) {
    WalkResult result;
    const auto last = int16_t(GetLastConference(0, 0));
    // The conference whose name is due next. It starts at 0 and then takes
    // GetNextConferenceUnread's answer, so with mail in 0 and 4 it is already 4 when the loop
    // reaches conference 4.
    int32_t current = 0;
    // Differs from every conference set up here, so the first message handled gets its conference
    // named even when that is 0.
    int32_t lastNamed = 5005;
    MessageHeader header{};
    for (int16_t c = 0; c <= last; ++c) {
        // With nothing unread this is -1, the read of it fails and the conference is skipped.
        const int32_t first = GetFirstUnread(c);
        const int16_t a = vbGetMessageById(c, first, &header);
        // Steps from the lowest unread message to its link. With 1 and 2 unread, 1 links to 0, so
        // header now holds the anchor, which links to 2, the highest.
        const int16_t b = vbGetMessageById(c, header.linkId, &header);
        if ((a & b) != 0) {
            // Bounds the walk, so links that ran in a circle would end in a failed comparison and
            // not in a hang.
            for (int guard = 0; guard < 1000; ++guard) {
                // The anchor has passOver set, as a held message has: neither is handled, but the
                // link of both is followed.
                if (header.passOver == 0) {
                    result.handled.push_back({c, header.messageId});
                    if (lastNamed != current) {
                        lastNamed = current;
                        ConferenceDescription description{};
                        vbGetConfDesc(current, &description);
                        result.conferenceNames.push_back(trimmedField(description.name));
                    }
                    if (handle)
                        handle(header);
                }
                // The read must come first, because it refills header and the comparison is about
                // the new message. With 1 and 2 unread: 2 links to 1 and goes on, 1 links to 0 and
                // goes on, the anchor 0 links to 2 and ends the walk.
                if (!(vbGetMessageById(c, header.linkId, &header) &&
                      header.linkId < header.messageId))
                    break;
            }
        }
        current = GetNextConferenceUnread(c);
    }
    return result;
}

// Ann receives the mail, Bob sends it, and Quillon Notify owns the inbox. Conferences 1 to 4 are
// added; conference 0 is there already, named Personal Mail.
class UnreadWalkTest : public BbsServerTest {
protected:
    void SetUp() override {
        BbsServerTest::SetUp();
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Ann Smith"), QStringLiteral("annpw")), 0);
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Bob Jones"), QStringLiteral("bobpw")), 0);
        ASSERT_GT(m_bbs.addUser(QStringLiteral("Quillon Notify"), QStringLiteral("BRAMBLE")), 0);
        for (int c = 1; c <= 4; ++c)
            ASSERT_TRUE(m_bbs.addConference(c, QStringLiteral("Conference %1").arg(c)));
    }
    void TearDown() override {
        // Released before the base class tears down, so that the next test does not start with
        // this one's connection.
        WildcatServerDeleteContext();
        BbsServerTest::TearDown();
    }

    // Returns the number of the new message, counted from 1 in each conference.
    int toAnn(int conference, const QString& subject = QStringLiteral("hello")) {
        return m_bbs.post(conference, QStringLiteral("Bob Jones"), QStringLiteral("Ann Smith"),
                          subject);
    }
    // Has to return void, because a failing ASSERT macro returns without a value.
    void logInAnn() {
        ASSERT_TRUE(openUserConnection());
        ASSERT_TRUE(logInAs("ANN SMITH", "ANNPW"));
    }
};

TEST_F(UnreadWalkTest, MeetsEveryUnreadMessageOnceNewestFirst) {
    struct Case {
        const char* name;
        std::vector<int> posts;  // messages to Ann in conference 0, ids 1..n
        std::vector<int> read;   // of them, already read
        std::vector<int> held;   // of them, held (passed over, link still followed)
        std::vector<int> expect; // handled, in order
    };
    // In "held passed over", 3 is handled, 2 is met with passOver set and only its link is used,
    // then 1 is handled: {3, 1}.
    const std::vector<Case> cases = {
        {"none", {}, {}, {}, {}},
        {"one", {1}, {}, {}, {1}},
        {"several", {1, 2, 3, 4}, {}, {}, {4, 3, 2, 1}},
        {"read ones left out", {1, 2, 3, 4, 5}, {2, 5}, {}, {4, 3, 1}},
        {"all read", {1, 2}, {1, 2}, {}, {}},
        {"held passed over", {1, 2, 3}, {}, {2}, {3, 1}},
        {"lowest held", {1, 2, 3}, {}, {1}, {3, 2}},
        {"only held", {1}, {}, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case, so the numbers start again at 1 and the literal ids
        // in the table hold.
        BbsServer bbs;
        ASSERT_TRUE(bbs.start()) << bbs.error().toStdString();
        bbs.addUser(QStringLiteral("Ann Smith"), QStringLiteral("annpw"));
        bbs.addUser(QStringLiteral("Bob Jones"), QStringLiteral("bobpw"));
        for (int id : c.posts) {
            ASSERT_EQ(bbs.post(0, QStringLiteral("Bob Jones"), QStringLiteral("Ann Smith"),
                               QStringLiteral("m%1").arg(id)),
                      id);
        }
        // Mail of another user in between must not show up in Ann's walk.
        bbs.post(0, QStringLiteral("Ann Smith"), QStringLiteral("Bob Jones"),
                 QStringLiteral("to Bob"));
        for (int id : c.read)
            ASSERT_TRUE(bbs.markRead(0, id));
        for (int id : c.held)
            ASSERT_TRUE(bbs.markHeld(0, id));

        ASSERT_TRUE(openUserConnection());
        ASSERT_TRUE(logInAs("Ann Smith", "ANNPW"));
        std::vector<Met> expected;
        for (int id : c.expect)
            expected.push_back({0, id});
        EXPECT_EQ(walkUnread().handled, expected);
        EXPECT_EQ(walkUnread().handled, expected) << "the walk itself changes nothing";
        // Ends this case's connection while its server still exists; the next case opens one to a
        // new server.
        WildcatServerDeleteContext();
    }
}

TEST_F(UnreadWalkTest, MessagesMarkedReadDuringTheWalkAreStillMetOnce) {
    for (int i = 0; i < 3; ++i)
        toAnn(0);
    logInAnn();
    // The header was read before the handler runs, so its link still leads on after the message is
    // marked. At the end nothing is unread, the anchor links to 0, and 0 < 0 stops the walk.
    const WalkResult walk =
        walkUnread([](const MessageHeader& h) { EXPECT_TRUE(vbMarkMessageRead(&h)); });
    EXPECT_EQ(walk.handled, (std::vector<Met>{{0, 3}, {0, 2}, {0, 1}}));
    EXPECT_TRUE(m_bbs.unread(0, QStringLiteral("Ann Smith")).isEmpty());
    EXPECT_TRUE(walkUnread().handled.empty());
}

TEST_F(UnreadWalkTest, ForwardingDuringTheWalkPostsCopiesAndDeletesEachSource) {
    for (int i = 0; i < 3; ++i)
        toAnn(0);
    logInAnn();
    // As forwarding does: a copy to an outside address, then the source marked read and deleted.
    const WalkResult walk = walkUnread([](const MessageHeader& source) {
        // Zeroed, so the copy goes to conference 0, the one being walked. It must not turn up in
        // the walk: it is addressed to an outside name and not to Ann.
        MessageHeader copy{};
        copy.sender = source.sender;
        copy.addressee = source.addressee;
        RecordText::fill(copy.addressee.userName, QStringLiteral("ann@example.org"));
        RecordText::fill(copy.subject, QStringLiteral(":Fwd: hello"));
        copy.flag = -1;
        ASSERT_TRUE(vbAddMessage(&copy, "forwarded text"));
        EXPECT_TRUE(vbMarkMessageRead(&source));
        EXPECT_TRUE(vbDeleteMessage(&source));
    });
    EXPECT_EQ(walk.handled, (std::vector<Met>{{0, 3}, {0, 2}, {0, 1}}));
    const auto left = m_bbs.messages(0);
    // Three sources deleted and three copies added; a source left behind would make it more.
    ASSERT_EQ(left.size(), 3);
    for (const auto& m : left) {
        EXPECT_EQ(m.to, QStringLiteral("ann@example.org"));
        EXPECT_EQ(m.from, QStringLiteral("Bob Jones")) << "a forwarded copy keeps its sender";
    }
    EXPECT_TRUE(walkUnread().handled.empty());
}

TEST_F(UnreadWalkTest, DeletingEveryOtherMessageDuringTheWalk) {
    for (int i = 0; i < 4; ++i)
        toAnn(0);
    logInAnn();
    // Message 4 is deleted after its header gave link 3, so the walk still reaches 3. The second
    // walk starts afresh and finds only 3 and 1.
    const WalkResult walk = walkUnread([](const MessageHeader& h) {
        if (h.messageId % 2 == 0) {
            EXPECT_TRUE(vbDeleteMessage(&h));
        }
    });
    EXPECT_EQ(walk.handled, (std::vector<Met>{{0, 4}, {0, 3}, {0, 2}, {0, 1}}));
    EXPECT_EQ(walkUnread().handled, (std::vector<Met>{{0, 3}, {0, 1}}));
}

TEST_F(UnreadWalkTest, WalksEveryConferenceAndNamesTheOnesWithNewMail) {
    // Three in conference 0 and one in conference 4; conference 2 holds only Bob's mail.
    for (int i = 0; i < 3; ++i)
        toAnn(0);
    m_bbs.post(2, QStringLiteral("Ann Smith"), QStringLiteral("Bob Jones"),
               QStringLiteral("for Bob"));
    toAnn(4);
    logInAnn();
    // Conference 2 is skipped, as its only message is Bob's; -1 means no later conference has
    // unread mail for this login.
    EXPECT_EQ(GetNextConferenceUnread(0), 4);
    EXPECT_EQ(GetNextConferenceUnread(4), -1);
    const WalkResult walk = walkUnread();
    EXPECT_EQ(walk.handled, (std::vector<Met>{{0, 3}, {0, 2}, {0, 1}, {4, 1}}));
    // Four messages but two names: a name is added only when the conference differs from the last
    // one named.
    EXPECT_EQ(walk.conferenceNames, (std::vector<QString>{QStringLiteral("Personal Mail"),
                                                          QStringLiteral("Conference 4")}));
}

TEST_F(UnreadWalkTest, AnchorHeaderLinksToTheHighestUnread) {
    toAnn(0);
    toAnn(0);
    logInAnn();
    // The first unread is the lowest number, while the anchor links to the highest; the walk
    // relies on both to run downwards.
    EXPECT_EQ(GetFirstUnread(0), 1);
    MessageHeader header{};
    ASSERT_TRUE(vbGetMessageById(0, 0, &header));
    EXPECT_EQ(header.messageId, 0);
    EXPECT_NE(header.passOver, 0);
    EXPECT_EQ(header.linkId, 2);
    ASSERT_TRUE(vbGetMessageById(0, 2, &header));
    EXPECT_EQ(header.linkId, 1);
    EXPECT_EQ(header.passOver, 0);
    ASSERT_TRUE(vbGetMessageById(0, 1, &header));
    EXPECT_EQ(header.linkId, 0);
    EXPECT_EQ(GetFirstUnread(1), -1);
    ASSERT_TRUE(vbGetMessageById(1, 0, &header));
    EXPECT_EQ(header.linkId, 0) << "no unread: the anchor links nowhere";
    // -1 is what GetFirstUnread returns when nothing is unread, so this read has to fail for the
    // walk and the inbox loop to stop.
    EXPECT_FALSE(vbGetMessageById(0, -1, &header));
    EXPECT_FALSE(vbGetMessageById(0, 3, &header));
}

// The subscription inbox: first unread in conference 0, its text and sender,
// mark read, delete, ask again; ends when no unread message can be read.
TEST_F(UnreadWalkTest, InboxLoopHandlesEachMessageInOrderUntilEmpty) {
    // The four posts get the numbers 1 to 4; number 3 is Ann's and must be left alone by the loop.
    m_bbs.post(0, QStringLiteral("Ann Smith"), QStringLiteral("Quillon Notify"),
               QStringLiteral("ann@example.org"), QStringLiteral("annpw\r\nsecond line"));
    m_bbs.post(0, QStringLiteral("Bob Jones"), QStringLiteral("Quillon Notify"),
               QStringLiteral("REMOVE"));
    m_bbs.post(0, QStringLiteral("Bob Jones"), QStringLiteral("Ann Smith"),
               QStringLiteral("not for the inbox"));
    m_bbs.post(0, QStringLiteral("Ann Smith"), QStringLiteral("Quillon Notify"),
               QStringLiteral("UPDATE"));

    ASSERT_TRUE(openUserConnection());
    UserEntry entry{};
    // Login takes a user id and not a name, so the lookup has to come first.
    ASSERT_TRUE(vbLookupName("Quillon Notify", &entry));
    UserRecord me{};
    ASSERT_TRUE(vbLoginUser(entry.userId, "BRAMBLE", &me));

    struct Handled {
        int id;
        QString sender;
        QString subject;
        QString text;
        bool operator==(const Handled&) const = default;
    };
    std::vector<Handled> handled;
    MessageHeader header{};
    for (int guard = 0; guard < 20; ++guard) {
        // The loop's only regular end: GetFirstUnread gives -1 and reading that fails.
        if (!vbGetMessageById(0, GetFirstUnread(0), &header))
            break;
        ASSERT_EQ(header.passOver, 0);
        const std::string path = messagePath(header.conference, header.messageId);
        ASSERT_TRUE(WcExistFile(path.c_str()));
        char text[256];
        // A negative result means failure; otherwise it is the length of the text, and 0 is a
        // valid length.
        ASSERT_GE(vbGetText(path.c_str(), text, sizeof text), 0);
        UserRecord sender{};
        int32_t extra = -1;
        ASSERT_TRUE(vbGetUserById(header.senderUserId, &sender, &extra));
        handled.push_back({header.messageId, trimmedField(sender.identity.userName),
                           trimmedField(header.subject), QString::fromLatin1(text)});
        // Both steps take the message out of the unread ones. If neither worked, the next round
        // would get the same message again until the guard ran out, and the count below would be
        // wrong.
        EXPECT_TRUE(vbMarkMessageRead(&header));
        EXPECT_TRUE(vbDeleteMessage(&header));
    }
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_EQ(
        handled,
        (std::vector<Handled>{
            {1, QStringLiteral("Ann Smith"), QStringLiteral("ann@example.org"),
             QStringLiteral("annpw\r\nsecond line")},
            {2, QStringLiteral("Bob Jones"), QStringLiteral("REMOVE"), QStringLiteral("text")},
            {4, QStringLiteral("Ann Smith"), QStringLiteral("UPDATE"), QStringLiteral("text")},
        }));
    EXPECT_EQ(GetFirstUnread(0), -1);
    EXPECT_TRUE(LogoutUser());
    const auto left = m_bbs.messages(0);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].to, QStringLiteral("Ann Smith"));
    EXPECT_FALSE(left[0].read) << "another user's mail stays as it was";
}

} // namespace
