#!/usr/bin/python3
"""notify against a listener that is not the BBS, as another local user runs it.

The listener has a TLS identity of its own (made by bbsctl init, as anyone can),
records every byte it receives, and decrypts whatever a client would send it
after a handshake. It stands

  (a) on bbsd's port while bbsd is down: `notify --scan-once` must fail with an
      error naming the server and the pin file it trusts;
  (c) on bbsd's port after a headless notify started against bbsd: its next
      scan's status lines name the server and the pin file;
  (b) on [::1] of a name that maps to both ::1 and 127.0.0.1, while bbsd listens
      on 127.0.0.1 only: notify must use bbsd and report the other address.
      The name is given by a hosts file of a private mount namespace (unshare);
      where that cannot be made, (b) is skipped and says so.

Either way the listener must receive neither the system key nor any password nor
anything that logs in when replayed to the real bbsd.

  link_trust_test.py --bin BUILD/bin --sink tests/support/smtp_sink.py
"""
import argparse
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end_test import Failed, Report, World, configure, make_bbs  # noqa: E402

PASSWORDS = ("BRAMBLE", "ANN", "BOB", "CAROL", "SYSOP")
BOTH_NAME = "both.quillon.test"


class RecordingListener:
    """A TLS server with a foreign certificate that keeps all it receives."""

    def __init__(self, family, host, port, identity):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(identity)
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(16)
        self.sock.settimeout(0.1)
        self.raw = b""
        self.plain = b""
        self.connections = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            self.connections += 1
            self.talk(conn)

    def talk(self, conn):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)
        conn.settimeout(5)
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                self.raw += data
                incoming.write(data)
                try:
                    tls.do_handshake()
                    self.plain += tls.read(65536)
                except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
                    pass
                except ssl.SSLError:
                    pass
                pending = outgoing.read()
                if pending:
                    conn.sendall(pending)
        except OSError:
            pass
        finally:
            conn.close()

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


def secrets(world):
    with open(os.path.join(world.bbs, "system.key"), "rb") as f:
        key = f.read().strip()
    words = [key, key.upper()] + [p.encode() for p in PASSWORDS] + \
        [p.lower().encode() for p in PASSWORDS]
    return words


def check_learns_nothing(r, world, listener, where):
    received = listener.raw + listener.plain
    r.check(listener.connections > 0, where + ": the listener was tried")
    leaked = [w for w in secrets(world) if w in received]
    r.check(not leaked, where + ": neither the system key nor any password reached the listener",
            repr(leaked))
    r.check(listener.plain == b"", where + ": no TLS session was completed with the listener",
            repr(listener.plain[:200]))
    # Whatever it holds, sent to the real bbsd, logs no one in.
    before = world.bbsd_text()
    host, port = world.env["WCSRV_SERVER"].rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=5) as s:
        s.sendall(listener.raw)
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
    time.sleep(0.3)
    after = world.bbsd_text()[len(before):]
    r.check("logged in" not in after and "system login\n" not in after,
            where + ": the recorded bytes replayed to bbsd log no one in", after)


def identity_of_another_user(root, bin_dir, env):
    other = os.path.join(root, "other-bbs")
    subprocess.run([os.path.join(bin_dir, "bbsctl"), "--data", other, "init", "--bbs-name", "X",
                    "--sysop", "X", "--sysop-password", "X", "--cheap-hash-for-tests"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(other, "tls.pem")


def stop_bbsd(world):
    bbsd = world.processes.pop()
    bbsd.terminate()
    bbsd.wait(30)


def port_down_case(r, world, identity):
    """(a) bbsd is down and someone else has its port."""
    host, port = world.env["WCSRV_SERVER"].rsplit(":", 1)
    stop_bbsd(world)
    listener = RecordingListener(socket.AF_INET, host, int(port), identity)
    try:
        scan = world.notify("--scan-once")
    finally:
        listener.stop()
    pin = os.path.join(world.bbs, "server.pin")
    r.check(scan.returncode != 0, "(a) notify --scan-once fails", "exit %d" % scan.returncode)
    r.check("did not prove itself" in scan.err and pin in scan.err
            and world.env["WCSRV_SERVER"].upper() in scan.err,
            "(a) the error names the server and the pin file it trusts", scan.err)
    world.start_bbsd()
    check_learns_nothing(r, world, listener, "(a)")


def headless_case(r, world, identity):
    """(c) bbsd goes away under a running notify --headless and another takes its port."""
    host, port = world.env["WCSRV_SERVER"].rsplit(":", 1)
    env = dict(world.env, QUILLON_MINUTE_MS="1000")
    # The status lines alone: the library's own report goes to standard error.
    notify = subprocess.Popen([os.path.join(world.bin, "notify"), "--headless"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = []
    listener = None
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = notify.stdout.readline().decode("utf-8", "replace")
            if not line:
                break
            lines.append(line)
            if listener is None and "Disconnected from" in line:
                stop_bbsd(world)
                listener = RecordingListener(socket.AF_INET, host, int(port), identity)
            if listener is not None and "did not prove itself with the certificate" in line:
                break
    finally:
        notify.terminate()
        notify.wait(60)
        notify.stdout.close()
        if listener is not None:
            listener.stop()
    text = "".join(lines)
    pin = os.path.join(world.bbs, "server.pin")
    r.check(listener is not None and "did not prove itself with the certificate" in text
            and pin in text,
            "(c) a later scan's status lines name the server and the pin file", text[-3000:])
    world.start_bbsd()
    world.set_settings({"WChostname": world.env["WCSRV_SERVER"]})
    if listener is not None:
        check_learns_nothing(r, world, listener, "(c)")


def private_hosts_command(root, port):
    hosts = os.path.join(root, "hosts")
    with open(hosts, "w") as f:
        f.write("::1 %s\n127.0.0.1 %s\n127.0.0.1 localhost\n" % (BOTH_NAME, BOTH_NAME))
    wrapper = ["unshare", "--mount", "sh", "-c",
               'mount --bind "$0" /etc/hosts && exec "$@"', hosts]
    probe = subprocess.run(wrapper + ["getent", "ahostsv6", BOTH_NAME], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL) if shutil.which("unshare") else None
    if probe is None or probe.returncode != 0 or b"::1" not in probe.stdout:
        return None
    return wrapper


def other_address_case(r, world, identity):
    """(b) a name with two addresses; bbsd only on one of them."""
    host, port = world.env["WCSRV_SERVER"].rsplit(":", 1)
    wrapper = private_hosts_command(world.root, port)
    if wrapper is None:
        print("skip  (b): no private hosts file can be made here (unshare --mount)", flush=True)
        return
    world.set_settings({"WChostname": "%s:%s" % (BOTH_NAME, port)})
    listener = RecordingListener(socket.AF_INET6, "::1", int(port), identity)
    try:
        scan = subprocess.run(wrapper + [os.path.join(world.bin, "notify"), "--scan-once"],
                              env=world.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)
    finally:
        listener.stop()
    err = scan.stderr.decode("utf-8", "replace")
    r.check(scan.returncode == 0, "(b) the scan runs against bbsd on the name's other address",
            "exit %d\n%s" % (scan.returncode, err))
    r.check("[::1]:%s did not prove itself" % port in err,
            "(b) the address that did not prove itself is reported", err)
    check_learns_nothing(r, world, listener, "(b)")
    world.set_settings({"WChostname": world.env["WCSRV_SERVER"]})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sink", required=True)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="quillon-trust-")
    world = World(os.path.abspath(args.bin), os.path.abspath(args.sink), root)
    r = Report()
    try:
        make_bbs(world)
        world.start_sink()
        world.start_bbsd()
        configure(world)
        world.post(0, "Ann Smith", "Quillon Notify", "ann@e2e.test", "ann")
        first = world.notify("--scan-once")
        r.check(first.returncode == 0, "a scan against bbsd itself works",
                first.out + first.err)
        world.post(0, "Bob Jones", "Ann Smith", "Hello", "Hi Ann")
        identity = identity_of_another_user(root, world.bin, world.env)
        other_address_case(r, world, identity)
        headless_case(r, world, identity)
        port_down_case(r, world, identity)
    except Failed as e:
        r.failures.append(str(e))
        print("FAIL  " + str(e), flush=True)
    finally:
        world.stop_all()
    if r.failures:
        print("%d check(s) failed; the run is kept in %s" % (len(r.failures), root))
        return 1
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
