#!/usr/bin/python3
"""A relay between the BBS client library and bbsd that refuses one lookup.

Passes every frame on as it is, except a LookupName request for the name given
(letter case ignored): that one is answered here with the error number given,
as a server that refuses the name would answer, and never reaches bbsd. Listens
on 127.0.0.1 on a free port, prints "RELAY PORT n" once it accepts
connections, and ends when its standard input closes or on SIGTERM.

frame = u32 payload length (little-endian), payload
payload = u16 operation, i32 status, u8 value count, values
"""
import argparse
import asyncio
import signal
import struct
import sys

LOOKUP_NAME = 7


def lookup_name_of(payload):
    """The name a LookupName request asks for, or None for any other frame."""
    if len(payload) < 7:
        return None
    operation, _status, count = struct.unpack_from("<HiB", payload)
    if operation != LOOKUP_NAME or count != 1 or len(payload) < 12 or payload[7] != 2:
        return None
    (length,) = struct.unpack_from("<I", payload, 8)
    return payload[12:12 + length].split(b"\0", 1)[0]


async def requests(client_reader, client_writer, server_writer, refused, error):
    try:
        while True:
            header = await client_reader.readexactly(4)
            (length,) = struct.unpack("<I", header)
            payload = await client_reader.readexactly(length)
            name = lookup_name_of(payload)
            if name is not None and name.strip().upper() == refused:
                answer = struct.pack("<HiB", LOOKUP_NAME, error, 0)
                client_writer.write(struct.pack("<I", len(answer)) + answer)
                await client_writer.drain()
                continue
            server_writer.write(header + payload)
            await server_writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    server_writer.close()


async def answers(server_reader, client_writer):
    try:
        while True:
            data = await server_reader.read(65536)
            if not data:
                break
            client_writer.write(data)
            await client_writer.drain()
    except ConnectionError:
        pass
    client_writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True, help="host:port of bbsd")
    parser.add_argument("--refuse", required=True, help="the name whose lookup is refused")
    parser.add_argument("--error", type=int, default=87)
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    refused = args.refuse.strip().upper().encode("cp1252")

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(
            requests(client_reader, client_writer, server_writer, refused, args.error),
            answers(server_reader, client_writer), return_exceptions=True)

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print("RELAY PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: done.done() or done.set_result(None))
    loop.add_reader(sys.stdin, lambda: (sys.stdin.read(1) or done.done() or done.set_result(None)))
    await done
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
