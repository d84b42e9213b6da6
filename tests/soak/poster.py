"""The BBS the soak run builds, its users, and the poster that keeps posting
to them (and sending subscription commands) from a seeded random source.

Users come in three groups:
  notified   subscribed at setup, never forward: every message to them must be
             announced; some watch conferences for activity reports;
  forwarders subscribed with FORWARD at setup: each message to them is forwarded;
  churners   get every kind of subscription command at random (subscribe,
             UPDATE, FORWARD, STOPFWD, REMOVE, bogus ones), and messages too.
Every message the poster makes carries a tag mNNNNN in its subject, so that
its copies and announcements can be traced.
"""
import os
import re
import threading
import time

BBS_NAME = "Soak BBS"
NOTIFY_ACCOUNT = "Quillon Notify"
NOTIFY_PASSWORD = "BRAMBLE"
SYSOP = "Sysop"
CONFERENCES = {1: "General", 2: "Programming", 3: "Games", 4: "Archive", 5: "Announcements"}
BUSY_CONFERENCES = (1, 2, 3)   # quiet ones (4, 5) get posts at setup only
DOMAIN = "soak.test"
TAG = re.compile(r"\bm(\d{5})\b")


class User:
    def __init__(self, group, number):
        self.group = group
        self.number = number
        self.name = "%s %02d" % ({"notified": "Nora", "forwarders": "Fred",
                                  "churners": "Cora"}[group], number)
        self.password = "PW%s%02d" % (group[:3].upper(), number)
        short = "%s%02d" % (group[0], number)
        self.address = "%s@%s" % (short, DOMAIN)
        self.forward_address = "%s.fwd@%s" % (short, DOMAIN)
        self.addresses = {self.address}          # every address it had or asked for
        self.watched = []                        # conference numbers it watches
        self.version = 0

    def next_address(self):
        self.version += 1
        short = self.address.split("@")[0].split(".")[0]
        address = "%s.v%d@%s" % (short, self.version, DOMAIN)
        self.addresses.add(address)
        return address


class Post:
    def __init__(self, tag, conference, sender, to, subject, attachment, started, done, msg_id):
        self.tag = tag
        self.conference = conference
        self.sender = sender
        self.to = to
        self.subject = subject
        self.attachment = attachment
        self.started = started
        self.done = done
        self.id = msg_id


class Population:
    def __init__(self, rng, notified=16, forwarders=8, churners=8, bystanders=6):
        self.users = ([User("notified", n + 1) for n in range(notified)]
                      + [User("forwarders", n + 1) for n in range(forwarders)]
                      + [User("churners", n + 1) for n in range(churners)])
        self.bystanders = ["Bea %02d" % (n + 1) for n in range(bystanders)]
        self.by_name = {u.name.upper(): u for u in self.users}
        for u in self.group("notified")[:8] + self.group("forwarders")[:2]:
            u.watched = sorted(rng.sample(sorted(CONFERENCES), rng.randint(1, 3)))

    def group(self, name):
        return [u for u in self.users if u.group == name]

    def refusable_addresses(self):
        """The addresses the sink may refuse for good: never one that a
        notified subscriber's announcement goes to."""
        chosen = [u.forward_address for u in self.group("forwarders")[::2]]
        for u in self.group("churners")[::2]:
            chosen += [u.address, u.forward_address]
        return chosen


def make_bbs(world, population):
    ctl = world.bbsctl
    ctl("init", "--bbs-name", BBS_NAME, "--sysop", SYSOP, "--sysop-password", "SYSOP",
        "--cheap-hash-for-tests")
    ctl("add-user", NOTIFY_ACCOUNT, "--password", NOTIFY_PASSWORD, "--cheap-hash-for-tests")
    for u in population.users:
        ctl("add-user", u.name, "--password", u.password, "--cheap-hash-for-tests")
    for name in population.bystanders:
        ctl("add-user", name, "--password", "BYSTANDER", "--cheap-hash-for-tests")
    for number, name in sorted(CONFERENCES.items()):
        ctl("add-conference", str(number), name)


class Poster:
    """Posts at random moments on a thread of its own until stopped."""

    def __init__(self, world, population, rng, log):
        self.world = world
        self.population = population
        self.rng = rng
        self.log = log
        self.posts = []          # Post, in posting order
        self.commands = []       # (time, user name, kind, subject, first line, ok)
        self.failures = []       # (time, what, reason) of posts bbsctl refused
        self.counter = 0
        self.stopping = threading.Event()
        self.attachment = os.path.join(world.root, "attachment.bin")
        with open(self.attachment, "wb") as f:
            f.write(b"Soak attachment\r\n" + bytes(range(256)) * 8)

    # -- one post -------------------------------------------------------------

    def post(self, conference, sender, to, words, attach=False):
        self.counter += 1
        tag = "m%05d" % self.counter
        subject = "%s %s" % (tag, words)
        args = ["post", "--conf", str(conference), "--from", sender, "--to", to,
                "--subject", subject, "--text", "Soak text of %s.\r\nSecond line." % tag]
        if attach:
            args += ["--attach", self.attachment]
        started = time.time()
        code, out, err = self.world.bbsctl(*args, check=False)
        done = time.time()
        if code != 0:
            self.refused("post " + tag, started, err or out)
            return None
        post = Post(tag, conference, sender, to, subject, attach, started, done, int(out.strip()))
        self.posts.append(post)
        return post

    def command(self, user, subject, first_line, kind):
        started = time.time()
        code, out, err = self.world.bbsctl(
            "post", "--conf", "0", "--from", user.name, "--to", NOTIFY_ACCOUNT,
            "--subject", subject, "--text", first_line + "\r\nsent by the soak poster", check=False)
        self.commands.append((started, user.name, kind, subject, first_line, code == 0))
        if code != 0:
            self.refused("command %s of %s" % (kind, user.name), started, err or out)
        return code == 0

    def refused(self, what, moment, why):
        reason = " ".join(why.split())[:200]
        self.failures.append((moment, what, reason))
        self.log("poster: bbsctl refused %s: %s" % (what, reason))

    # -- setup -----------------------------------------------------------------

    def subscribe_everyone(self):
        for u in self.population.users:
            self.command(u, u.address, u.password, "subscribe")
        for u in self.population.group("forwarders"):
            self.command(u, "FORWARD", u.forward_address, "FORWARD")

    def seed_conferences(self):
        for number in sorted(CONFERENCES):
            self.post(number, self.rng.choice(self.population.bystanders), "All",
                      "Welcome to %s" % CONFERENCES[number])

    # -- the run ---------------------------------------------------------------

    def run(self):
        while not self.stopping.is_set():
            try:
                self.one_action()
            except Exception as error:  # a broken poster must not stop the run unseen
                self.refused("an action", time.time(), repr(error))
            self.stopping.wait(self.rng.uniform(0.3, 2.0))

    def one_action(self):
        rng = self.rng
        roll = rng.random()
        sender = rng.choice(self.population.bystanders)
        if roll < 0.40:
            u = rng.choice(self.population.group("notified"))
            conference = 0 if rng.random() < 0.8 else rng.choice(BUSY_CONFERENCES)
            self.post(conference, sender, u.name, "for %s" % u.name, attach=rng.random() < 0.2)
        elif roll < 0.62:
            u = rng.choice(self.population.group("forwarders"))
            self.post(0, sender, u.name, "to forward", attach=rng.random() < 0.4)
        elif roll < 0.72:
            u = rng.choice(self.population.group("churners"))
            self.post(0, sender, u.name, "for a churner", attach=rng.random() < 0.3)
        elif roll < 0.82:
            self.post(rng.choice(BUSY_CONFERENCES), sender, "All", "news")
        elif roll < 0.97:
            self.churn(rng.choice(self.population.group("churners")))
        else:
            u = rng.choice(self.population.group("notified"))
            self.command(u, "UPDATE", u.next_address(), "UPDATE")

    def churn(self, u):
        kind = self.rng.choice(["subscribe", "UPDATE", "FORWARD", "STOPFWD", "REMOVE", "bogus"])
        if kind == "subscribe":
            self.command(u, u.address, u.password, kind)
        elif kind == "UPDATE":
            self.command(u, "UPDATE", u.next_address(), kind)
        elif kind == "FORWARD":
            self.command(u, "FORWARD", u.forward_address, kind)
        elif kind in ("STOPFWD", "REMOVE"):
            self.command(u, kind, "anything", kind)
        else:
            subject, line = self.rng.choice([
                ("hello there", u.password),                   # no address
                (u.address, "x"),                              # a bogus password
                ("FORWARD", "%s@localhost" % u.name.split()[0].lower()),  # no dotted domain
                ("UPDATE", "not an address"),
                ("remove please", "anything"),
            ])
            self.command(u, subject, line, "bogus")
