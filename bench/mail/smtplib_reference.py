#!/usr/bin/python3
"""The reference for mail_bench: Python's smtplib sends the same notification
to the same sink, one connection per mail, and prints the seconds it took.

    smtplib_reference.py HOST PORT MAILS
"""
import smtplib
import sys
import time
from email.message import EmailMessage
from email.utils import formatdate, make_msgid


def notification(number):
    body = "You have %d new messages waiting on the BBS:\r\n" % (number % 50)
    for conference in range(12):
        body += "  Conference %d: %d new\r\n" % (conference, conference * 3)
    body += "\r\nGr\u00fc\u00dfe from your sysop. Log in to read them.\r\n"
    message = EmailMessage()
    message["Date"] = formatdate(localtime=True)
    message["From"] = "Quillon Notify <notify@bbs.example>"
    message["To"] = "subscriber%d@example.org" % number
    message["Subject"] = "New mail on the BBS"
    message["Message-ID"] = make_msgid(domain="bbs.example")
    message["Reply-To"] = "sysop@bbs.example"
    message["X-Mailer"] = "Quillon Utils"
    message.set_content(body, cte="quoted-printable")
    return message


def main():
    host, port, mails = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    sent = 0
    start = time.perf_counter()
    for number in range(mails):
        with smtplib.SMTP(host, port, timeout=60) as client:
            client.send_message(notification(number))
            sent += 1
    print("%.6f %d" % (time.perf_counter() - start, sent), flush=True)


if __name__ == "__main__":
    main()
