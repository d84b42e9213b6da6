#!/usr/bin/python3
"""./quillon run as a user meets it: tools/demo/run-demo.sh with the built
programs, and its mail catcher on its own.
  demo_test.py BIN_DIR"""
import fcntl
import os
import signal
import smtplib
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "tools", "demo")
CATCHER = os.path.join(DEMO, "mail_catcher.py")
BIN = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.2)
    raise AssertionError("gave up waiting for " + what)


def notify_runs(session, *arguments):
    """Whether `notify ARGUMENTS` of the demo runs in `session`."""
    wanted = [os.path.join(BIN, "notify").encode()] + [a.encode() for a in arguments]
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")[:-1]
            if os.getsid(int(pid)) == session and argv == wanted:
                return True
        except OSError:
            continue
    return False


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def files_under(directory):
    """Every file under `directory` with its bytes."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


def modes_under(directory):
    """The permission bits of every file and directory under `directory`."""
    modes = {}
    for root, dirs, names in os.walk(directory):
        for name in dirs + names:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if not stat.S_ISSOCK(info.st_mode) and not stat.S_ISLNK(info.st_mode):
                modes[os.path.relpath(path, directory)] = stat.S_IMODE(info.st_mode)
    return modes


def windowed_notify_runs(session, runtime):
    """Whether the demo's notify without arguments (the one with the window)
    runs in `session` and holds its lock in the runtime directory."""
    notify = os.path.join(BIN, "notify").encode()
    started = False
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")[:-1]
            started = started or (os.getsid(int(pid)) == session and argv == [notify])
        except OSError:
            continue
    if not started or not os.path.isdir(runtime):
        return False
    for name in os.listdir(runtime):
        if name.startswith("quillon-notify-") and name.endswith(".lock"):
            with open(os.path.join(runtime, name), "rb") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
                except BlockingIOError:
                    return True
    return False


class Catcher:
    def __init__(self, directory, port):
        self.port = port
        self.process = subprocess.Popen(
            ["/usr/bin/python3", CATCHER, "--dir", directory, "--port", str(port)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def wait_listening(self):
        line = self.process.stdout.readline()
        assert line.startswith("mail catcher: listening on"), line

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        out, err = self.process.communicate(timeout=30)
        return out, err


def send(port, subject):
    with smtplib.SMTP("127.0.0.1", port, timeout=30) as smtp:
        smtp.sendmail("a@example.org", ["b@example.org"],
                      "Subject: %s\r\n\r\nbody\r\n" % subject)


class MailCatcherTest(unittest.TestCase):
    def test_numbers_past_the_highest_file_and_never_replaces_one(self):
        with tempfile.TemporaryDirectory() as directory:
            existing = {"0003.eml": b"three", "9999.eml": b"last of four digits",
                        "12a.eml": b"not a number", "notes.txt": b"not a mail"}
            for name, content in existing.items():
                with open(os.path.join(directory, name), "wb") as f:
                    f.write(content)
            for expected in ("10000.eml", "10001.eml"):
                catcher = Catcher(directory, free_port())
                catcher.wait_listening()
                send(catcher.port, "mail " + expected)
                out, _ = catcher.stop()
                self.assertIn("mail " + expected, out)
                with open(os.path.join(directory, expected), "rb") as f:
                    self.assertIn(b"Subject: mail " + expected.encode(), f.read())
            for name, content in existing.items():
                with open(os.path.join(directory, name), "rb") as f:
                    self.assertEqual(f.read(), content, name)
            self.assertEqual(sorted(os.listdir(directory)),
                             sorted(list(existing) + ["10000.eml", "10001.eml"]))

    def test_a_port_held_by_another_program_is_refused(self):
        with tempfile.TemporaryDirectory() as directory, socket.socket() as foreign:
            foreign.bind(("127.0.0.1", 0))
            foreign.listen()
            port = foreign.getsockname()[1]
            catcher = Catcher(directory, port)
            out, err = catcher.process.communicate(timeout=30)
            self.assertEqual(catcher.process.returncode, 1)
            self.assertEqual(out, "")
            self.assertIn("port %d on 127.0.0.1 is in use by another program" % port, err)
            self.assertIn("QUILLON_DEMO_SMTP_PORT", err)


class DemoTest(unittest.TestCase):
    def environment(self, demo, smtp_port):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QUILLON_HOME",
                            "XDG_CONFIG_HOME", "QUILLON_WCSRV_LIBRARY")}
        env.update(QUILLON_DEMO_PORT=str(free_port()), QUILLON_DEMO_SMTP_PORT=str(smtp_port),
                   QUILLON_DEMO_POST_SECONDS="3600")
        return env

    def start(self, demo, smtp_port, **extra):
        env = self.environment(demo, smtp_port)
        env.update(extra)
        return subprocess.Popen(
            [os.path.join(DEMO, "run-demo.sh"), BIN, demo], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)

    def stop(self, run, sig=signal.SIGTERM):
        os.killpg(run.pid, sig)
        out, _ = run.communicate(timeout=120)
        return out

    def start_headless(self, demo, **extra):
        run = self.start(demo, free_port(), **extra)
        try:
            wait_for(lambda: notify_runs(run.pid, "--headless"), 240, "notify --headless")
        except AssertionError:
            raise AssertionError(self.stop(run))
        return run

    # Ctrl-C at the terminal signals the whole foreground group. With scans
    # following each other, notify is inside one when it comes; the BBS must
    # still answer it while it ends there, or the error log fills with
    # failures that never were.
    def test_ctrl_c_ends_notify_before_the_bbs_it_talks_to(self):
        with tempfile.TemporaryDirectory() as demo:
            run = self.start_headless(demo, QUILLON_MINUTE_MS="100")
            log = os.path.join(demo, "notify.log")
            scans = read_text(log).count("Connected to Wildcat Server")
            wait_for(lambda: read_text(log).count("Connected to Wildcat Server") > scans + 5,
                     120, "scans of the headless notify")
            error_log = os.path.join(demo, "app", "QNError.log")
            before = read_text(error_log)
            out = self.stop(run, signal.SIGINT)
            after = read_text(error_log)
            self.assertTrue(after.startswith(before))
            for false_error in ("COULD NOT LOG IN", "failed", "Error:"):
                self.assertNotIn(false_error, after[len(before):], out)
            self.assertIn("demo: stopped", out)
            # Settings with a password, mails with addresses: private files.
            shared = {path: oct(mode) for path, mode in modes_under(demo).items()
                      if mode & 0o077}
            self.assertEqual(shared, {})

    # A second demo on the same directory (with ports of its own, so nothing
    # else stops it) must leave the first one's settings, mail and BBS alone.
    def test_a_second_demo_on_a_directory_in_use_is_refused_and_touches_nothing(self):
        with tempfile.TemporaryDirectory() as demo:
            first = self.start_headless(demo)
            try:
                config = files_under(os.path.join(demo, "config"))
                mail = sorted(os.listdir(os.path.join(demo, "mail")))
                catcher = read_text(os.path.join(demo, "catcher.out"))
                second = self.start(demo, free_port())
                out, _ = second.communicate(timeout=60)
                self.assertEqual(second.returncode, 1, out)
                self.assertIn("demo: %s is in use by a demo that is running" % demo, out)
                self.assertIn("QUILLON_DEMO_DIR", out)
                self.assertEqual(files_under(os.path.join(demo, "config")), config)
                self.assertEqual(sorted(os.listdir(os.path.join(demo, "mail"))), mail)
                self.assertTrue(read_text(os.path.join(demo, "catcher.out")).startswith(catcher))
                self.assertTrue(notify_runs(first.pid, "--headless"))
            finally:
                self.stop(first)

    def test_a_port_in_use_stops_the_demo_before_any_mail_can_go_there(self):
        with tempfile.TemporaryDirectory() as demo, socket.socket() as foreign:
            foreign.bind(("127.0.0.1", 0))
            foreign.listen()
            foreign.setblocking(False)
            port = foreign.getsockname()[1]
            run = self.start(demo, port)
            out, _ = run.communicate(timeout=120)
            self.assertNotEqual(run.returncode, 0, out)
            self.assertIn("port %d on 127.0.0.1 is in use by another program" % port, out)
            self.assertNotIn("Quillon demo: BBS on", out)
            with self.assertRaises(BlockingIOError):
                foreign.accept()

    # No runtime directory in the environment (su, a container): the demo runs
    # with its window (here on Qt's offscreen platform), mails arrive, and Qt
    # has nothing to complain about.
    def test_without_a_runtime_directory_the_demo_runs_quietly(self):
        with tempfile.TemporaryDirectory() as demo:
            run = self.start(demo, free_port(), DISPLAY=":99", QT_QPA_PLATFORM="offscreen")
            mail = os.path.join(demo, "mail")
            try:
                wait_for(lambda: os.path.isdir(mail) and
                         any(n.endswith(".eml") for n in os.listdir(mail)), 240, "demo mail")
                wait_for(lambda: windowed_notify_runs(run.pid, os.path.join(demo, "run")), 120,
                         "notify with its window")
                # Besides the two scans run before it, the windowed notify
                # writes its own status lines to the log.
                log_path = os.path.join(demo, "notify.log")
                wait_for(lambda: read_text(log_path).count("Quillon Utils Ready!") >= 3, 60,
                         "the windowed notify's status lines in notify.log")
            finally:
                out = self.stop(run)
            log = read_text(os.path.join(demo, "notify.log"))
            self.assertIn("Quillon demo: BBS on", out)
            for text in (out, log):
                self.assertNotIn("QStandardPaths", text)
                self.assertNotIn("XDG_RUNTIME_DIR", text)
            self.assertEqual(os.stat(os.path.join(demo, "run")).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main(verbosity=2)
