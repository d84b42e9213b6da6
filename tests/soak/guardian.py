#!/usr/bin/python3
"""Cleans up after the soak driver however it ends, SIGKILL included.

  guardian.py STATE_FILE

Started by the driver in a session of its own, with its standard input a pipe
whose other end only the driver holds. When that pipe closes (the driver ended,
cleanly or not) it reads STATE_FILE, ends each process listed there that is
still the same process (pid and start time), and unmounts each mount listed.
"""
import json
import os
import signal
import subprocess
import sys


def start_time(pid):
    """The start time field of /proc/PID/stat, or None when PID is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()[19]


def clean_up(state_file):
    try:
        with open(state_file) as f:
            state = json.load(f)
    except (OSError, ValueError):
        return
    for pid, started in state.get("processes", []):
        if start_time(pid) == started:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    for mount in state.get("mounts", []):
        subprocess.run(["umount", "-l", mount], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)


def main():
    state_file = sys.argv[1]
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    while sys.stdin.buffer.read(4096):
        pass
    clean_up(state_file)


if __name__ == "__main__":
    main()
