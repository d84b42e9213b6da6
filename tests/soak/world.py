"""The soak run's world: a BBS made with bbsctl, bbsd with its gateway, the
recording mail sink, notify --headless in a private application directory, and
every process's life from start to end.

Every process is started here, tracked by pid, ended by pid, and listed in the
guardian's state file so that it is ended even when the driver is killed.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_TIMEOUT = 120
NOTIFY_SENDER = "notify@soak.test"
GATEWAY_SENDER = "bbs@soak.test"
SANITIZER_MARKS = ("AddressSanitizer", "UndefinedBehaviorSanitizer", "LeakSanitizer",
                   "runtime error:", "ThreadSanitizer")


class SetupFailed(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    return stat[stat.rindex(")") + 2:].split()[19]


class Life:
    """One incarnation of a long-running program."""

    def __init__(self, kind, number, process, err_path):
        self.kind = kind
        self.number = number
        self.process = process
        self.err_path = err_path
        self.started = time.time()
        self.ended = None
        self.returncode = None
        self.ended_by = None      # "SIGKILL" / "SIGTERM" sent by the injector, else None
        self.signalled = None     # when that signal was sent

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def stderr_text(self):
        try:
            with open(self.err_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def sanitizer_report(self):
        text = self.stderr_text()
        for mark in SANITIZER_MARKS:
            at = text.find(mark)
            if at >= 0:
                return text[max(0, at - 200):at + 600]
        return None

    def name(self):
        return "%s#%d (pid %d)" % (self.kind, self.number, self.pid)


class World:
    def __init__(self, bin_dir, root, log):
        self.bin = bin_dir
        self.root = root
        self.log = log
        self.bbs = os.path.join(root, "bbs")
        self.app = os.path.join(root, "app")
        self.config = os.path.join(root, "config")
        self.mail_dir = os.path.join(root, "mail")
        self.state_file = os.path.join(root, "guardian.json")
        for d in (self.app, self.config, self.mail_dir, os.path.join(root, "home"),
                  os.path.join(root, "runtime"), os.path.join(root, "logs")):
            os.makedirs(d, exist_ok=True)
        os.chmod(os.path.join(root, "runtime"), 0o700)
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update({
            "QUILLON_HOME": self.app,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(root, "home", "data"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
            "HOME": os.path.join(root, "home"),
            "WCSRV_KEY_FILE": os.path.join(self.bbs, "system.key"),
            "QT_QPA_PLATFORM": "offscreen",
            "WCSRV_TIMEOUT_MS": "3000",
        })
        self.lock = threading.RLock()
        self.tracked = []          # processes the guardian must end: Popen objects
        self.mounts = []
        self.lives = []            # every Life of bbsd and notify, in start order
        self.bbsd = None
        self.notify = None
        self.sink = None
        self.notify_lines = []     # (time, life number, line) of notify's standard output
        self.bbsd_port = free_port()
        self.env["WCSRV_SERVER"] = "127.0.0.1:%d" % self.bbsd_port
        self.guardian = None

    # -- the guardian -------------------------------------------------------

    def start_guardian(self):
        self.write_state()
        self.guardian = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "guardian.py"), self.state_file],
            stdin=subprocess.PIPE, start_new_session=True)

    def stop_guardian(self):
        if self.guardian:
            self.guardian.stdin.close()
            self.guardian.wait(30)
            self.guardian = None

    def write_state(self):
        with self.lock:
            processes = []
            for p in self.tracked:
                if p.poll() is None:
                    try:
                        processes.append([p.pid, start_time(p.pid)])
                    except OSError:
                        pass
            state = {"processes": processes, "mounts": list(self.mounts)}
            with open(self.state_file + ".new", "w") as f:
                json.dump(state, f)
            os.replace(self.state_file + ".new", self.state_file)

    def track(self, process):
        with self.lock:
            self.tracked = [p for p in self.tracked if p.poll() is None] + [process]
            self.write_state()
        return process

    # -- short commands -------------------------------------------------------

    def run(self, program, *args, check=True, timeout=RUN_TIMEOUT):
        process = self.track(subprocess.Popen([os.path.join(self.bin, program)] + list(args),
                                              env=self.env, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE))
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        if check and process.returncode != 0:
            raise SetupFailed("%s %s: exit %s\n%s%s" % (program, " ".join(args),
                                                       process.returncode, out, err))
        return process.returncode, out, err

    def bbsctl(self, *args, check=True):
        return self.run("bbsctl", "--data", self.bbs, *args, check=check)

    # -- the sink -------------------------------------------------------------

    def start_sink(self):
        control = os.path.join(self.root, "sink.sock")
        err = open(os.path.join(self.root, "logs", "sink.err"), "wb")
        self.sink = self.track(subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "soak_sink.py"), "--dir", self.mail_dir,
             "--control", control], stdout=subprocess.PIPE, stderr=err, env=self.env))
        err.close()
        words = self.sink.stdout.readline().decode().split()
        if len(words) != 2 or words[0] != "PORT":
            raise SetupFailed("the mail sink did not start: %r" % words)
        self.smtp_port = int(words[1])
        self.sink_control = socket.socket(socket.AF_UNIX)
        self.sink_control.connect(control)
        self.sink_answers = self.sink_control.makefile("rb")

    def tell_sink(self, **order):
        with self.lock:
            self.sink_control.sendall(json.dumps(order).encode() + b"\n")
            answer = self.sink_answers.readline()
        if answer != b"ok\n":
            raise SetupFailed("the mail sink did not take %r: %r" % (order, answer))

    # -- bbsd and notify ------------------------------------------------------

    def start_bbsd(self):
        with self.lock:
            number = sum(1 for life in self.lives if life.kind == "bbsd") + 1
            out_path = os.path.join(self.root, "logs", "bbsd-%d.out" % number)
            err_path = os.path.join(self.root, "logs", "bbsd-%d.err" % number)
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                process = self.track(subprocess.Popen(
                    [os.path.join(self.bin, "bbsd"), "--data", self.bbs,
                     "--listen", self.env["WCSRV_SERVER"],
                     "--smtp", "127.0.0.1:%d" % self.smtp_port, "--smtp-from", GATEWAY_SENDER,
                     "--smtp-retry-ms", "1000"],
                    stdout=out, stderr=err, env=self.env))
            life = Life("bbsd", number, process, err_path)
            self.lives.append(life)
            self.bbsd = life
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            with open(out_path) as f:
                if f.readline().startswith("bbsd listening on "):
                    self.log("started %s" % life.name())
                    return life
            if not life.alive():
                break
            time.sleep(0.05)
        self.log("%s did not come up (exit %s)" % (life.name(), life.process.poll()))
        return life

    def start_notify(self):
        with self.lock:
            number = sum(1 for life in self.lives if life.kind == "notify") + 1
            err_path = os.path.join(self.root, "logs", "notify-%d.err" % number)
            env = dict(self.env, QUILLON_MINUTE_MS=str(self.minute_ms))
            with open(err_path, "wb") as err:
                process = self.track(subprocess.Popen(
                    [os.path.join(self.bin, "notify"), "--headless"], stdout=subprocess.PIPE,
                    stderr=err, env=env))
            life = Life("notify", number, process, err_path)
            self.lives.append(life)
            self.notify = life
        threading.Thread(target=self.read_notify, args=(life,), daemon=True).start()
        self.log("started %s" % life.name())
        return life

    def read_notify(self, life):
        with open(os.path.join(self.root, "logs", "notify-%d.out" % life.number), "w") as out:
            for raw in life.process.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                self.notify_lines.append((time.time(), life.number, line))
                out.write(line + "\n")
                out.flush()

    def end(self, life, how, wait=90):
        """Ends LIFE with SIGKILL or SIGTERM, sent by the injector; waits for it."""
        if life is None or not life.alive():
            return
        life.ended_by = how
        life.signalled = time.time()
        os.kill(life.pid, signal.SIGKILL if how == "SIGKILL" else signal.SIGTERM)
        os.kill(life.pid, signal.SIGCONT)
        try:
            life.process.wait(wait)
        except subprocess.TimeoutExpired:
            self.log("%s did not end within %d s of %s; SIGKILL" % (life.name(), wait, how))
            life.ended_by = how + " (then SIGKILL after %d s)" % wait
            os.kill(life.pid, signal.SIGKILL)
            life.process.wait()
        self.settle(life)

    def settle(self, life):
        if life.ended is None and not life.alive():
            life.ended = time.time()
            life.returncode = life.process.returncode

    def check_lives(self):
        """Lives that ended on their own since the last look."""
        ended = []
        for life in (self.bbsd, self.notify):
            if life is not None and life.ended is None and not life.alive():
                self.settle(life)
                ended.append(life)
        return ended

    # -- the application directory on a small tmpfs ---------------------------

    def mount_app_tmpfs(self, size="24m"):
        """A tmpfs of its own for the application directory, when root may
        mount one; returns None when it could, else the reason it could not."""
        if os.geteuid() != 0:
            return "not running as root"
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size,
                                 "soak-app", self.app], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        if result.returncode != 0:
            return "mount refused: " + result.stdout.decode(errors="replace").strip()
        with self.lock:
            self.mounts.append(self.app)
            self.write_state()
        return None

    def unmount_all(self):
        """Unmounts, keeping a copy of what was there for the report's evidence."""
        for mount in list(self.mounts):
            shutil.copytree(mount, mount + "-final", dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns("zz-soak-filler.bin"))
            result = subprocess.run(["umount", mount], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            if result.returncode != 0:
                subprocess.run(["umount", "-l", mount], check=False)
            with self.lock:
                self.mounts.remove(mount)
                self.write_state()

    # -- the end ---------------------------------------------------------------

    def stop_all(self):
        """Ends every process still running, by pid: programs by SIGTERM
        (waited for), anything else by SIGKILL."""
        for life in (self.notify, self.bbsd):
            if life is not None and life.alive():
                self.end(life, "SIGTERM", wait=60)
        with self.lock:
            rest = [p for p in self.tracked if p.poll() is None]
        for p in rest:
            try:
                p.kill()
                p.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.sink is not None:
            try:
                self.sink_control.close()
            except (AttributeError, OSError):
                pass
        with self.lock:
            self.write_state()


def emergency_exit(world):
    """For SIGTERM/SIGINT/SIGHUP of the driver: end everything, then leave."""
    def handler(number, _frame):
        signal.signal(number, signal.SIG_IGN)
        try:
            world.stop_all()
            world.unmount_all()
        finally:
            world.stop_guardian()
            sys.exit(128 + number)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, handler)
