#!/usr/bin/python3
"""A mail server for the soak run that records every mail it takes and can be
told, while it runs, to misbehave: stop listening, answer late, answer 421/451,
refuse chosen recipients with 550, or drop the connection in the middle of DATA.

  soak_sink.py --dir DIR --control SOCKET

Prints "PORT n" once it listens. Each mail it takes becomes DIR/NNNNNN.eml (the
bytes as received) and DIR/NNNNNN.json (envelope, peer, the time the data was
complete and the time the 250 reply went out, or null when the peer was gone).
The control socket takes one JSON object per line and answers "ok":
  {"cmd": "normal"}                         behave again
  {"cmd": "down"} / {"cmd": "up"}           close / reopen the listening socket
  {"cmd": "stall", "step": S, "seconds": N} answer step S N seconds late
  {"cmd": "transient", "step": S, "code": C} answer step S with C (421 closes)
  {"cmd": "refuse", "addresses": [...]}     550 for these recipients
  {"cmd": "drop"}                           close the connection inside DATA
Steps: greeting, mail, rcpt, data (the 354), eod (the reply to the data).
"""
import argparse
import asyncio
import json
import os
import time

MAX_LINE = 1 << 20


class Faults:
    def __init__(self):
        self.reset()

    def reset(self):
        self.stall = None        # (step, seconds)
        self.transient = None    # (step, code)
        self.refused = set()
        self.drop = False

    def apply(self, order):
        cmd = order.get("cmd")
        if cmd == "normal":
            self.reset()
        elif cmd == "stall":
            self.stall = (order["step"], float(order["seconds"]))
        elif cmd == "transient":
            self.transient = (order["step"], int(order["code"]))
        elif cmd == "refuse":
            self.refused = {a.lower() for a in order["addresses"]}
        elif cmd == "drop":
            self.drop = True
        else:
            raise ValueError("unknown command %r" % cmd)


class Closed(Exception):
    pass


class Sink:
    def __init__(self, directory):
        self.dir = directory
        self.faults = Faults()
        self.server = None
        self.port = 0
        self.sequence = len([n for n in os.listdir(directory) if n.endswith(".json")])

    async def listen(self):
        self.server = await asyncio.start_server(self.session, "127.0.0.1", self.port,
                                                 reuse_address=True, limit=MAX_LINE)
        self.port = self.server.sockets[0].getsockname()[1]

    async def down(self):
        if self.server is not None:
            self.server.close()
            await self.server.wait_closed()
            self.server = None

    async def control(self, reader, writer):
        try:
            while line := await reader.readline():
                order = json.loads(line)
                if order.get("cmd") == "down":
                    await self.down()
                elif order.get("cmd") == "up":
                    if self.server is None:
                        await self.listen()
                else:
                    self.faults.apply(order)
                writer.write(b"ok\n")
                await writer.drain()
        finally:
            writer.close()

    # -- one SMTP session ---------------------------------------------------

    async def session(self, reader, writer):
        peer = "%s:%d" % writer.get_extra_info("peername")[:2]
        try:
            if await self.step("greeting", writer, closing_only=True):
                return
            await self.reply(writer, b"220 soak.sink ESMTP ready")
            await self.commands(reader, writer, peer)
        except (Closed, ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                ValueError):
            pass
        finally:
            writer.close()

    async def commands(self, reader, writer, peer):
        sender, recipients = None, []
        while True:
            line = await reader.readline()
            if not line:
                raise Closed()
            verb = line[:4].upper()
            if verb == b"EHLO":
                await self.reply(writer, b"250-soak.sink\r\n250-8BITMIME\r\n250-SIZE 67108864\r\n"
                                         b"250 HELP")
            elif verb == b"HELO":
                await self.reply(writer, b"250 soak.sink")
            elif verb == b"MAIL":
                if await self.step("mail", writer):
                    continue
                sender, recipients = address_of(line), []
                await self.reply(writer, b"250 2.1.0 ok")
            elif verb == b"RCPT":
                if await self.step("rcpt", writer):
                    continue
                to = address_of(line)
                if to.lower() in self.faults.refused:
                    await self.reply(writer, b"550 5.1.1 soak: mailbox refused")
                else:
                    recipients.append(to)
                    await self.reply(writer, b"250 2.1.5 ok")
            elif verb == b"DATA":
                if sender is None or not recipients:
                    await self.reply(writer, b"503 5.5.1 MAIL and RCPT first")
                    continue
                if await self.step("data", writer):
                    continue
                await self.reply(writer, b"354 end with <CRLF>.<CRLF>")
                data = await self.read_data(reader)
                if data is None:
                    raise Closed()
                await self.finish_mail(writer, peer, sender, recipients, data)
                sender, recipients = None, []
            elif verb == b"RSET":
                sender, recipients = None, []
                await self.reply(writer, b"250 2.0.0 ok")
            elif verb == b"NOOP":
                await self.reply(writer, b"250 2.0.0 ok")
            elif verb == b"QUIT":
                await self.reply(writer, b"221 2.0.0 bye")
                raise Closed()
            else:
                await self.reply(writer, b"502 5.5.2 not here")

    async def read_data(self, reader):
        lines = []
        while True:
            line = await reader.readline()
            if not line:
                return None
            if line == b".\r\n":
                return b"".join(lines)
            if self.faults.drop and len(lines) >= 2:
                return None
            lines.append(line[1:] if line.startswith(b".") else line)

    async def finish_mail(self, writer, peer, sender, recipients, data):
        """The data is here: stored at once (a relay queues, then answers),
        then answered, maybe late or with a transient refusal."""
        transient = self.faults.transient
        if transient and transient[0] == "eod":
            await self.reply(writer, b"%d 4.3.0 soak: try again later" % transient[1])
            if transient[1] == 421:
                raise Closed()
            return
        base = self.store(peer, sender, recipients, data)
        stall = self.faults.stall
        if stall and stall[0] == "eod":
            await asyncio.sleep(stall[1])
        try:
            await self.reply(writer, b"250 2.0.0 queued as %s" % os.path.basename(base).encode())
        finally:
            self.note_reply(base, writer)

    def store(self, peer, sender, recipients, data):
        self.sequence += 1
        base = os.path.join(self.dir, "%06d" % self.sequence)
        with open(base + ".eml", "wb") as f:
            f.write(data)
        self.write_info(base, {"peer": peer, "mail_from": sender, "rcpt_tos": recipients,
                               "received": time.time(), "replied": None})
        return base

    def note_reply(self, base, writer):
        with open(base + ".json") as f:
            info = json.load(f)
        if not writer.is_closing():
            info["replied"] = time.time()
        self.write_info(base, info)

    @staticmethod
    def write_info(base, info):
        with open(base + ".json.new", "w") as f:
            json.dump(info, f)
        os.replace(base + ".json.new", base + ".json")

    async def step(self, name, writer, closing_only=False):
        """Applies the fault set for this step; True when it answered for it."""
        stall = self.faults.stall
        if stall and stall[0] == name:
            await asyncio.sleep(stall[1])
        transient = self.faults.transient
        if transient and transient[0] == name:
            code = 421 if closing_only else transient[1]
            await self.reply(writer, b"%d 4.3.0 soak: try again later" % code)
            if code == 421:
                raise Closed()
            return True
        return False

    @staticmethod
    async def reply(writer, text):
        writer.write(text + b"\r\n")
        await writer.drain()


def address_of(line):
    text = line.decode("utf-8", "replace")
    start, end = text.find("<"), text.find(">")
    return text[start + 1:end] if 0 <= start < end else text.split(":", 1)[-1].strip()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--control", required=True)
    args = parser.parse_args()
    sink = Sink(args.dir)
    await sink.listen()
    control = await asyncio.start_unix_server(sink.control, args.control)
    print("PORT %d" % sink.port, flush=True)
    async with control:
        await control.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
