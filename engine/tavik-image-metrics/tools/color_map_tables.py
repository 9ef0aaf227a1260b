#!/usr/bin/python3
"""Writes the magma and viridis tables of python3-matplotlib as the C++ header
src/color_map_tables.hpp, or with --check compares that header with them."""
import sys

import matplotlib


def header():
    lines = [
        "#pragma once",
        "// The magma and viridis colour maps, 256 RGB entries each in 0..1, magma",
        "// first, as matplotlib publishes them. Written by tools/color_map_tables.py;",
        "// a test compares this file with matplotlib's tables.",
        "",
        "#include <array>",
        "",
        "namespace tavik_image_metrics::color_maps {",
        "",
        "// clang-format off",
        "inline constexpr std::array<float, 2 * 256 * 3> kColorMapTables = {",
    ]
    for name in ("magma", "viridis"):
        lines.append(f"    // {name}")
        for r, g, b in matplotlib.colormaps[name].colors:
            lines.append(f"    {r!r}f, {g!r}f, {b!r}f,")
    lines += ["};", "// clang-format on", "", "}  // namespace tavik_image_metrics::color_maps", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            if f.read() != header():
                sys.exit(f"{sys.argv[2]} differs from matplotlib {matplotlib.__version__}'s magma and viridis tables")
    else:
        sys.stdout.write(header())
