#!/usr/bin/python3
"""A stand-in for the score service on 127.0.0.1, for the client's tests.

Usage: fake_score_service.py LOG_PATH CONFIG_JSON

Prints the port it listens on, then serves until terminated. Every request is
appended to LOG_PATH as one JSON line (method, raw path, headers, body length
and SHA-256, the body itself in hex when short, and for an upload's end request
the part ids and tail read from its body) before the reply is sent.

CONFIG_JSON: {"rules": [{"method", "prefix", "status", "body" or "body_hex",
                         "repeat" (times the body is repeated), "content_type"}],
              "achievements": [...], "challenge": {...}, "create_reply": {...},
              "submit_reply": {...}, "submissions": [...],
              "hall_of_fame": {"metadata": {...}, "boards": {score: [...]}},
              "body_dir": a folder each request body is written to as <n>.bin}
The hall-of-fame boards are looked up by the path's score segment as sent;
an unknown one answers an empty board. Without metadata its path is 404.
A rule whose method and path prefix match answers in place of the protocol.
"""
import hashlib
import json
import struct
import sys
import threading
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_PATH = sys.argv[1]
CONFIG = json.loads(sys.argv[2])
LOCK = threading.Lock()
UPLOADS = {}  # upload id -> list of part ids issued, in order
BODIES = []  # every request body, when they are kept


def log(entry):
    with LOCK, open(LOG_PATH, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")
        out.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        entry = {
            "method": method,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "length": len(body),
            "sha256": hashlib.sha256(body).hexdigest(),
        }
        if len(body) <= 4096:
            entry["body_hex"] = body.hex()
        if "body_dir" in CONFIG:
            with LOCK:
                BODIES.append(body)
                entry["body_file"] = "%s/%d.bin" % (CONFIG["body_dir"], len(BODIES))
            with open(entry["body_file"], "wb") as out:
                out.write(body)
        for rule in CONFIG.get("rules", []):
            if rule["method"] == method and self.path.startswith(rule["prefix"]):
                log(entry)
                body = bytes.fromhex(rule["body_hex"]) if "body_hex" in rule else rule.get("body", "").encode("utf-8")
                body *= rule.get("repeat", 1)
                return self.reply(rule["status"], body, rule.get("content_type", "text/html"))
        status, answer = self.protocol(method, body, entry)
        entry["reply"] = answer
        log(entry)
        self.reply(status, json.dumps(answer))

    def protocol(self, method, body, entry):
        path = self.path
        if method == "POST" and path == "/v0/submit-chunked-start":
            upload, first = str(uuid.uuid4()), str(uuid.uuid4())
            UPLOADS[upload] = [first]
            return 200, {"upload_id": upload, "first_part_id": first}
        if method == "POST" and path.startswith("/v0/submit-chunked-part/"):
            upload, number = path[len("/v0/submit-chunked-part/"):].split("/")
            part = str(uuid.uuid4())
            UPLOADS[upload].append(part)
            entry["part_number"] = int(number)
            return 200, {"part_id": part}
        if method == "POST" and path.startswith("/v3/submit-chunked-end/"):
            upload = path[len("/v3/submit-chunked-end/"):]
            (json_length,) = struct.unpack("<I", body[:4])
            ids = json.loads(body[4:4 + json_length].decode("utf-8"))
            tail = body[4 + json_length:]
            entry["end_ids"] = ids
            entry["end_ids_as_issued"] = ids == UPLOADS.get(upload)
            entry["tail_length"] = len(tail)
            entry["tail_sha256"] = hashlib.sha256(tail).hexdigest()
            return 200, {"id": "sub-1", "newly_unlocked_achievements": CONFIG.get("achievements", [])}
        if method == "GET" and path.startswith("/v1/challenges/"):
            return 200, CONFIG.get("challenge", {})
        if method == "POST" and path == "/v1/challenges":
            return 200, CONFIG.get("create_reply", {})
        if method == "POST" and path.startswith("/v1/challenges/") and path.endswith("/responses"):
            return 200, CONFIG.get("submit_reply", {})
        if method == "GET" and path.startswith("/v0/user-submissions/"):
            return 200, CONFIG.get("submissions", [])
        fame = CONFIG.get("hall_of_fame", {})
        if method == "GET" and path == "/json/hall-of-fame-metadata" and "metadata" in fame:
            return 200, fame["metadata"]
        if method == "GET" and path.startswith("/v2/show-results/"):
            segments = path.split("?")[0].split("/")
            return 200, fame.get("boards", {}).get(segments[-1], [])
        return 404, {"error": "no such path"}

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
