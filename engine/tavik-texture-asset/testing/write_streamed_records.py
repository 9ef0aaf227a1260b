#!/usr/bin/python3
"""An independent writer of the archived records that the texture, material,
navigation-mesh, colour-cube, sky-image and terrain-material loaders read,
written from their byte layouts alone (little-endian, packed, root record last,
lists as a signed offset from the field and a count, texts inline up to 16
bytes filled with 0xFF, options as a tag byte and the value).

Usage: write_streamed_records.py <record> <output file>
       write_streamed_records.py --seeds <source root>   (rewrites the fuzz seeds)

Each record holds the fixed sample values that the C++ tests expect.
"""
import os
import struct
import sys


def text(value):
    data = value.encode()
    assert len(data) <= 16, "the sample texts sit inline"
    return data + b"\xff" * (16 - len(data))


def cid(seed, codec=1):
    return bytes([codec]) + bytes((seed + i) & 0xFF for i in range(32))


def option(value, size):
    return b"\x01" + value if value is not None else bytes(1 + size)


def list_field(position, start, count):
    """A list field at `position` naming `count` elements from `start`."""
    return struct.pack("<qQ", start - position, count)


def texture_asset():
    # bricks: 300 x 200, 9 levels, Compressed(Bc7RgbaSrgb), profile 0 with five words,
    # layout Linear, bulk cid seed 7, generator "terrain" (1, 2, 3, 4).
    record = text("bricks") + struct.pack("<III", 300, 200, 9) + bytes([27, 5])
    record += (bytes([0]) + struct.pack("<5I", 11, 12, 13, 14, 15)).ljust(21, b"\0")
    record += bytes([1]) + cid(7) + bytes([1]) + text("terrain") + struct.pack("<4I", 1, 2, 3, 4)
    assert len(record) == 118
    return record


def texture_bulk():
    payload = bytes(range(40))
    return payload + list_field(len(payload), 0, len(payload))


def material_list():
    def layer(conductor, base_color_ref):
        data = struct.pack("<4f", 1.0, 0.5, 0.25, 1.0) + bytes([1, conductor])
        data += struct.pack("<3f", 0.125, 0.25, 0.375) + option(base_color_ref, 33) + bytes(34) + bytes(34)
        data += bytes([3, 1])
        assert len(data) == 134
        return data

    def material(name, normal_ref, cutoff):
        data = text(name) + struct.pack("<3f", 1.0, 2.0, 3.0) + option(normal_ref, 33) + bytes(34)
        data += struct.pack("<f", 1.5) + bytes(34) + option(struct.pack("<f", cutoff) if cutoff else None, 4)
        data += struct.pack("<I", 77) + layer(26, cid(9)) + layer(0, None) + layer(0, None) + layer(0, None)
        data += bytes([9])
        assert len(data) == 680
        return data

    materials = material("stone", cid(1), 0.5) + material("plain", None, None)
    return materials + list_field(len(materials), 0, 2)


def nav_mesh_tile():
    data = bytes(range(10))
    return data + struct.pack("<ii", 3, -2) + list_field(len(data) + 8, 0, len(data))


def color_cube():
    texels = b"".join(struct.pack("<4f", float(i), 0.5, -70000.0, 1.0) for i in range(8))
    return texels + text("grading") + struct.pack("<II", 2, 0) + list_field(len(texels) + 24, 0, 8)


def hdri():
    texels = bytes(range(5 * 3 * 8))
    return texels + text("sky") + list_field(len(texels) + 16, 0, len(texels)) + struct.pack("<II", 5, 3)


def terrain_material():
    def layer(a, b, c):
        return b"\x01" + cid(a) + option(cid(b) if b else None, 33) + option(cid(c) if c else None, 33)

    record = layer(1, 2, None) + bytes(102) + layer(3, None, 4) + bytes(102) + cid(5) + cid(6)
    assert len(record) == 474
    return record


RECORDS = {
    "texture_asset": texture_asset,
    "texture_bulk": texture_bulk,
    "material_list": material_list,
    "nav_mesh_tile": nav_mesh_tile,
    "color_cube": color_cube,
    "hdri": hdri,
    "terrain_material": terrain_material,
}

SEEDS = {
    "engine/tavik-texture-asset/tests/fuzz/corpus/texture_record/texture_asset": "texture_asset",
    "engine/tavik-texture-asset/tests/fuzz/corpus/texture_record/bulk": "texture_bulk",
    "engine/tavik-material-streamer/tests/fuzz/corpus/material_list/two_materials": "material_list",
    "engine/tavik-navmesh-streamer/tests/fuzz/corpus/nav_mesh_tile/tile": "nav_mesh_tile",
    "engine/tavik-color-grading-streamer/tests/fuzz/corpus/color_cube/two": "color_cube",
    "engine/tavik-hdri-streamer/tests/fuzz/corpus/hdri/packed": "hdri",
    "engine/tavik-terrain-streamer/tests/fuzz/corpus/terrain_material/two_layers": "terrain_material",
}


def main():
    if sys.argv[1] == "--seeds":
        for path, record in SEEDS.items():
            with open(os.path.join(sys.argv[2], path), "wb") as out:
                out.write(RECORDS[record]())
        return
    with open(sys.argv[2], "wb") as out:
        out.write(RECORDS[sys.argv[1]]())


if __name__ == "__main__":
    main()
