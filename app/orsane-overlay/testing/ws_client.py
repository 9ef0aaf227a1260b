#!/usr/bin/python3
"""A WebSocket client of the overlay server, for its tests (python3-websockets).

Usage:
  ws_client.py listen PORT OUT_FILE SECONDS [ORIGIN]
      Connects to ws://127.0.0.1:PORT, writes "connected" and then every text
      message as one JSON-encoded line to OUT_FILE, and ends after SECONDS or
      when the server closes. Prints "closed" or "timeout".
  ws_client.py connect PORT [ORIGIN]
      Prints "accepted" or "refused STATUS".
  ws_client.py send PORT BYTES
      Connects, takes the first message, sends a text message of BYTES
      bytes and prints "open" when the connection is still up 2 s later,
      else "closed".
  ws_client.py crowd PORT COUNT
      Opens COUNT clients that each take their first message and stay, then
      one more: prints "newcomer accepted" when it took its first message
      (else "newcomer refused"), then "closed" and the indices of the
      staying clients the server has closed since, oldest first.
  ws_client.py split PORT HOST DELAY_MS
      Sends an upgrade request by hand in two halves DELAY_MS apart, with the
      given Host, and prints the reply's status line, then the first message
      when the upgrade was accepted.
"""
import asyncio
import base64
import json
import os
import socket
import sys
import time

import websockets


async def listen(port, out_file, seconds, origin):
    async with websockets.connect(f"ws://127.0.0.1:{port}", origin=origin, open_timeout=10) as ws:
        with open(out_file, "a", encoding="utf-8") as out:
            out.write("connected\n")
            out.flush()
            deadline = time.monotonic() + seconds
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    print("timeout")
                    return
                try:
                    message = await asyncio.wait_for(ws.recv(), timeout=left)
                except asyncio.TimeoutError:
                    print("timeout")
                    return
                except websockets.exceptions.ConnectionClosed:
                    print("closed")
                    return
                out.write(json.dumps(message) + "\n")
                out.flush()


async def connect(port, origin):
    try:
        async with websockets.connect(f"ws://127.0.0.1:{port}", origin=origin, open_timeout=10):
            print("accepted")
    except websockets.exceptions.InvalidStatusCode as refused:
        print(f"refused {refused.status_code}")


async def send(port, size):
    async with websockets.connect(f"ws://127.0.0.1:{port}", open_timeout=10, max_size=None) as ws:
        await asyncio.wait_for(ws.recv(), timeout=10)
        await ws.send("x" * size)
        try:
            await asyncio.wait_for(ws.recv(), timeout=2)
            print("open")
        except asyncio.TimeoutError:
            print("open")
        except websockets.exceptions.ConnectionClosed:
            print("closed")


async def crowd(port, count):
    url = f"ws://127.0.0.1:{port}"
    staying = []
    for _ in range(count):
        ws = await websockets.connect(url, open_timeout=10)
        await asyncio.wait_for(ws.recv(), timeout=10)
        staying.append(ws)
    try:
        newcomer = await websockets.connect(url, open_timeout=10)
        await asyncio.wait_for(newcomer.recv(), timeout=10)
        print("newcomer accepted")
        await newcomer.close()
    except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
        print("newcomer refused")
    # The server's close of a staying client reaches it within this wait.
    await asyncio.sleep(1)
    print("closed", " ".join(str(i) for i, ws in enumerate(staying) if ws.closed))
    for ws in staying:
        await ws.close()


def read_frame(sock):
    head = sock.recv(2)
    length = head[1] & 0x7F
    if length == 126:
        length = int.from_bytes(sock.recv(2), "big")
    elif length == 127:
        length = int.from_bytes(sock.recv(8), "big")
    data = b""
    while len(data) < length:
        chunk = sock.recv(length - len(data))
        if not chunk:
            break
        data += chunk
    return data.decode("utf-8")


def split(port, host, delay_ms):
    key = base64.b64encode(os.urandom(16)).decode("ascii")
    request = (f"GET / HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode("ascii")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        half = len(request) // 2
        sock.sendall(request[:half])
        time.sleep(delay_ms / 1000)
        sock.sendall(request[half:])
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = sock.recv(1)
            if not chunk:
                break
            reply += chunk
        status = reply.split(b"\r\n", 1)[0].decode("ascii", "replace")
        print(status)
        if " 101 " in status + " ":
            print(read_frame(sock))


def main():
    mode = sys.argv[1]
    if mode == "listen":
        origin = sys.argv[5] if len(sys.argv) > 5 else None
        asyncio.run(listen(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), origin))
    elif mode == "connect":
        origin = sys.argv[3] if len(sys.argv) > 3 else None
        asyncio.run(connect(int(sys.argv[2]), origin))
    elif mode == "send":
        asyncio.run(send(int(sys.argv[2]), int(sys.argv[3])))
    elif mode == "crowd":
        asyncio.run(crowd(int(sys.argv[2]), int(sys.argv[3])))
    elif mode == "split":
        split(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(f"unknown mode {mode}")


main()
