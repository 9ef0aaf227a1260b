#!/usr/bin/python3
"""A stand-in OAuth 2 login provider on 127.0.0.1, for the login's tests.

Usage: fake_provider.py LOG_PATH CONFIG_JSON

Prints the port it listens on, then serves until terminated. Every request is
appended to LOG_PATH as one JSON line before the answer is sent:
  {"method", "path", "query": [[key, value], ...] in order,
   "content_type": the request's Content-Type or null, "form": [[key, value], ...]}

GET /authorize answers 302 to the request's redirect_uri with
"?code=<code>&state=<state>", or with "?error=access_denied&state=<state>" when
CONFIG_JSON has "deny": true.
POST /oauth/token answers with the next entry of CONFIG_JSON "token_answers"
(the last one repeats): {"status", "content_type" (null: no header), "body",
"delay" (optional: seconds to stall before answering)}.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlencode, urlsplit

LOG_PATH = sys.argv[1]
CONFIG = json.loads(sys.argv[2])
LOCK = threading.Lock()
ANSWERS = list(CONFIG.get("token_answers", []))


def log(entry):
    with LOCK, open(LOG_PATH, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")
        out.flush()


def next_answer():
    with LOCK:
        if not ANSWERS:
            return {"status": 500, "content_type": "application/json", "body": "{}"}
        return ANSWERS.pop(0) if len(ANSWERS) > 1 else ANSWERS[0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type=None, location=None):
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        if location is not None:
            self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def entry(self, form):
        parts = urlsplit(self.path)
        return {
            "method": self.command,
            "path": parts.path,
            "query": parse_qsl(parts.query, keep_blank_values=True),
            "content_type": self.headers.get("Content-Type"),
            "form": form,
        }

    def do_GET(self):
        entry = self.entry([])
        log(entry)
        query = dict(entry["query"])
        if entry["path"] != "/authorize" or "redirect_uri" not in query:
            self.answer(404)
            return
        if CONFIG.get("deny"):
            target = {"error": "access_denied", "state": query.get("state", "")}
        else:
            target = {"code": CONFIG.get("code", "the-code"), "state": query.get("state", "")}
        self.answer(302, location=query["redirect_uri"] + "/?" + urlencode(target))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8")
        log(self.entry(parse_qsl(body, keep_blank_values=True)))
        if urlsplit(self.path).path != "/oauth/token":
            self.answer(404)
            return
        answer = next_answer()
        time.sleep(answer.get("delay", 0))
        self.answer(answer["status"], answer["body"].encode("utf-8"), answer.get("content_type"))


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
