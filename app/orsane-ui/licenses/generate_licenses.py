#!/usr/bin/env python3
"""Writes the licences page's data: one section per licence with the
components that use it, from the Debian packages the program links and the
files it embeds.

A package's licences are the `License:` field of the `Files: *` paragraph of
its machine-readable /usr/share/doc/<package>/copyright; packages whose file
is not machine-readable are named in the source tree's table. Versions come
from dpkg-query. The script fails, and with it the build, when a component
has no licence or a licence the SPDX table below does not know.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

# Debian's short licence names to SPDX identifiers.
DEBIAN_TO_SPDX = {
    "0bsd": "0BSD",
    "apache-2.0": "Apache-2.0",
    "boost-1.0": "BSL-1.0",
    "bsl-1.0": "BSL-1.0",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "expat": "MIT",
    "mit": "MIT",
    "isc": "ISC",
    "mpl-2.0": "MPL-2.0",
    "zlib": "Zlib",
    "ofl-1.1": "OFL-1.1",
    "curl": "curl",
    "ftl": "FTL",
    "lgpl-2.1": "LGPL-2.1-only",
    "lgpl-2.1+": "LGPL-2.1-or-later",
    "lgpl-3": "LGPL-3.0-only",
    "lgpl-3+": "LGPL-3.0-or-later",
    "gpl-2": "GPL-2.0-only",
    "gpl-2+": "GPL-2.0-or-later",
    "gpl-3": "GPL-3.0-only",
    "gpl-3+": "GPL-3.0-or-later",
    "gpl-3+-with-gcc-exception": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "x11": "X11",
    "sgi-2": "SGI-B-2.0",
    "libpng-2.0": "libpng-2.0",
    "libpng": "Libpng",
    "ijg": "IJG",
    "unicode-dfs-2016": "Unicode-DFS-2016",
    "public-domain": "LicenseRef-Public-Domain",
    "mpl-1.1": "MPL-1.1",
    "sil-1.1": "OFL-1.1",
    "lpgl-2.1+": "LGPL-2.1-or-later",  # as libasound2 spells it
    "afl-2.1": "AFL-2.1",
    "expat with embedded exception": "MIT",
    "lgpl-2+": "LGPL-2.0-or-later",
    "imath": "BSD-3-Clause",
    "openexr": "BSD-3-Clause",
    "openldap-2.8": "OLDAP-2.8",
    "pd": "LicenseRef-Public-Domain",
    "iconv-pd": "LicenseRef-Public-Domain",
    "mingw-pd": "LicenseRef-Public-Domain",
    "old-glib-tests-permissive": "LicenseRef-Janik-permissive",
    "nrl-2-clause": "BSD-2-Clause",
    "bsd-3-clause-cambridge with binary library-like packages exception": "BSD-3-Clause",
    "bsd-3-clause~google": "BSD-3-Clause",
    "bsd-3-google": "BSD-3-Clause",
    "bsd-modified": "BSD-3-Clause",
    "bsd3": "BSD-3-Clause",
    "bsd-4-clause": "BSD-4-Clause",
    "zlib/libpng": "Zlib",
    "zlib-libpng-like-permissive": "Zlib",
    "cc0-1.0": "CC0-1.0",
    "fsfullr": "FSFULLR",
    "tcl-bsdish": "TCL",
    "janik-permissive": "LicenseRef-Janik-permissive",
    "bsd-3-clause-clear": "BSD-3-Clause-Clear",
    "hylafax": "libtiff",
    "mit-1": "MIT",
    "lgpl-3.0+ with special exception granted by copyright holders": "LGPL-3.0-or-later",
}

# SPDX identifiers to the full names of the SPDX licence list.
SPDX_NAMES = {
    "0BSD": "BSD Zero Clause License",
    "Apache-2.0": "Apache License 2.0",
    "BSL-1.0": "Boost Software License 1.0",
    "BSD-2-Clause": 'BSD 2-Clause "Simplified" License',
    "BSD-3-Clause": 'BSD 3-Clause "New" or "Revised" License',
    "MIT": "MIT License",
    "ISC": "ISC License",
    "MPL-2.0": "Mozilla Public License 2.0",
    "Zlib": "zlib License",
    "MPL-1.1": "Mozilla Public License 1.1",
    "OFL-1.1": "SIL Open Font License 1.1",
    "curl": "curl License",
    "FTL": "Freetype Project License",
    "LGPL-2.1-only": "GNU Lesser General Public License v2.1 only",
    "LGPL-2.1-or-later": "GNU Lesser General Public License v2.1 or later",
    "LGPL-3.0-only": "GNU Lesser General Public License v3.0 only",
    "LGPL-3.0-or-later": "GNU Lesser General Public License v3.0 or later",
    "GPL-2.0-only": "GNU General Public License v2.0 only",
    "GPL-2.0-or-later": "GNU General Public License v2.0 or later",
    "GPL-3.0-only": "GNU General Public License v3.0 only",
    "GPL-3.0-or-later": "GNU General Public License v3.0 or later",
    "GPL-3.0-or-later WITH GCC-exception-3.1": "GNU General Public License v3.0 or later with GCC Runtime Library exception 3.1",
    "X11": "X11 License",
    "SGI-B-2.0": "SGI Free Software License B v2.0",
    "libpng-2.0": "PNG Reference Library version 2",
    "Libpng": "libpng License",
    "IJG": "Independent JPEG Group License",
    "Unicode-DFS-2016": "Unicode License Agreement - Data Files and Software (2016)",
    "LicenseRef-Public-Domain": "Public Domain",
    "AFL-2.1": "Academic Free License v2.1",
    "LGPL-2.0-or-later": "GNU Library General Public License v2 or later",
    "OLDAP-2.8": "Open LDAP Public License v2.8",
    "BSD-4-Clause": 'BSD 4-Clause "Original" or "Old" License',
    "BSD-3-Clause-Clear": "BSD 3-Clause Clear License",
    "libtiff": "libtiff License",
    "CC0-1.0": "Creative Commons Zero v1.0 Universal",
    "FSFULLR": "FSF Unlimited License (with License Retention)",
    "TCL": "TCL/TK License",
    # Not in the SPDX list: the permission notices of parts of GLib.
    "LicenseRef-Janik-permissive": "Permissive notice (GLib)",
}


class LicenceError(Exception):
    pass


def spdx_of(name, component):
    key = name.strip().lower()
    if key in DEBIAN_TO_SPDX:
        return DEBIAN_TO_SPDX[key]
    if name.strip() in SPDX_NAMES:
        return name.strip()
    raise LicenceError(f"{component}: unknown licence {name.strip()!r}")


def split_expression(expression):
    """The licences a `License:` expression names, in order ("a or b", "a and b", "a, b")."""
    parts = re.split(r"\s+(?:or|and)\s+|\s*,\s*(?:(?:or|and)\s+)?|\s*\|\s*", expression.strip())
    return [p for p in (part.strip("() ") for part in parts) if p]


def machine_readable_licences(text):
    """The `License:` of the `Files: *` paragraph, or None when the file has no such paragraph."""
    if not text.startswith("Format:"):
        return None
    for paragraph in re.split(r"\n\s*\n", text):
        fields = {}
        for line in paragraph.splitlines():
            match = re.match(r"^([A-Za-z-]+):\s*(.*)$", line)
            if match:
                fields[match.group(1).lower()] = match.group(2)
        if fields.get("files", "").split() and fields["files"].split()[0] == "*" and fields.get("license"):
            return fields["license"]
    return None


def package_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        raise LicenceError(f"{package}: not installed (dpkg-query found no version)")
    version = result.stdout.strip()
    return version.split(":", 1)[1] if ":" in version else version


def read_table(path):
    rows = []
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if line:
            rows.append((number, line.split("\t") if "\t" in line else line.split()))
    return rows


def components(table, overrides, doc_root):
    """(name, version, [spdx...]) of every component, in the table's order."""
    fixed = {}
    for number, fields in read_table(overrides):
        if len(fields) < 2:
            raise LicenceError(f"{overrides}:{number}: a package and its licences")
        fixed[fields[0]] = fields[1:]
    found = []
    errors = []
    for number, fields in read_table(table):
        try:
            found.append(component(number, fields, table, overrides, fixed, doc_root))
        except LicenceError as error:
            errors.append(str(error))
    if errors:
        raise LicenceError("\n".join(errors))
    return found


def component(number, fields, table, overrides, fixed, doc_root):
    kind = fields[0]
    if kind == "deb" and len(fields) == 2:
        package = fields[1]
        version = package_version(package)
        copyright_file = Path(doc_root) / package / "copyright"
        names = fixed.get(package)
        if names is None:
            try:
                text = copyright_file.read_text(encoding="utf-8", errors="replace")
            except OSError:
                raise LicenceError(f"{package}: no licence ({copyright_file} cannot be read)")
            expression = machine_readable_licences(text)
            if expression is None:
                raise LicenceError(f"{package}: no licence ({copyright_file} is not machine-readable "
                                   f"and the package is not in {overrides})")
            names = split_expression(expression)
        if not names:
            raise LicenceError(f"{package}: no licence")
        return (package, version, [spdx_of(n, package) for n in names])
    if kind == "file" and len(fields) >= 4:
        name, version, licences = fields[1], fields[2], fields[3:]
        return (name, version, [spdx_of(n, name) for n in licences])
    raise LicenceError(f"{table}:{number}: expected 'deb <package>' or 'file <name> <version> <licence>...'")


def sections(found):
    by_licence = {}
    for name, version, licences in found:
        for spdx in dict.fromkeys(licences):
            by_licence.setdefault(spdx, []).append(f"{name} {version}")
    return [(spdx, SPDX_NAMES[spdx], by_licence[spdx]) for spdx in sorted(by_licence, key=str.casefold)]


def cxx(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render(found):
    out = ["// Written by generate_licenses.py when the program is built; do not edit.", ""]
    listed = sections(found)
    for index, (spdx, name, used_by) in enumerate(listed):
        form = "RowForm::TextAndLineBreak" if len(used_by) > 1 else "RowForm::Text"
        rows = ",\n    ".join(f"TextRow{{{cxx(entry)}, {form}}}" for entry in used_by)
        out.append(f"constexpr std::array<TextRow, {len(used_by)}> kLicenceUsedBy{index}{{{{\n    {rows},\n}}}};")
    out.append(f"constexpr std::array<LicenceSection, {len(listed)}> kLicenceSections{{{{")
    for index, (spdx, name, used_by) in enumerate(listed):
        out.append(f"    {{{cxx(spdx)}, {cxx(name)}, kLicenceUsedBy{index}}},")
    out.append("}};")
    overview = sorted(listed, key=lambda section: -len(section[2]))  # stable: equal counts keep the order
    out.append(f"constexpr std::array<TextRow, {len(overview)}> kLicenceOverview{{{{")
    for spdx, name, used_by in overview:
        form = "RowForm::QuotedText" if '"' in name else "RowForm::Text"
        out.append(f"    TextRow{{{cxx(f'{name} ({len(used_by)})')}, {form}}},")
    out.append("}};")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--components", required=True)
    parser.add_argument("--copyright-table", required=True)
    parser.add_argument("--doc-root", default="/usr/share/doc")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    try:
        text = render(components(args.components, args.copyright_table, args.doc_root))
    except LicenceError as error:
        print(f"generate_licenses.py: {error}", file=sys.stderr)
        return 1
    output = Path(args.output)
    output.parent.mkdir(parents=True, exist_ok=True)
    if not output.exists() or output.read_text(encoding="utf-8") != text:
        output.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
