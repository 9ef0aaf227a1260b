#!/usr/bin/env python3
"""A stand-in for the legal-documents host: `legal_pages_server.py <log> <config>`.

The config is JSON mapping a path to {"status": N, "body_hex": "...",
"delay_s": S}, the delay optional; other paths answer 404. Prints its port first, then logs one line per request:
"GET <path>".
"""

import json
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

LOG = sys.argv[1]
PAGES = json.loads(sys.argv[2])


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(f"GET {self.path}\n")
        page = PAGES.get(self.path, {"status": 404, "body_hex": ""})
        body = bytes.fromhex(page["body_hex"])
        time.sleep(page.get("delay_s", 0))
        self.send_response(page["status"])
        self.send_header("Content-Type", "text/markdown")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
