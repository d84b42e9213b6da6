"""The promises the soak run checks at its end, from the sink's mails, the
BBS's database and notify's files, each held or broken with its evidence."""
import json
import os
import re
import sqlite3
from email import policy
from email.parser import BytesParser
from email.utils import parsedate_to_datetime

from poster import TAG
from world import GATEWAY_SENDER, NOTIFY_SENDER

# How long after a 250 reply a program may still be writing down that the
# relay took the mail: a SIGKILL inside this window may cost one repeat.
RECORD_WINDOW = 5.0
# A stop ends within this, whatever the mail server does.
STOP_LIMIT = 15.0
# The ledger's kinds of notify's own mails, as the sink's mails are classified.
LEDGER_KINDS = {
    "notification": "notification",
    "welcome": "welcome",
    "update": "update confirmation",
    "forwarding": "forwarding confirmation",
    "activity report": "activity report",
    "error reply": "subscription error",
}
# Where a mail's story ends; "failed: transient" and "uncertain" wait for one of these.
FINAL_OUTCOMES = {"sent", "refused: permanent", "expired", "superseded"}
NOTIFY_SUBJECT = "Soak: new BBS mail"
KINDS = {
    NOTIFY_SUBJECT: "notification",
    "Subscription Sucessfull!": "welcome",
    "Update Sucessfull!": "update confirmation",
    "Forwarding Setup": "forwarding confirmation",
    "New Postings in Forums!": "activity report",
    "Error Subscribing to Notify": "subscription error",
}


class Mail:
    def __init__(self, base):
        with open(base + ".json") as f:
            info = json.load(f)
        with open(base + ".eml", "rb") as f:
            raw = f.read()
        self.name = os.path.basename(base)
        self.sender = info["mail_from"]
        self.recipients = [r.lower() for r in info["rcpt_tos"]]
        self.received = info["received"]
        self.replied = info["replied"]
        message = BytesParser(policy=policy.default).parsebytes(raw)
        self.subject = " ".join(str(message.get("Subject", "")).split())
        # When it was decided: a mail that waited in the outbox keeps its Date.
        try:
            self.decided = min(parsedate_to_datetime(str(message["Date"])).timestamp(),
                               self.received)
        except (TypeError, ValueError):
            self.decided = self.received
        part = message.get_body(preferencelist=("plain",)) if message.is_multipart() else message
        try:
            self.body = part.get_content() if part is not None else ""
        except (LookupError, ValueError):
            self.body = raw.decode("utf-8", "replace")
        self.kind = self.classify()

    def classify(self):
        if self.sender == GATEWAY_SENDER:
            return "forwarded copy" if self.subject.startswith(":Fwd:") else "gateway, other"
        return KINDS.get(self.subject, "other")

    def lines(self):
        return self.body.replace("\r\n", "\n").split("\n")

    def count(self):
        for line in self.lines():
            if line.startswith("Number of Messages:"):
                return int(line.split(":", 1)[1])
        return None

    def conferences(self):
        lines = self.lines()
        if "In Conference(s):" not in lines:
            return []
        names = []
        for line in lines[lines.index("In Conference(s):") + 1:]:
            if not line.strip():
                break
            names.append(line.strip())
        return names

    def __repr__(self):
        return "%s to %s %r" % (self.name, ",".join(self.recipients), self.subject[:60])


def load_mails(directory):
    names = sorted(n[:-5] for n in os.listdir(directory) if n.endswith(".json"))
    return [Mail(os.path.join(directory, n)) for n in names]


class Verdict:
    def __init__(self, name):
        self.name = name
        self.evidence = []
        self.notes = []

    @property
    def held(self):
        return not self.evidence

    def broken(self, text):
        self.evidence.append(text)


class Checker:
    def __init__(self, world, population, poster, injector):
        self.world = world
        self.population = population
        self.poster = poster
        self.injector = injector
        self.mails = load_mails(world.mail_dir)
        self.verdicts = []
        self.bbs = self.read_bbs()

    # -- the BBS's state ------------------------------------------------------------

    def read_bbs(self):
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.world.bbs, "bbs.db"), uri=True)
        try:
            messages = [dict(zip(("conference", "id", "from", "to", "subject", "read", "created"),
                                 row)) for row in db.execute(
                "SELECT conference, id, from_name, to_name, subject, is_read, created "
                "FROM messages")]
            outbound = {(c, i): (state, reason) for c, i, state, reason in db.execute(
                "SELECT conference, id, state, reason FROM outbound_mail")}
            conferences = dict(db.execute("SELECT number, name FROM conferences"))
        finally:
            db.close()
        return {"messages": messages, "outbound": outbound, "conferences": conferences}

    # -- kills that may fall between a send and its record ----------------------------

    def in_flight(self, moment, sender):
        return [m for m in self.mails if m.sender == sender and m.received <= moment
                and (m.replied is None or m.replied >= moment - RECORD_WINDOW)]

    def during(self, *moments):
        """The faults in force at these moments, for the evidence."""
        kinds = []
        for fault in self.injector.faults:
            if any(fault.started - 1 <= t <= (fault.ended or t) + 2 for t in moments):
                if fault.kind not in kinds:
                    kinds.append(fault.kind)
        return "during: " + (", ".join(kinds) if kinds else "no fault")

    def risky_kills(self, kind):
        sender = NOTIFY_SENDER if kind == "notify" else GATEWAY_SENDER
        return [(moment, self.in_flight(moment, sender)) for moment, k, _ in self.injector.kills
                if k == kind and self.in_flight(moment, sender)]

    # -- the promises --------------------------------------------------------------

    def run(self):
        self.check_announced()
        self.check_no_repeats()
        self.check_forwarding()
        self.check_activity()
        self.check_processes()
        self.check_stops()
        self.check_outbox()
        self.check_files()
        return self.verdicts

    def verdict(self, name):
        v = Verdict(name)
        self.verdicts.append(v)
        return v

    def notifications_of(self, user):
        return [m for m in self.mails if m.kind == "notification"
                and set(m.recipients) & {a.lower() for a in user.addresses}]

    def posts_to(self, user):
        return [p for p in self.poster.posts if p.to == user.name]

    def check_announced(self):
        v = self.verdict("every message to a notified subscriber was announced")
        names = self.verdict("each notification names the conferences of its messages")
        conference_names = self.bbs["conferences"]
        for user in self.population.group("notified"):
            posts = self.posts_to(user)
            notes = self.notifications_of(user)
            best = max((m.count() or 0 for m in notes), default=0)
            for k, post in enumerate(posts, 1):
                if best < k:
                    v.broken("%s: %s (its message number %d of %d) never announced; the largest "
                             "count mailed was %d; mails: %s (posted %s)" % (
                                 user.name, post.tag, k, len(posts), best,
                                 [m.name for m in notes][-4:], self.during(post.done)))
            for mail in notes:
                count = mail.count()
                if count is None or count > len(posts):
                    continue
                wanted = {conference_names.get(p.conference, "?").strip()
                          for p in posts[:count]}
                if set(mail.conferences()) != wanted:
                    names.broken("%s: %s announces %d messages in %s; they are in %s (%s)" % (
                        user.name, mail.name, count, mail.conferences(), sorted(wanted),
                        self.during(mail.received)))
        v.notes.append("%d notified subscribers, %d messages to them" % (
            len(self.population.group("notified")),
            sum(len(self.posts_to(u)) for u in self.population.group("notified"))))

    def check_no_repeats(self):
        v = self.verdict("no repeated notification for an unchanged unread set")
        kills = self.risky_kills("notify")
        unused = list(kills)
        allowed = 0
        for user in self.population.group("notified"):
            by_count = {}
            for mail in self.notifications_of(user):
                by_count.setdefault(mail.count(), []).append(mail)
            for count, mails in sorted(by_count.items(), key=lambda item: item[0] or 0):
                extra = len(mails) - 1
                while extra > 0:
                    kill = next((k for k in unused if set(map(id, k[1])) & set(map(id, mails))),
                                None)
                    if kill is None:
                        break
                    unused.remove(kill)
                    allowed += 1
                    extra -= 1
                if extra > 0:
                    v.broken("%s: %d mails for the same %s unread messages: %s (%s)" % (
                        user.name, len(mails), count, [m.name for m in mails],
                        self.during(*[m.received for m in mails[1:]])))
        v.notes.append("%d SIGKILLs of notify fell between a send and its record; %d repeat(s) "
                       "allowed for them, %d used" % (len(kills), len(kills), allowed))

    def check_forwarding(self):
        v = self.verdict("each forwarded message reached the sink once or came back as a bounce")
        copies_by_tag, bbs_copies, bounces = {}, {}, {}
        for mail in self.mails:
            if mail.kind == "forwarded copy":
                for tag in TAG.findall(mail.subject):
                    copies_by_tag.setdefault("m" + tag, []).append(mail)
        for m in self.bbs["messages"]:
            for tag in TAG.findall(m["subject"]):
                key = "m" + tag
                if "@" in m["to"] and ":fwd:" in m["subject"].lower():
                    bbs_copies.setdefault(key, []).append(m)
                elif m["subject"].lower().startswith("undeliverable"):
                    bounces.setdefault(key, []).append(m)
        present = {(m["conference"], m["id"]) for m in self.bbs["messages"]}
        gateway_kills = self.risky_kills("bbsd")
        notify_kills = [moment for moment, kind, _ in self.injector.kills if kind == "notify"]
        used = set()
        forwarded = held = 0
        for user in self.population.group("forwarders") + self.population.group("churners"):
            for post in self.posts_to(user):
                sent = copies_by_tag.get(post.tag, [])
                copies = bbs_copies.get(post.tag, [])
                came_back = [b for b in bounces.get(post.tag, []) if b["to"] == user.name]
                original_kept = (post.conference, post.id) in present
                if sent or copies:
                    forwarded += 1
                if not original_kept and not sent and not came_back:
                    if copies and all(self.held_by_hourly_cap(c) for c in copies):
                        held += 1
                        continue
                    states = ["to %s: %s" % (c["to"], self.delivery(c)) for c in copies]
                    v.broken("%s: %s deleted, no copy reached the sink and no bounce came back; "
                             "copies on the BBS: %s" % (user.name, post.tag, states or "none"))
                if len(sent) > 1:
                    excuse = self.repeat_excuse(sent, copies, gateway_kills, notify_kills, used)
                    if excuse is None:
                        v.broken("%s: %s reached the sink %d times: %s; %d copies posted (%s)" % (
                            user.name, post.tag, len(sent), [m.name for m in sent], len(copies),
                            self.during(*[m.received for m in sent[1:]])))
        v.notes.append("%d messages forwarded; %d SIGKILLs of bbsd fell inside a delivery, "
                       "%d repeat(s) excused" % (forwarded, len(gateway_kills), len(used)))
        if held:
            v.notes.append("%d copies kept in the gateway's queue, waiting for their poster's "
                           "hourly cap to free up" % held)

    def held_by_hourly_cap(self, copy):
        """A copy the gateway keeps back under its poster's hourly cap: not lost,
        it goes out once the hour frees up."""
        state = self.bbs["outbound"].get((copy["conference"], copy["id"]))
        return state is not None and state[0] == "pending" and \
            (state[1] or "").startswith("held: rate limit")

    def delivery(self, copy):
        state = self.bbs["outbound"].get((copy["conference"], copy["id"]))
        if state is None:
            return "never queued as internet mail"
        return state[0] + (": " + state[1] if state[1] else "")

    def repeat_excuse(self, sent, copies, gateway_kills, notify_kills, used):
        """A SIGKILL that explains one repeat: of bbsd inside the first delivery,
        or of notify between the first posted copy and the second."""
        for moment, flying in gateway_kills:
            if ("bbsd", moment) not in used and set(map(id, flying)) & set(map(id, sent)):
                used.add(("bbsd", moment))
                return moment
        if len(copies) > 1:
            first = sent[0].received
            for moment in notify_kills:
                if ("notify", moment) not in used and moment >= first - 60 and \
                        moment <= sent[-1].received:
                    used.add(("notify", moment))
                    return moment
        return None

    def check_activity(self):
        v = self.verdict("no activity report named a conference that did not grow")
        starts, successes = [], []
        for moment, _, line in self.world.notify_lines:
            text = line.split("  ", 1)[-1]
            if text == "Scanning all Conferences for new Mail":
                starts.append(moment)
            elif text.startswith("Disconnected from ") and starts:
                successes.append(starts[-1])
        posts = [p for p in self.poster.posts if p.conference != 0]
        reports = [m for m in self.mails if m.kind == "activity report"]
        for mail in reports:
            # The scan that decided it, also when the outbox delivered it later.
            scan = max((s for s in starts if s <= mail.decided + 1), default=None)
            base = max((s for s in successes if scan is not None and s < scan), default=None)
            for line in mail.lines():
                match = re.fullmatch(r"(\d+),.*", line.strip())
                if not match:
                    continue
                conference = int(match.group(1))
                grew = [p for p in posts if p.conference == conference
                        and (base is None or p.done > base) and p.started <= mail.received]
                if not grew:
                    v.broken("%s to %s names %s; no post there since the activity scan that "
                             "began %s s before it (%s)" % (
                                 mail.name, mail.recipients, line.strip(),
                                 "%.1f" % (mail.received - base) if base else "?",
                                 self.during(scan or mail.received, mail.received)))
        v.notes.append("%d activity reports; %d activity scans began, %d ended well" % (
            len(reports), len(starts), len(successes)))

    def check_processes(self):
        v = self.verdict("no process ended except by the injector; no sanitizer report")
        allowed = []
        for life in self.world.lives:
            report = life.sanitizer_report()
            if report:
                v.broken("%s: sanitizer report in its stderr:\n%s" % (life.name(), report))
            if life.ended_by is None:
                if life.ended is None:
                    continue
                if life.kind == "notify" and life.returncode == 1 and \
                        life.ended - life.started < 60 and \
                        self.injector.active_or_recent(life.started):
                    allowed.append("%s exit 1 at start-up during a fault: %s" % (
                        life.name(), life.stderr_text().strip()[-160:]))
                    continue
                v.broken("%s ended on its own with exit %s: %s" % (
                    life.name(), life.returncode, life.stderr_text().strip()[-300:]))
            elif life.ended_by == "SIGTERM" and life.returncode != 0:
                v.broken("%s exited %s after SIGTERM (expected 0)" % (life.name(),
                                                                      life.returncode))
            elif life.ended_by.startswith("SIGTERM ("):
                v.broken("%s did not end within its grace after SIGTERM" % life.name())
        v.notes.append("%d lives of bbsd and notify" % len(self.world.lives))
        v.notes.extend(allowed)

    def check_stops(self):
        v = self.verdict("a SIGTERM ends notify within %.0f s, also while the sink is slow"
                         % STOP_LIMIT)
        stops = [life for life in self.world.lives if life.kind == "notify"
                 and life.ended_by and life.ended_by.startswith("SIGTERM")
                 and life.signalled is not None and life.ended is not None]
        for life in stops:
            took = life.ended - life.signalled
            if took > STOP_LIMIT:
                v.broken("%s took %.1f s to end after SIGTERM (%s)" % (
                    life.name(), took, self.during(life.signalled)))
        slow = [life for life in stops if "sink slow" in self.during(life.signalled)]
        v.notes.append("%d stops, %d of them while the sink was slow; the longest took %.1f s" % (
            len(stops), len(slow), max([l.ended - l.signalled for l in stops] or [0.0])))

    def check_outbox(self):
        """Every mail notify decided to send reached the sink, or is recorded
        refused, expired or superseded, or still waits in the outbox: a failure
        for now is never the end of a mail."""
        v = self.verdict("every mail notify decided reached the sink or is recorded "
                         "refused, expired or superseded")
        code, out, err = self.world.run("notify", "--deliveries", "--json", check=False)
        if code != 0:
            v.broken("notify --deliveries --json: exit %s %s" % (code, err.strip()[-200:]))
            return
        entries = [json.loads(line) for line in out.splitlines() if line.strip()]
        code, listing, err = self.world.run("notify", "--outbox", check=False)
        if code != 0:
            v.broken("notify --outbox: exit %s %s" % (code, err.strip()[-200:]))
            return
        waiting = set()
        for line in listing.splitlines()[1:]:
            parts = line.split("  ")
            if len(parts) >= 2:
                waiting.add((parts[0], parts[1].lower()))
        # Oldest first: each failure for now must be followed by an end, or wait.
        entries.sort(key=lambda e: e.get("time", ""))
        open_failures = {}
        sent = {}
        for e in entries:
            kind = e.get("kind")
            if kind not in LEDGER_KINDS:
                continue
            key = (kind, e.get("recipient", "").lower())
            outcome = e.get("outcome")
            if outcome in ("failed: transient", "uncertain"):
                open_failures.setdefault(key, e)
            elif outcome in FINAL_OUTCOMES:
                open_failures.pop(key, None)
                if outcome == "sent":
                    sent[key] = sent.get(key, 0) + 1
        for key, e in sorted(open_failures.items()):
            if key in waiting:
                v.notes.append("still waiting at the end: %s to %s" % key)
                continue
            v.broken("%s to %s failed for now at %s (%s) and has no end since: lost" % (
                key[0], key[1], e.get("time"), e.get("reason", "")[:120]))
        for (kind, recipient), count in sorted(sent.items()):
            received = [m for m in self.mails if m.kind == LEDGER_KINDS[kind]
                        and recipient in m.recipients]
            if not received:
                v.broken("%s to %s recorded sent %d time(s), but the sink has none" % (
                    kind, recipient, count))
        v.notes.append("%d ledger entries of notify's own mails, %d still waiting" % (
            sum(1 for e in entries if e.get("kind") in LEDGER_KINDS), len(waiting)))

    def check_files(self):
        v = self.verdict("databases whole, settings readable, no half-written file left")
        for path, collate in ((os.path.join(self.world.app, "notify.mdb"), True),
                              (os.path.join(self.world.bbs, "bbs.db"), False)):
            answer = integrity(path, collate)
            if answer != "ok":
                v.broken("PRAGMA integrity_check of %s: %s" % (os.path.basename(path), answer))
        code, out, err = self.world.run("notify", "--get", "Setup/Subject", check=False)
        if code != 0 or out.strip() != NOTIFY_SUBJECT:
            v.broken("notify --get Setup/Subject: exit %s, %r %r" % (code, out.strip(),
                                                                     err.strip()[-200:]))
        for directory in (self.world.app, os.path.join(self.world.config, "QuillonUtil"),
                          self.world.bbs):
            for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
                if half_written(name):
                    v.broken("left behind: %s" % os.path.join(directory, name))


def half_written(name):
    lowered = name.lower()
    if lowered == "msgs.tmp":
        return False
    return (lowered.endswith((".part", ".new", ".tmp", "-journal", "~"))
            or any(word in lowered for word in ("unreadable", "unusable", "skipped-lines"))
            or (name.startswith(".") and not name.endswith(".lock")))


def integrity(path, collate):
    if not os.path.exists(path):
        return "missing"
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    except sqlite3.Error as error:
        return str(error)
    try:
        if collate:
            # The names the run makes are ASCII: case folding orders them as
            # the program's collation does.
            db.create_collation("QUILLON_NOCASE", lambda a, b: (a.casefold() > b.casefold())
                                - (a.casefold() < b.casefold()))
        return "; ".join(row[0] for row in db.execute("PRAGMA integrity_check"))
    except sqlite3.Error as error:
        return str(error)
    finally:
        db.close()


def mail_counts(mails):
    counts = {}
    for mail in mails:
        counts[mail.kind] = counts.get(mail.kind, 0) + 1
    return counts

