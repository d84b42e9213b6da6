#!/usr/bin/python3
"""A TCP relay that puts a network's distance between a client and a server.

Every chunk is passed on after half the round trip, in each direction, and in
the order it came. Listens on 127.0.0.1 on a free port, prints "RELAY PORT n"
once it accepts connections, and ends when its standard input closes or on
SIGTERM.
"""
import argparse
import asyncio
import signal
import sys


async def pipe(reader, writer, delay):
    pending = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await pending.get()
            if data is None:
                break
            wait = due - asyncio.get_running_loop().time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(deliver())
    loop = asyncio.get_running_loop()
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            pending.put_nowait((loop.time() + delay, data))
    except ConnectionError:
        pass
    pending.put_nowait((0, None))
    await sender


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True, help="host:port of the server")
    parser.add_argument("--rtt-ms", type=int, default=50)
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    delay = args.rtt_ms / 2000.0

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, delay),
                             pipe(server_reader, client_writer, delay),
                             return_exceptions=True)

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
