#!/usr/bin/python3
"""A mail relay for the gateway's fault tests that answers what it is told.

--reply STEP=REPLY (STEP: greeting, ehlo, mail, rcpt, data, end) replaces the
relay's answer at that step in the first --scripted N sessions (all when not
given); later sessions get the usual answers. --stall-at STEP makes a scripted
session never answer that step (at "end" it keeps the whole mail first) and
writes stalled.N once it stalls. Each mail the relay had whole (answered 2xx,
or kept while stalling) is stored as NNNN.eml, before any answer goes out. Listens on 127.0.0.1, prints "PORT n" once it
accepts connections, ends when its standard input closes.
"""
import argparse
import asyncio
import os
import sys
import threading

STEPS = ("greeting", "ehlo", "mail", "rcpt", "data", "end")


class Relay:
    def __init__(self, args):
        self.directory = args.dir
        self.script = {}
        for item in args.reply:
            step, _, reply = item.partition("=")
            if step not in STEPS:
                sys.exit("unknown step %r" % step)
            self.script[step] = reply
        self.scripted = args.scripted
        self.stall = args.stall_at
        self.sessions = 0
        self.mails = 0
        self.stalls = 0

    def store(self, data):
        self.mails += 1
        path = os.path.join(self.directory, "%04d.eml" % self.mails)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)

    async def stall_here(self, reader):
        self.stalls += 1
        with open(os.path.join(self.directory, "stalled.%d" % self.stalls), "wb"):
            pass
        await reader.read()  # until the client gives up

    async def serve(self, reader, writer):
        self.sessions += 1
        scripted = self.scripted < 0 or self.sessions <= self.scripted

        def answer(step, usual):
            return self.script.get(step, usual) if scripted else usual

        def stalls_at(step):
            return scripted and self.stall == step

        async def send(reply):
            writer.write(reply.encode("utf-8", "surrogateescape") + b"\r\n")
            await writer.drain()

        try:
            if stalls_at("greeting"):
                await self.stall_here(reader)
                writer.close()
                return
            await send(answer("greeting", "220 relay.test ESMTP"))
            while True:
                line = await reader.readline()
                if not line:
                    break
                command = line.strip().upper()
                if command.startswith(b"EHLO") or command.startswith(b"HELO"):
                    await send(answer("ehlo", "250 relay.test"))
                elif command.startswith(b"MAIL"):
                    await send(answer("mail", "250 2.1.0 OK"))
                elif command.startswith(b"RCPT"):
                    if stalls_at("rcpt"):
                        await self.stall_here(reader)
                        break
                    await send(answer("rcpt", "250 2.1.5 OK"))
                elif command == b"DATA":
                    reply = answer("data", "354 End data with <CR><LF>.<CR><LF>")
                    await send(reply)
                    if not reply.startswith("354"):
                        continue
                    data = b""
                    while True:
                        chunk = await reader.readline()
                        if not chunk or chunk == b".\r\n":
                            break
                        data += chunk[1:] if chunk.startswith(b"..") else chunk
                    if not chunk:
                        break
                    end = answer("end", "250 2.0.0 OK stored")
                    if stalls_at("end"):
                        self.store(data)
                        await self.stall_here(reader)
                        break
                    if end.startswith("2"):
                        self.store(data)
                    await send(end)
                elif command == b"QUIT":
                    await send("221 2.0.0 Bye")
                    break
                elif command in (b"RSET", b"NOOP"):
                    await send("250 2.0.0 OK")
                else:
                    await send("502 5.5.2 Not implemented")
        except ConnectionError:
            pass
        writer.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--reply", action="append", default=[], metavar="STEP=REPLY")
    parser.add_argument("--scripted", type=int, default=-1, metavar="N")
    parser.add_argument("--stall-at", choices=["greeting", "rcpt", "end"])
    args = parser.parse_args()
    relay = Relay(args)
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        asyncio.start_server(relay.serve, host="127.0.0.1", port=args.port))

    def watch_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)
    threading.Thread(target=watch_stdin, daemon=True).start()
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
