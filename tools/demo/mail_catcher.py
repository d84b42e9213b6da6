#!/usr/bin/python3
"""The demo's mail catcher: accepts every mail on 127.0.0.1:PORT, stores each
one as DIR/NNNN.eml, and prints one line per mail: time, recipient, subject.
Ends on SIGTERM or SIGINT."""
import argparse
import asyncio
import glob
import os
import signal
import time
from email import policy
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP


class Catcher:
    def __init__(self, directory):
        self.directory = directory
        numbers = [int(os.path.basename(p)[:4]) for p in glob.glob(os.path.join(directory, "[0-9]*.eml"))]
        self.count = max(numbers, default=0)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.directory, "%04d.eml" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(envelope.original_content)
        os.replace(path + ".part", path)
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
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(catcher, hostname="demo.catcher", loop=loop),
        host="127.0.0.1", port=args.port))
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    print("mail catcher: listening on 127.0.0.1:%d, storing mails in %s" % (args.port, args.dir),
          flush=True)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
