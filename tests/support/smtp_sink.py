#!/usr/bin/python3
"""A mail server for the tests: accepts every mail and stores what it received.

Each message is stored as NNNN.eml (the raw data as received, after the
transparency dots are removed) and NNNN.json (envelope, headers and body as
Python's email package reads them, whether TLS was on, who logged in).
It listens on 127.0.0.1 on a free port, prints "PORT n" once it accepts
connections, and ends on SIGTERM or when its standard input closes.
"""
import argparse
import asyncio
import base64
import json
import os
import signal
import ssl
import sys
import threading
import time
from email import policy
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.maildir = None

    def _deliver(self, envelope, raw):
        """As a local MTA delivers: Return-Path and Delivered-To on top, written
        to tmp/ and renamed into new/."""
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(self.maildir, sub), exist_ok=True)
        for rcpt in envelope.rcpt_tos:
            top = ("Return-Path: <%s>\r\nDelivered-To: %s\r\n"
                   % (envelope.mail_from or "", rcpt)).encode()
            name = "%d.M%dP%d.sink.test" % (int(time.time()), self.count, os.getpid())
            temporary = os.path.join(self.maildir, "tmp", name)
            with open(temporary, "wb") as f:
                f.write(top + raw)
            os.rename(temporary, os.path.join(self.maildir, "new", name))

    def _write(self, name, data):
        path = os.path.join(self.directory, name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = "%04d" % self.count
        raw = envelope.original_content
        message = BytesParser(policy=policy.default).parsebytes(raw)
        attachments = []
        try:
            if message.is_multipart():
                text = message.get_body(preferencelist=("plain",))
                body = text.get_content() if text is not None else ""
                for part in message.iter_attachments():
                    attachments.append({
                        "filename": part.get_filename() or "",
                        "content_type": part.get_content_type(),
                        "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
                    })
            else:
                body = message.get_content()
        except Exception as error:  # a broken message is worth seeing, not a crash
            body = "<undecodable: %s>" % error
        login = session.login_data
        if isinstance(login, bytes):
            login = login.decode("utf-8", "replace")
        tls = (session.ssl is not None
               or server.transport.get_extra_info("sslcontext") is not None)
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": [[name, str(value)] for name, value in message.items()],
            "body": body,
            "attachments": attachments,
            "tls": tls,
            "auth_login": login,
            "rcpt_commands": getattr(envelope, "rcpt_commands", []),
        }
        self._write(base + ".eml", raw)
        self._write(base + ".json", json.dumps(info).encode("utf-8"))
        if self.maildir:
            self._deliver(envelope, raw)
        return "250 OK stored"


class SlowAnswerStore(Store):
    """Stores each mail at once, as a relay that took it, and answers the end
    of its data only after a delay."""

    def __init__(self, directory, delay_ms):
        super().__init__(directory)
        self.delay = delay_ms / 1000.0

    async def handle_DATA(self, server, session, envelope):
        reply = await super().handle_DATA(server, session, envelope)
        await asyncio.sleep(self.delay)
        return reply


class RefuseSenderStore(Store):
    """Answers every MAIL FROM with the same refusal."""

    def __init__(self, directory, reply):
        super().__init__(directory)
        self.reply = reply

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        return self.reply


async def refusing_greeting(reply, reader, writer):
    """Greets with a refusal and, as RFC 5321 3.1 has it, answers 503 until QUIT."""
    writer.write(reply.encode() + b"\r\n")
    await writer.drain()
    while True:
        line = await reader.readline()
        if not line:
            break
        if line.strip().upper() == b"QUIT":
            writer.write(b"221 2.0.0 Bye\r\n")
            await writer.drain()
            break
        writer.write(b"503 5.5.1 No service\r\n")
        await writer.drain()
    writer.close()


class RefusingStore(Store):
    """Refuses recipients at refused.test for good (550) and at busy.test for now (451)."""

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        domain = address.rpartition("@")[2].lower()
        if domain == "refused.test":
            return "550 5.1.1 No such mailbox here"
        if domain == "busy.test":
            return "451 4.3.2 Try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"


class RefuseAllStore(Store):
    """Answers every recipient with the same refusal."""

    def __init__(self, directory, reply):
        super().__init__(directory)
        self.reply = reply

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        return self.reply


class CramMd5OnlyStore(Store):
    """Offers CRAM-MD5 alone, a login method the client does not have."""

    async def auth_CRAM__MD5(self, server, args):
        await server.push("535 5.7.8 Authentication credentials invalid")
        return None


class RecordingSMTP(SMTP):
    """Keeps each RCPT command's argument as the client sent it."""

    async def smtp_RCPT(self, arg):
        if self.envelope is not None and arg:
            if not hasattr(self.envelope, "rcpt_commands"):
                self.envelope.rcpt_commands = []
            self.envelope.rcpt_commands.append(arg)
        return await super().smtp_RCPT(arg)


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return authenticate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth-user")
    parser.add_argument("--auth-pass")
    parser.add_argument("--no-plain", action="store_true", help="offer AUTH LOGIN only")
    parser.add_argument("--port", type=int, default=0, help="0: a free port")
    parser.add_argument("--refusing", action="store_true",
                        help="refuse recipients at refused.test (550) and busy.test (451)")
    parser.add_argument("--refuse-all", metavar="REPLY",
                        help="answer every recipient with REPLY, e.g. \"550 5.1.1 No such mailbox\"")
    parser.add_argument("--cram-md5-only", action="store_true",
                        help="offer AUTH CRAM-MD5 only, which always fails")
    parser.add_argument("--slow-answer-ms", type=int, metavar="MS",
                        help="store each mail, then answer the end of its data after MS")
    parser.add_argument("--refuse-sender", metavar="REPLY",
                        help="answer every MAIL FROM with REPLY, e.g. \"553 5.7.1 Sender refused\"")
    parser.add_argument("--greeting", metavar="REPLY",
                        help="greet with REPLY, e.g. \"554 5.3.2 No service\", and serve nothing")
    parser.add_argument("--maildir", metavar="DIR",
                        help="also deliver each mail to the Maildir DIR, as a local MTA does")
    args = parser.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    if args.cram_md5_only:
        store = CramMd5OnlyStore(args.dir)
    elif args.slow_answer_ms is not None:
        store = SlowAnswerStore(args.dir, args.slow_answer_ms)
    elif args.refuse_sender:
        store = RefuseSenderStore(args.dir, args.refuse_sender)
    elif args.refuse_all:
        store = RefuseAllStore(args.dir, args.refuse_all)
    else:
        store = (RefusingStore if args.refusing else Store)(args.dir)
    store.maildir = args.maildir
    options = {"hostname": "sink.test", "loop": loop}
    if args.mode == "starttls":
        options.update(tls_context=context, require_starttls=True)
    if args.mode == "tls":
        options.update(auth_require_tls=False)
    if args.auth_user:
        options.update(authenticator=make_authenticator(args.auth_user, args.auth_pass or ""),
                       auth_required=True)
        if args.no_plain:
            options.update(auth_exclude_mechanism=["PLAIN"])
        if args.cram_md5_only:
            options.update(auth_exclude_mechanism=["PLAIN", "LOGIN"])

    if args.greeting:
        server = loop.run_until_complete(asyncio.start_server(
            lambda r, w: refusing_greeting(args.greeting, r, w), host="127.0.0.1",
            port=args.port))
    else:
        server = loop.run_until_complete(loop.create_server(
            lambda: RecordingSMTP(store, **options), host="127.0.0.1", port=args.port,
            ssl=context if args.mode == "tls" else None))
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
