#!/usr/bin/python3
"""The demo's mail catcher: accepts every mail on 127.0.0.1:PORT, stores each
one as DIR/NNNN.eml (numbered on from the highest number there, with as many
digits as it takes), and prints one line per mail: time, recipient, subject.
Refuses a port that another program holds. Ends on SIGTERM or SIGINT."""
import argparse
import asyncio
import errno
import os
import re
import signal
import sys
import time
from email import policy
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP

MAIL_NAME = re.compile(r"^([0-9]+)\.eml$")


def highest_number(directory):
    numbers = [int(m.group(1)) for m in map(MAIL_NAME.match, os.listdir(directory)) if m]
    return max(numbers, default=0)


class Catcher:
    def __init__(self, directory):
        self.directory = directory
        self.count = highest_number(directory)

    def store(self, content):
        """Stores the mail under the next free number; never replaces a file."""
        part = os.path.join(self.directory, ".incoming-%d.part" % os.getpid())
        with open(part, "wb") as f:
            f.write(content)
        try:
            while True:
                self.count += 1
                path = os.path.join(self.directory, "%04d.eml" % self.count)
                try:
                    os.link(part, path)
                    return path
                except FileExistsError:
                    continue
        finally:
            os.unlink(part)

    async def handle_DATA(self, server, session, envelope):
        self.store(envelope.original_content)
        subject = BytesParser(policy=policy.default).parsebytes(
            envelope.original_content, headersonly=True).get("Subject", "")
        print("%s  mail to %-28s %s" % (time.strftime("%H:%M:%S"), ", ".join(envelope.rcpt_tos),
                                        subject), flush=True)
        return "250 OK stored"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=2525)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    catcher = Catcher(args.dir)
    try:
        server = loop.run_until_complete(loop.create_server(
            lambda: SMTP(catcher, hostname="demo.catcher", loop=loop),
            host="127.0.0.1", port=args.port))
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            print("mail catcher: port %d on 127.0.0.1 is in use by another program; demo mail "
                  "must not go there. Stop that program or set QUILLON_DEMO_SMTP_PORT to a free "
                  "port." % args.port, file=sys.stderr, flush=True)
        else:
            print("mail catcher: cannot listen on 127.0.0.1:%d: %s" % (args.port, error.strerror),
                  file=sys.stderr, flush=True)
        sys.exit(1)
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    print("mail catcher: listening on 127.0.0.1:%d, storing mails in %s" % (args.port, args.dir),
          flush=True)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
