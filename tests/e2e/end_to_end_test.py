#!/usr/bin/python3
"""The whole system from the outside, as an operator meets it.

A fresh BBS made with bbsctl, bbsd serving it with its internet mail gateway
pointed at a real mail server (tests/support/smtp_sink.py, aiosmtpd), a fresh
application directory, settings written with `notify --set`, and then
`notify --scan-once` twice:

  scan 1: subscriptions by message and their welcome mails, a forwarding
          request, a notification, a forwarded message with its attachment
          delivered by the gateway, a pager alert;
  scan 2: "- Already Notified! -" and no second notification, an activity
          report for a conference that grew.

Every mail is checked as the sink received it. Every process this script
starts is its own child and is ended by its process id.

  end_to_end_test.py --bin BUILD/bin --sink tests/support/smtp_sink.py
"""
import argparse
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
from email import policy
from email.parser import BytesParser

RUN_TIMEOUT = 120      # one notify or bbsctl run, sanitizers included
GATEWAY_TIMEOUT = 30   # the gateway delivers on a thread of its own
QUIET_SECONDS = 2      # how long "no further mail" is watched for

NOTIFY_SUBJECT = "New mail on the End-to-End BBS"
FROM_NAME = "End-to-End BBS"
ATTACHMENT = b"Agenda:\r\n1. Dice\r\n2. Cards\r\n\x00\xff binary tail"


class Failed(Exception):
    pass


class Report:
    """Collects failed checks, so one run shows every fault it met."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what, detail=""):
        if condition:
            print("ok    " + what, flush=True)
        else:
            print("FAIL  " + what + (("\n      " + detail.replace("\n", "\n      ")) if detail else ""),
                  flush=True)
            self.failures.append(what)
        return condition


class Mail:
    """One message as the sink stored it: the envelope from its .json, the
    rest parsed from the raw .eml (the bytes as received)."""

    def __init__(self, base):
        with open(base + ".json", "rb") as f:
            info = json.load(f)
        with open(base + ".eml", "rb") as f:
            self.raw = f.read()
        self.name = os.path.basename(base)
        self.recipients = info["rcpt_tos"]
        self.message = BytesParser(policy=policy.default).parsebytes(self.raw)
        self.subject = str(self.message.get("Subject", ""))
        body = self.message.get_body(preferencelist=("plain",)) if self.message.is_multipart() \
            else self.message
        self.body = body.get_content() if body is not None else ""
        self.attachments = [(part.get_filename() or "", part.get_payload(decode=True) or b"")
                            for part in self.message.iter_attachments()] \
            if self.message.is_multipart() else []

    def lines(self):
        return self.body.replace("\r\n", "\n").split("\n")

    def __repr__(self):
        return "%s to %s: %r" % (self.name, ",".join(self.recipients), self.subject)


class World:
    """The BBS, bbsd, the mail sink and notify's application directory."""

    def __init__(self, bin_dir, sink_script, root):
        self.bin = bin_dir
        self.root = root
        self.bbs = os.path.join(root, "bbs")
        self.app = os.path.join(root, "app")
        self.mail_dir = os.path.join(root, "mail")
        self.processes = []
        for d in (self.app, self.mail_dir, os.path.join(root, "config"), os.path.join(root, "home")):
            os.makedirs(d)
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update({
            "QUILLON_HOME": self.app,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_DATA_HOME": os.path.join(root, "home", "data"),
            "HOME": os.path.join(root, "home"),
            "WCSRV_KEY_FILE": os.path.join(self.bbs, "system.key"),
            "QT_QPA_PLATFORM": "offscreen",
        })
        self.sink_script = sink_script

    # -- processes ---------------------------------------------------------

    def start_sink(self):
        with open(os.path.join(self.root, "sink.err"), "wb") as err:
            sink = subprocess.Popen(["/usr/bin/python3", self.sink_script, "--dir", self.mail_dir],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                    env=self.env)
        self.processes.append(sink)
        line = sink.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "PORT":
            raise Failed("the mail sink did not start: %r" % line)
        self.smtp_port = int(line[1])

    def start_bbsd(self):
        out_path = os.path.join(self.root, "bbsd.out")
        self.bbsd_log = os.path.join(self.root, "bbsd.err")
        with open(out_path, "wb") as out, open(self.bbsd_log, "wb") as err:
            bbsd = subprocess.Popen(
                [os.path.join(self.bin, "bbsd"), "--data", self.bbs, "--listen", "127.0.0.1:0",
                 "--smtp", "127.0.0.1:%d" % self.smtp_port, "--smtp-from", "bbs@e2e.test"],
                stdout=out, stderr=err, env=self.env)
        self.processes.append(bbsd)
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            with open(out_path) as f:
                first = f.readline()
            if first.startswith("bbsd listening on ") and first.endswith("\n"):
                self.env["WCSRV_SERVER"] = first.split()[-1]
                return
            if bbsd.poll() is not None:
                break
            time.sleep(0.05)
        raise Failed("bbsd did not come up:\n" + self.bbsd_text())

    def bbsd_text(self):
        with open(self.bbsd_log, errors="replace") as f:
            return f.read()

    def stop_all(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                os.kill(p.pid, signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.kill(p.pid, signal.SIGKILL)
                    p.wait()
            for stream in (p.stdin, p.stdout):
                if stream:
                    stream.close()
        self.processes = []

    def run(self, program, *args, check=True):
        result = subprocess.run([os.path.join(self.bin, program)] + list(args), env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=RUN_TIMEOUT)
        result.out = result.stdout.decode("utf-8", "replace")
        result.err = result.stderr.decode("utf-8", "replace")
        if check and result.returncode != 0:
            raise Failed("%s %s: exit %d\n%s%s" % (program, " ".join(args), result.returncode,
                                                  result.out, result.err))
        return result

    def bbsctl(self, *args):
        return self.run("bbsctl", "--data", self.bbs, *args).out

    def post(self, conf, sender, to, subject, text, attach=None):
        args = ["post", "--conf", str(conf), "--from", sender, "--to", to, "--subject", subject,
                "--text", text]
        if attach:
            args += ["--attach", attach]
        return int(self.bbsctl(*args).strip())

    def messages(self, conf=None):
        """bbsctl list-messages as dicts."""
        args = ["list-messages"] + (["--conf", str(conf)] if conf is not None else [])
        rows = []
        for line in self.bbsctl(*args).splitlines()[1:]:  # after the header
            f = line.split("\t")
            if len(f) >= 7:
                rows.append({"conf": int(f[0]), "id": int(f[1]), "from": f[2], "to": f[3],
                             "read": f[4] == "read", "flags": f[5], "subject": "\t".join(f[6:])})
        return rows

    def notify(self, *args):
        return self.run("notify", *args, check=False)

    def set_settings(self, settings):
        args = []
        for key, value in settings.items():
            args += ["--set", "Setup/%s=%s" % (key, value)]
        self.run("notify", *args)

    # -- mail --------------------------------------------------------------

    def mails(self):
        names = sorted(n[:-5] for n in os.listdir(self.mail_dir) if n.endswith(".json"))
        return [Mail(os.path.join(self.mail_dir, n)) for n in names]

    def wait_for_mails(self, count, timeout):
        deadline = time.monotonic() + timeout
        while True:
            mails = self.mails()
            if len(mails) >= count or time.monotonic() >= deadline:
                return mails
            time.sleep(0.1)


def to(mails, address, subject=None):
    return [m for m in mails if m.recipients == [address]
            and (subject is None or m.subject.strip() == subject)]


def make_bbs(world):
    ctl = world.bbsctl
    ctl("init", "--bbs-name", "End-to-End BBS", "--sysop", "Sysop", "--sysop-password", "SYSOP")
    ctl("add-profile", "NORMAL")
    for name, password in (("Ann Smith", "ANN"), ("Bob Jones", "BOB"), ("Carol White", "CAROL"),
                           ("Quillon Notify", "BRAMBLE")):
        ctl("add-user", name, "--password", password, "--profile", "NORMAL")
    ctl("add-conference", "1", "General")
    ctl("add-conference", "2", "Programming")


def configure(world):
    world.set_settings({
        "WChostname": world.env["WCSRV_SERVER"],
        "MailHost": "127.0.0.1",
        "MailPort": world.smtp_port,
        "From": FROM_NAME,
        "MailFromAddress": "notify@e2e.test",
        "AdminEmail": "sysop@e2e.test",
        "Subject": NOTIFY_SUBJECT,
        "DataPath": "notify.mdb",
        "NInterval": "1",
        "Numerics": "1",
        "UseMail": "1",
        "MailTo": "Quillon Notify",
        "MailPasswd": "bramble",  # the program upper-cases it
        "MailForward": "1",
        "MailNotify": "1",
        "Pager": "1",
        "PgSubject": "HIT ME!!",
        "PgEmail": "pager@e2e.test",
        "ScanForActivity": "1",
    })
    with open(os.path.join(world.app, "message.txt"), "wb") as f:
        f.write(b"Log in to read it.\r\n-- the End-to-End BBS\r\n")


def first_scan(world, r):
    post = world.post
    # The notify account's inbox, in the order the users sent it.
    post(0, "Ann Smith", "Quillon Notify", "ann@e2e.test", "ann")
    post(0, "Bob Jones", "Quillon Notify", "bob@e2e.test", "BOB")
    post(0, "Bob Jones", "Quillon Notify", "FORWARD", "Bob.Fwd@E2E.test")
    post(0, "Sysop", "Quillon Notify", "sysop@e2e.test", "SYSOP")
    # Mail for the new subscribers.
    ann_ids = [post(0, "Bob Jones", "Ann Smith", "Lunch on Friday?", "Shall we meet at noon?"),
               post(0, "Carol White", "Ann Smith", "Game night", "Bring the dice.")]
    agenda = os.path.join(world.root, "agenda.txt")
    with open(agenda, "wb") as f:
        f.write(ATTACHMENT)
    bob_id = post(0, "Carol White", "Bob Jones", "The agenda", "The agenda is attached.\r\nCarol",
                  attach=agenda)
    page_id = post(0, "Carol White", "Sysop", "hit me!! the gateway is down",
                   "Nothing has come in since this morning.")
    post(2, "Bob Jones", "All", "Qt 6 tips", "Use QStringLiteral.")

    scan = world.notify("--scan-once")
    r.check(scan.returncode == 0, "scan 1: notify --scan-once exits 0",
            "exit %d\n%s%s" % (scan.returncode, scan.out, scan.err))
    # Six mails from notify itself, then the forwarded copy from the gateway.
    world.wait_for_mails(7, GATEWAY_TIMEOUT)
    time.sleep(QUIET_SECONDS)
    mails = world.mails()
    r.check(len(mails) == 7, "scan 1: seven mails reached the sink", "\n".join(map(repr, mails)))

    for address in ("ann@e2e.test", "bob@e2e.test", "sysop@e2e.test"):
        welcome = to(mails, address, "Subscription Sucessfull!")
        r.check(len(welcome) == 1 and welcome[0].lines()[:2] == [
            "You have been sucessfully subscribed to be Notified",
            "when Personal Mail has been left for you."],
            "welcome mail to " + address, repr(welcome) + (welcome[0].body if welcome else ""))

    setup = to(mails, "bob.fwd@e2e.test", "Forwarding Setup")
    r.check(len(setup) == 1 and setup[0].lines()[:2] == [
        "Your Email on " + FROM_NAME + "is now being Forwarded", "to this Email Address."],
        "forwarding confirmation to the lower-cased address",
        repr(setup) + (setup[0].body if setup else ""))

    notes = to(mails, "ann@e2e.test", NOTIFY_SUBJECT)
    if r.check(len(notes) == 1, "one notification to Ann", repr(mails)):
        lines = notes[0].lines()
        r.check(lines[:7] == ["Number of Messages: 2", "", "In Conference(s):", "Personal Mail",
                              "", "", "Log in to read it."] and "-- the End-to-End BBS" in lines,
                "the notification names the count, the conference and the operator's text",
                notes[0].body)
    sent = open(os.path.join(world.app, "sent.lst"), "rb").read()
    record = re.fullmatch(rb"ANN SMITH,Personal Mail\r\n:(\d+),(\d+),\r\n", sent)
    r.check(record is not None and sorted(map(int, record.groups())) == sorted(ann_ids),
            "sent.lst holds the notification's record, ids in the order the walk met them",
            repr(sent))

    pages = to(mails, "pager@e2e.test", "Priority!")
    if r.check(len(pages) == 1, "one pager alert", repr(mails)):
        lines = pages[0].lines()
        r.check(lines[0].rstrip() == "From: Carol White" and lines[1] == ""
                and lines[2] == "Nothing has come in since this morning.",
                "the pager alert carries the sender and the text", pages[0].body)

    fwd = to(mails, "bob.fwd@e2e.test")
    fwd = [m for m in fwd if m.subject.startswith(":Fwd: ")]
    if r.check(len(fwd) == 1, "the forwarded message left through the gateway", repr(mails)):
        m = fwd[0]
        lines = [line.rstrip() for line in m.lines()]
        r.check(m.subject.rstrip() == ":Fwd: The agenda", "forwarded subject", m.subject)
        r.check("Carol White" in str(m.message.get("From", "")), "forwarded mail is from Carol",
                str(m.message.get("From", "")))
        expected = ["-- Message Forwarded From " + FROM_NAME + " --", "",
                    "Originally From: Carol White"]
        r.check(lines[:3] == expected and lines[3].startswith("Date/Time: ")
                and lines[4:9] == ["Subject: The agenda", "Attachment Name: AGENDA.TXT",
                                   "--- Forwarded by Quillon Utils ---", "=" * 60, ""]
                and "----- Message Body -----" in lines
                and "The agenda is attached." in lines and "Carol" in lines
                and "----- End Original Message -----" in lines,
                "forwarded body in the forwarding layout", m.body)
        r.check(m.attachments == [("agenda.txt", ATTACHMENT)],
                "the attachment arrived byte for byte", repr(m.attachments))

    # The BBS afterwards: the inbox handled, Bob's message gone, the page read,
    # the forwarded copy delivered.
    rows = world.messages(0)
    r.check(not [m for m in rows if m["to"] == "Quillon Notify"], "the notify account's inbox is empty",
            repr(rows))
    r.check(not [m for m in rows if m["id"] == bob_id], "the forwarded source message is deleted",
            repr(rows))
    r.check([m["read"] for m in rows if m["id"] == page_id] == [True], "the paged message is read",
            repr(rows))
    copies = [m for m in rows if m["to"] == "bob.fwd@e2e.test"]
    r.check(len(copies) == 1 and copies[0]["flags"].endswith("delivered")
            and "attachment" in copies[0]["flags"],
            "bbsctl lists the forwarded copy as delivered, with its attachment", repr(copies))
    r.check([m["read"] for m in rows if m["id"] in ann_ids] == [False, False],
            "Ann's messages stay unread", repr(rows))
    return len(mails)


def second_scan(world, r, before):
    # Ann asks for activity reports of conferences 1 and 3 (as the setup
    # dialog's record page would store it); conference 1 grows, 2 does not.
    # The row is found by reading the names, so that the table's collation (in
    # the sanitized build's extension, which this interpreter cannot load) is
    # never asked; a stand-in of it is registered for the statements all the same.
    db = sqlite3.connect(os.path.join(world.app, "notify.mdb"))
    try:
        db.create_collation("QUILLON_NOCASE", lambda a, b: (a.casefold() > b.casefold())
                            - (a.casefold() < b.casefold()))
        rows = [rowid for rowid, name in db.execute("SELECT rowid, Name FROM Names")
                if name == "Ann Smith"]
        with db:
            changed = sum(db.execute("UPDATE Names SET Scan_For_Newmail = 'Yes', Conf1 = '1', "
                                     "Conf2 = '3' WHERE rowid = ?", (rowid,)).rowcount
                          for rowid in rows)
    finally:
        db.close()
    r.check(changed == 1, "Ann's row takes the activity choice")
    world.post(1, "Bob Jones", "All", "Meeting on Monday", "In the small room.")

    scan = world.notify("--scan-once")
    r.check(scan.returncode == 0, "scan 2: notify --scan-once exits 0",
            "exit %d\n%s%s" % (scan.returncode, scan.out, scan.err))
    r.check("- Already Notified! -" in scan.out, "scan 2 says \"- Already Notified! -\"", scan.out)
    r.check(scan.err.strip() == "", "scan 2 writes nothing to stderr", scan.err)

    world.wait_for_mails(before + 1, GATEWAY_TIMEOUT)
    time.sleep(QUIET_SECONDS)
    mails = world.mails()
    new = mails[before:]
    r.check(len(new) == 1, "scan 2 sends one mail", repr(new))
    r.check(len(to(mails, "ann@e2e.test", NOTIFY_SUBJECT)) == 1, "no second notification to Ann",
            repr(mails))
    reports = to(new, "ann@e2e.test", "New Postings in Forums!")
    if r.check(len(reports) == 1, "an activity report to Ann", repr(new)):
        r.check(reports[0].lines()[:4] == [
            "There have been new postings in the Forums listed below:", "", "1,General", ""],
            "the report lists the grown conference she watches, and only that", reports[0].body)
    sent = open(os.path.join(world.app, "sent.lst"), "rb").read()
    r.check(sent.count(b"ANN SMITH,") == 1, "sent.lst gained nothing", repr(sent))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--sink", required=True, help="tests/support/smtp_sink.py")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="quillon-e2e-")
    world = World(os.path.abspath(args.bin), os.path.abspath(args.sink), root)
    r = Report()
    try:
        make_bbs(world)
        world.start_sink()
        world.start_bbsd()
        configure(world)
        before = first_scan(world, r)
        second_scan(world, r, before)
    except (Failed, subprocess.TimeoutExpired, OSError) as error:
        r.check(False, "the run went through", str(error))
    finally:
        world.stop_all()
        if r.failures:
            for name in ("bbsd.err", "sink.err"):
                path = os.path.join(root, name)
                if os.path.exists(path):
                    print("---- " + name + "\n" + open(path, errors="replace").read())
            log = os.path.join(world.app, "QNError.log")
            if os.path.exists(log):
                print("---- QNError.log\n" + open(log, errors="replace").read())
        if args.keep or r.failures:
            print("scratch directory kept: " + root)
        else:
            subprocess.run(["rm", "-rf", root])
    if r.failures:
        print("%d check(s) failed" % len(r.failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
