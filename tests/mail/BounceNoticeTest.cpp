// Reading what came back to the bounce address: the shapes mail servers send,
// and input that is no mail at all.

#include "mail/BounceNotice.h"

#include <gtest/gtest.h>

namespace quillon::BounceNotice {
namespace {

// Wraps the given recipient groups in a full delivery report: a part for people, then the
// machine-readable part, whose first group describes the reporting server. The groups must end in
// CR LF, so that the line end added after them leaves a blank line before the closing boundary.
QByteArray report(const QByteArray& groups) {
    return "From: MAILER-DAEMON@mx.example.org\r\n"
           "To: bounces+7-abc@bbs.example\r\n"
           "Subject: Delivery Status Notification\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n"
           "\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
           "--b\r\nContent-Type: message/delivery-status\r\n\r\n"
           "Reporting-MTA: dns; mx.example.org\r\n\r\n" +
           groups + "\r\n--b--\r\n";
}

TEST(BounceNoticeTest, AFailureOfOneRecipientOutweighsADelayOfAnother) {
    // The delay comes first and the failure second, so taking the first group found would fail
    // here. The values expected below all come from the failed group: status 5.1.2, not 4.4.7.
    const Notice notice =
        read(report("Final-Recipient: rfc822; a@example.org\r\nAction: delayed\r\n"
                    "Status: 4.4.7\r\n\r\n"
                    "Final-Recipient: rfc822; b@example.org\r\nAction: failed\r\n"
                    "Status: 5.1.2\r\nDiagnostic-Code: smtp; 550 5.1.2 Host unknown,\r\n"
                    " domain does not exist\r\n"));
    EXPECT_EQ(notice.kind, Kind::Failure);
    // The address type "rfc822;" is cut off, as is "smtp;" in front of the diagnostic text.
    EXPECT_EQ(notice.finalRecipient, QStringLiteral("b@example.org"));
    EXPECT_EQ(notice.status, QStringLiteral("5.1.2"));
    // Folded as mail folds it, read back as one line.
    EXPECT_EQ(notice.diagnostic, QStringLiteral("550 5.1.2 Host unknown, domain does not exist"));
    // In this input the bounce address stands in the To line alone, so it has to be read from the
    // outer header, not from the report part.
    EXPECT_EQ(notice.deliveredTo, QStringList{QStringLiteral("bounces+7-abc@bbs.example")});
}

TEST(BounceNoticeTest, AReportOfDeliveryIsNoBounce) {
    // The mail has the same report form as a bounce; the action alone decides that it is none.
    EXPECT_EQ(read(report("Final-Recipient: rfc822; a@example.org\r\nAction: delivered\r\n"
                          "Status: 2.0.0\r\n"))
                  .kind,
              Kind::Other);
}

TEST(BounceNoticeTest, WhatIsNotABounceOrAReply) {
    // One sign is not enough: a subject "Undeliverable" without a daemon as sender is no bounce,
    // nor is a daemon's mail with an ordinary subject. "Auto-Submitted: no" does not make a reply
    // automatic. The second input needs its length of 5, as it begins with zero bytes.
    const QByteArray inputs[] = {
        QByteArray(),
        QByteArray("\0\0\0\xff\xfe", 5),
        QByteArray(200000, 'x'),
        "Subject: Undeliverable\r\n\r\nFrom a person, not a mailer daemon.\r\n",
        "From: MAILER-DAEMON@x\r\nSubject: Your newsletter\r\n\r\nhello\r\n",
        "Content-Type: multipart/report; boundary=\"never closed\"\r\n\r\n--never closed\r\n",
        "Auto-Submitted: no\r\nSubject: Re: hello\r\n\r\nThanks!\r\n",
    };
    // The message shows the first 40 bytes, so a failure on the input of 200000 bytes does not
    // flood the log.
    for (const QByteArray& input : inputs)
        EXPECT_EQ(read(input).kind, Kind::Other) << input.left(40).toStdString();
}

TEST(BounceNoticeTest, AutomaticRepliesAreKnownByTheirHeadersOrSubject) {
    // Each input carries a single sign, so each has to work by itself. The last subject is an
    // encoded word in which "_" stands for a blank; decoded it reads "Automatic reply: You have
    // mail".
    const QByteArray inputs[] = {
        "Auto-Submitted: auto-replied\r\nSubject: Re: x\r\n\r\naway\r\n",
        "X-Autoreply: yes\r\nSubject: Re: x\r\n\r\naway\r\n",
        "Precedence: auto_reply\r\nSubject: Re: x\r\n\r\naway\r\n",
        "Subject: =?UTF-8?Q?Automatic_reply:_You_have_mail?=\r\n\r\naway\r\n",
    };
    for (const QByteArray& input : inputs)
        EXPECT_EQ(read(input).kind, Kind::AutoReply) << input.left(40).toStdString();
}

TEST(BounceNoticeTest, EximInWordsGivesTheAddressAndTheReason) {
    // There is no report part here, so kind, address and reason must come from the headers and the
    // wording. The status is found inside the server's answer, and the diagnostic is that one line
    // without its indent, not the "SMTP error" line above it.
    const Notice notice = read("Return-Path: <>\r\n"
                               "From: Mail Delivery System <Mailer-Daemon@mail.example.net>\r\n"
                               "Subject: Mail delivery failed: returning message to sender\r\n"
                               "\r\n"
                               "This message was created automatically by mail delivery "
                               "software.\r\n\r\n"
                               "  carl@example.net\r\n"
                               "    host mx.example.net [192.0.2.1]\r\n"
                               "    SMTP error from remote mail server after RCPT TO:"
                               "<carl@example.net>:\r\n"
                               "    550 5.1.1 User unknown\r\n");
    EXPECT_EQ(notice.kind, Kind::Failure);
    EXPECT_EQ(notice.status, QStringLiteral("5.1.1"));
    EXPECT_EQ(notice.diagnostic, QStringLiteral("550 5.1.1 User unknown"));
    EXPECT_EQ(notice.finalRecipient, QStringLiteral("carl@example.net"));
}

} // namespace
} // namespace quillon::BounceNotice
