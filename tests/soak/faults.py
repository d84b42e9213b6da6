"""The seeded fault injector: one fault at a time, at random moments, each
logged with its time, start and end."""
import errno
import os
import signal
import subprocess
import time

SINK_STEPS = ("greeting", "mail", "rcpt", "data", "eod")
# Command steps wait five minutes in both clients; the end of the data longer.
PAST_COMMAND_TIMEOUT = 320

LOCKER = r"""
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
db.execute("ROLLBACK")
"""


class Fault:
    def __init__(self, kind, started, detail=""):
        self.kind = kind
        self.started = started
        self.ended = None
        self.detail = detail


class Injector:
    def __init__(self, world, population, rng, log, minutes, disk_full_skipped):
        self.world = world
        self.population = population
        self.rng = rng
        self.log = log
        self.long_run = minutes >= 30
        self.faults = []
        self.kills = []      # (time, kind of program, life) of each SIGKILL
        self.disk_full_skipped = disk_full_skipped
        self.kinds = {
            "SIGKILL bbsd": (3, self.kill_bbsd),
            "SIGTERM bbsd": (2, self.term_bbsd),
            "bbsd paused past the library's time-out": (2, self.pause_bbsd),
            "SIGKILL notify": (3, self.kill_notify),
            "SIGTERM notify": (2, self.term_notify),
            "sink stopped": (2, self.sink_down),
            "sink slow": (2, self.sink_slow),
            "sink 421/451": (2, self.sink_transient),
            "sink 550 for chosen addresses": (2, self.sink_refuse),
            "sink drops mid-DATA": (2, self.sink_drop),
            "bbs.db locked": (2, self.lock_db),
        }
        if not disk_full_skipped:
            self.kinds["application directory full"] = (2, self.disk_full)

    # -- the loop ---------------------------------------------------------------

    def run_until(self, deadline, watch):
        """Every kind once in a seeded order first, so that a short run meets
        each of them; then kinds drawn by weight."""
        names = sorted(self.kinds)
        weights = [self.kinds[n][0] for n in names]
        first_round = self.rng.sample(names, len(names))
        while time.time() < deadline:
            watch(self.rng.uniform(0.5, 4.0))
            if time.time() >= deadline:
                break
            kind = first_round.pop(0) if first_round else self.rng.choices(names, weights)[0]
            fault = Fault(kind, time.time())
            self.faults.append(fault)
            self.log("fault: %s begins" % kind)
            try:
                fault.detail = self.kinds[kind][1](watch) or ""
            finally:
                fault.ended = time.time()
                self.log("fault: %s ends %s" % (kind, fault.detail))

    def active_or_recent(self, moment, slack=15.0):
        return any(f.started - 1 <= moment <= (f.ended or time.time()) + slack
                   for f in self.faults)

    # -- the programs -----------------------------------------------------------

    def kill_bbsd(self, watch):
        return self.restart("bbsd", "SIGKILL", watch)

    def term_bbsd(self, watch):
        return self.restart("bbsd", "SIGTERM", watch)

    def kill_notify(self, watch):
        return self.restart("notify", "SIGKILL", watch)

    def term_notify(self, watch):
        return self.restart("notify", "SIGTERM", watch)

    def restart(self, kind, how, watch):
        life = self.world.bbsd if kind == "bbsd" else self.world.notify
        if life is None or not life.alive():
            return "(%s was not running)" % kind
        moment = time.time()
        self.world.end(life, how)
        if how == "SIGKILL":
            self.kills.append((moment, kind, life))
        watch(self.rng.uniform(0.0, 3.0))
        new = self.world.start_bbsd() if kind == "bbsd" else self.world.start_notify()
        return "%s ended (exit %s), restarted as %s" % (life.name(), life.returncode, new.name())

    def pause_bbsd(self, watch):
        """SIGSTOP, so that every call of the client library runs into its time-out."""
        life = self.world.bbsd
        if life is None or not life.alive():
            return "(bbsd was not running)"
        os.kill(life.pid, signal.SIGSTOP)
        try:
            return "%s stopped for %.0f s" % (life.name(), self.hold(watch, 4, 12))
        finally:
            os.kill(life.pid, signal.SIGCONT)

    # -- the mail sink ----------------------------------------------------------

    def hold(self, watch, low, high):
        """Keeps a fault for a while: shorter in a short run, so that it
        meets every kind."""
        seconds = self.rng.uniform(low, high) * (1.0 if self.long_run else 0.7)
        watch(seconds)
        return seconds

    def sink_down(self, watch):
        self.world.tell_sink(cmd="down")
        try:
            return "for %.0f s" % self.hold(watch, 8, 25)
        finally:
            self.world.tell_sink(cmd="up")

    def sink_slow(self, watch):
        step = self.rng.choice(SINK_STEPS)
        late = self.rng.uniform(5, 20)
        if self.long_run and self.rng.random() < 0.25 and step in ("mail", "rcpt"):
            late = PAST_COMMAND_TIMEOUT
        self.world.tell_sink(cmd="stall", step=step, seconds=late)
        try:
            # A stop while a mail waits on the slow server must still end
            # within 15 seconds (the promise checks how long it took).
            watch(min(3.0, late / 2))
            stop = self.restart("notify", "SIGTERM", watch)
            if late >= PAST_COMMAND_TIMEOUT:
                held = late + 10
                watch(held)
            else:
                held = self.hold(watch, 8, 20)
            return "%s answered %.0f s late, for %.0f s; %s" % (step, late, held, stop)
        finally:
            self.world.tell_sink(cmd="normal")

    def sink_transient(self, watch):
        step = self.rng.choice(SINK_STEPS)
        code = self.rng.choice((421, 451))
        self.world.tell_sink(cmd="transient", step=step, code=code)
        try:
            return "%d at %s for %.0f s" % (code, step, self.hold(watch, 8, 20))
        finally:
            self.world.tell_sink(cmd="normal")

    def sink_refuse(self, watch):
        chosen = self.population.refusable_addresses()
        self.world.tell_sink(cmd="refuse", addresses=chosen)
        try:
            return "550 for %d addresses for %.0f s" % (len(chosen), self.hold(watch, 10, 30))
        finally:
            self.world.tell_sink(cmd="normal")

    def sink_drop(self, watch):
        self.world.tell_sink(cmd="drop")
        try:
            return "for %.0f s" % self.hold(watch, 8, 20)
        finally:
            self.world.tell_sink(cmd="normal")

    # -- the BBS's database -------------------------------------------------------

    def lock_db(self, watch):
        seconds = self.rng.uniform(5, 25) * (1.0 if self.long_run else 0.7)
        locker = self.world.track(subprocess.Popen(
            ["/usr/bin/python3", "-c", LOCKER, os.path.join(self.world.bbs, "bbs.db"),
             str(seconds)], stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        try:
            first = locker.stdout.readline()
            if first != b"locked\n":
                locker.wait(10)
                return "lock not taken: %s" % locker.stderr.read().decode(errors="replace")[-200:]
            watch(seconds)
            locker.wait(30)
            return "held %.0f s" % seconds
        finally:
            if locker.poll() is None:
                locker.kill()
                locker.wait()
            locker.stdout.close()
            locker.stderr.close()

    # -- the application directory ------------------------------------------------

    def disk_full(self, watch):
        filler = os.path.join(self.world.app, "zz-soak-filler.bin")
        try:
            with open(filler, "wb", buffering=0) as f:
                chunk = b"\0" * 65536
                try:
                    while True:
                        f.write(chunk)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                small = b"\0" * 512
                try:
                    while True:
                        f.write(small)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
            return "full for %.0f s" % self.hold(watch, 8, 25)
        finally:
            try:
                os.remove(filler)
            except OSError:
                pass
