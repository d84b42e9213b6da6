#!/usr/bin/python3
"""Holds as many connections to a BBS server as it is let, as a local user
without an account would: each one greeted (TLS, then Hello) and then silent;
one that the server closes is opened again at once. Prints "READY" once it
has opened COUNT, then keeps going until it is ended (by its process id).

  connection_hog.py PORT COUNT
"""
import select
import socket
import ssl
import struct
import sys

HELLO = struct.pack("<IHiBBi", 12, 1, 0, 1, 1, 2)


def open_one(context, port):
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=5)
        tls = context.wrap_socket(raw)
        tls.sendall(HELLO)
        tls.setblocking(False)
        return tls
    except (OSError, ssl.SSLError):
        return None


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    held = [s for s in (open_one(context, port) for _ in range(count)) if s]
    print("READY %d" % len(held), flush=True)
    while True:
        readable, _, _ = select.select(held, [], [], 0.05)
        for s in readable:
            try:
                if s.recv(65536):
                    continue
            except ssl.SSLWantReadError:
                continue
            except (OSError, ssl.SSLError):
                pass
            held.remove(s)
            s.close()
            again = open_one(context, port)
            if again:
                held.append(again)
        while len(held) < count:
            again = open_one(context, port)
            if not again:
                break
            held.append(again)


if __name__ == "__main__":
    main()
