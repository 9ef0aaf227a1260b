#!/usr/bin/python3
"""A stand-in for the chat client's local presence socket, for tests.

Usage: fake_chat_client.py SOCKET_PATH LOG_PATH

Listens on SOCKET_PATH, accepts one connection, answers the handshake with
READY for the user "tester" and every SET_ACTIVITY with the activity, as the
client does. Every frame received is appended to LOG_PATH as one JSON line
{"op": N, "payload": {...}}. Ends when the peer hangs up or after 60 s.
"""
import json
import os
import socket
import struct
import sys


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send(conn, op, payload):
    body = json.dumps(payload).encode()
    conn.sendall(struct.pack("<II", op, len(body)) + body)


def main():
    socket_path, log_path = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.settimeout(60)
    server.bind(socket_path + ".tmp")
    server.listen(1)
    # Appears under its final name only once it accepts connections.
    os.rename(socket_path + ".tmp", socket_path)
    conn, _ = server.accept()
    conn.settimeout(60)
    with open(log_path, "a") as log:
        while True:
            header = read_exact(conn, 8)
            if header is None:
                return
            op, length = struct.unpack("<II", header)
            payload = json.loads(read_exact(conn, length))
            log.write(json.dumps({"op": op, "payload": payload}) + "\n")
            log.flush()
            if op == 0:
                send(conn, 1, {"cmd": "DISPATCH", "evt": "READY", "nonce": None,
                               "data": {"v": 1, "user": {"id": "1", "username": "tester"}}})
            elif op == 1 and payload.get("cmd") == "SET_ACTIVITY":
                send(conn, 1, {"cmd": "SET_ACTIVITY", "evt": None, "nonce": payload.get("nonce"),
                               "data": payload["args"]["activity"]})


if __name__ == "__main__":
    main()
