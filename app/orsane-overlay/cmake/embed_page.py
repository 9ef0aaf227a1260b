#!/usr/bin/python3
"""Writes the overlay page into a C++ source: the HTML template with the QR-code
script inlined and both League Spartan weights embedded as base64.

Usage: embed_page.py TEMPLATE QRCODE_JS FONT_REGULAR FONT_BOLD WS_PORT OUTPUT
"""
import base64
import sys

template, qrcode_js, regular, bold, ws_port, output = sys.argv[1:7]


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_base64(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


page = read_text(template)
for marker, value in (
    ("@QRCODE_JS@", read_text(qrcode_js)),
    ("@LEAGUE_SPARTAN_REGULAR@", read_base64(regular)),
    ("@LEAGUE_SPARTAN_BOLD@", read_base64(bold)),
    ("@WS_PORT@", ws_port),
):
    if marker not in page:
        sys.exit(f"embed_page.py: {marker} is missing from {template}")
    page = page.replace(marker, value)


def literal(line):
    out = []
    for byte in line.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


lines = page.splitlines(keepends=True)
with open(output, "w", encoding="ascii") as out:
    out.write("// Generated from page/overlay.html by cmake/embed_page.py; do not edit.\n")
    out.write('#include "orsane_overlay/overlay_page.hpp"\n\nnamespace orsane_overlay {\n\n')
    out.write("namespace {\nconstexpr char kPage[] =\n")
    for line in lines:
        out.write("    " + literal(line) + "\n")
    out.write(";\n}  // namespace\n\n")
    out.write("std::string_view overlay_page() { return {kPage, sizeof(kPage) - 1}; }\n\n")
    out.write("}  // namespace orsane_overlay\n")
