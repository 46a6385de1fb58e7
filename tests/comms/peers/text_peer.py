#!/usr/bin/env python3
"""A data server of the older text protocol, for the client tests.

  text_peer.py MODE [REPLY_HEX]

Listens on a free 127.0.0.1 port and prints "port N". For each connection:
  reply   reads the request up to "#EOF" CR LF, prints "got " + its hex,
          sends REPLY_HEX's bytes and closes;
  close   reads the request and closes without a word (closing with the
          request unread would reset the connection instead);
  silent  reads and never answers.
"""
import asyncio
import sys

MODE = sys.argv[1]
REPLY = bytes.fromhex(sys.argv[2]) if len(sys.argv) > 2 else b""


async def handle(reader, writer):
    data = b""
    while not data.endswith(b"#EOF\r\n"):
        chunk = await reader.read(65536)
        if not chunk:
            break
        data += chunk
    print("got " + data.hex(), flush=True)
    if MODE == "close":
        writer.close()
        return
    if MODE == "silent":
        await asyncio.sleep(3600)
        return
    writer.write(REPLY)
    await writer.drain()
    writer.close()


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
