#!/usr/bin/python3
"""A mail server for the tests that refuses every recipient with the given code.

It listens on 127.0.0.1 on a free port, prints "PORT n" once it accepts
connections, and ends on SIGTERM or when its standard input closes.
"""
import argparse
import asyncio
import signal
import sys
import threading

from aiosmtpd.smtp import SMTP


class Refuser:
    def __init__(self, reply):
        self.reply = reply

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        return self.reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reply", default="550 5.1.1 No such mailbox")
    args = parser.parse_args()

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(Refuser(args.reply), hostname="refuser.test", loop=loop),
        host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]
    loop.add_signal_handler(signal.SIGTERM, loop.stop)

    def watch_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)
    threading.Thread(target=watch_stdin, daemon=True).start()

    print("PORT %d" % port, flush=True)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
