#!/usr/bin/python3
"""A slow mail server: every reply, the greeting included, leaves after a delay.

Accepts every mail and throws it away. Listens on 127.0.0.1 on a free port,
prints "PORT n" once it accepts connections, and ends when its standard input
closes or on SIGTERM.
"""
import argparse
import asyncio
import signal
import sys

from aiosmtpd.smtp import SMTP


class Discard:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay-ms", type=int, default=200)
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0

    class SlowSMTP(SMTP):
        async def push(self, status):
            await asyncio.sleep(delay)
            await super().push(status)

    handler = Discard()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SlowSMTP(handler, hostname="slow.test"), "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    loop.add_reader(sys.stdin.fileno(),
                    lambda: sys.stdin.buffer.read1(4096) or stop.done() or stop.set_result(None))
    loop.run_until_complete(stop)
    server.close()
    print("MAILS %d" % handler.count, flush=True)


if __name__ == "__main__":
    main()
