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


def literal(data):
    out = []
    for byte in data:
        ch = chr(byte)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


# Compilers need not take string literals over 64 KiB, so the page is kept in
# parts and joined once at run time.
PART = 32 * 1024
LINE = 96
data = page.encode("utf-8")
parts = [data[i:i + PART] for i in range(0, len(data), PART)]
with open(output, "w", encoding="ascii") as out:
    out.write("// Generated from page/overlay.html by cmake/embed_page.py; do not edit.\n")
    out.write('#include <string>\n\n#include "orsane_overlay/overlay_page.hpp"\n\nnamespace orsane_overlay {\n\n')
    out.write("namespace {\n")
    for index, part in enumerate(parts):
        out.write(f"constexpr char kPart{index}[] =\n")
        for i in range(0, len(part), LINE):
            out.write("    " + literal(part[i:i + LINE]) + "\n")
        out.write(";\n")
    out.write("}  // namespace\n\n")
    out.write("std::string_view overlay_page() {\n  static const std::string page = [] {\n    std::string text;\n")
    for index in range(len(parts)):
        out.write(f"    text.append(kPart{index}, sizeof(kPart{index}) - 1);\n")
    out.write("    return text;\n  }();\n  return page;\n}\n\n")
    out.write("}  // namespace orsane_overlay\n")
