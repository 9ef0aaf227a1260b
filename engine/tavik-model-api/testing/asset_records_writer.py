#!/usr/bin/env python3
"""An independent writer of the archived world, navigation-mesh and model
records, for tests that decode its bytes beside the engine writer's.

Reads {"record": "world" | "navmesh" | "model", "value": {...}} on stdin and
prints the archive in hexadecimal. Written from the record layouts alone:
little-endian, packed, out-of-line data depth first in field order before the
record that points to it, the root last. It writes whatever codes and tags it
is given, so tests can also describe records that must be refused.
"""
import json
import struct
import sys


class Out:
    def __init__(self):
        self.buf = bytearray()

    def pos(self):
        return len(self.buf)

    def put(self, data):
        at = len(self.buf)
        self.buf += data
        return at


def rel(field_at, target):
    return struct.pack('<q', target - field_at)


def vec(field_at, target, count):
    return rel(field_at, target) + struct.pack('<Q', count)


def text_data(out, text):
    data = text.encode('utf-8')
    if len(data) <= 16:
        return ('in', data)
    return ('out', out.put(data), len(data))


def text_field(field_at, prepared):
    if prepared[0] == 'in':
        return prepared[1] + b'\xff' * (16 - len(prepared[1]))
    _, at, n = prepared
    word = ((n >> 6) << 8) | 0x80 | (n & 0x3F)
    return struct.pack('<Q', word) + rel(field_at + 8, at)


def cid(value):
    codec, digest = value
    data = bytes([codec]) + bytes.fromhex(digest)
    assert len(data) == 33
    return data


def f32(x):
    return struct.pack('<f', x)


def option(value, encode, size):
    """`value` None: absent; {"tag": n}: a raw tag with zero bytes; else present."""
    if value is None:
        return bytes(1 + size)
    if isinstance(value, dict) and 'tag' in value:
        return bytes([value['tag']]) + bytes(size)
    data = encode(value)
    assert len(data) == size, (value, size)
    return b'\x01' + data


def u32(x):
    return struct.pack('<I', x)


def u64(x):
    return struct.pack('<Q', x)


def code(x):
    return bytes([x])


def floats(xs):
    return b''.join(f32(x) for x in xs)


def array(out, items):
    at = out.pos()
    for item in items:
        out.put(item)
    return at


# --- world -----------------------------------------------------------------

def write_world(out, w):
    name = text_data(out, w['name'])
    model_names = [text_data(out, n) for n, _ in w['models']]
    models_at = out.pos()
    for (n, ref), prepared in zip(w['models'], model_names):
        base = out.pos()
        out.put(text_field(base, prepared) + cid(ref))
    entity_lists = []
    for entity in w['entities']:
        prepared = []
        for type_name, value in entity:
            t = text_data(out, type_name)
            v = out.put(bytes.fromhex(value))
            prepared.append((t, v, len(bytes.fromhex(value))))
        comps_at = out.pos()
        for t, v, n in prepared:
            base = out.pos()
            out.put(text_field(base, t) + vec(base + 16, v, n))
        entity_lists.append((comps_at, len(prepared)))
    entities_at = out.pos()
    for at, n in entity_lists:
        base = out.pos()
        out.put(vec(base, at, n))
    base = out.pos()
    rec = text_field(base, name) + vec(base + 16, models_at, len(w['models'])) + \
        vec(base + 32, entities_at, len(w['entities'])) + option(w['navmesh'], cid, 33)
    assert len(rec) == 82
    out.put(rec)


def write_navmesh(out, m):
    tiles_at = out.pos()
    for ref, extra in m['tiles']:
        out.put(cid(ref) + bytes.fromhex(extra))
    base = out.pos()
    rec = bytes.fromhex(m['head']) + floats(m['bounds']) + u32(m['grid'][0]) + u32(m['grid'][1]) + \
        floats(m['origin']) + bytes.fromhex(m['tail']) + vec(base + 120, tiles_at, len(m['tiles']))
    assert len(rec) == 136
    out.put(rec)


# --- model -----------------------------------------------------------------

def write_map_u64(out, entries, width, encode):
    """A tree of nodes of at most five entries; returns (root, count)."""
    if not entries:
        return out.pos(), 0

    def node(run):
        if len(run) <= 5:
            keys = b''.join(u64(k) for k, _ in run) + bytes(8 * (5 - len(run)))
            values = b''.join(encode(v) for _, v in run) + bytes(width * (5 - len(run)))
            return out.put(b'\x00' + keys + values + u64(len(run)))
        # Five separators spread over the run; the rest fall to the six children.
        rest = len(run) - 5
        sizes = [rest // 6] * 6
        for i in range(rest % 6):
            sizes[5 - i] += 1
        kept, children, i = [], [], 0
        for c in range(6):
            children.append(run[i:i + sizes[c]])
            i += sizes[c]
            if c < 5:
                kept.append(run[i])
                i += 1
        child_at = [node(child) if child else None for child in children]
        base = out.pos()
        tail = 1 + 5 * 8 + 5 * width
        rec = b'\x01' + b''.join(u64(k) for k, _ in kept) + b''.join(encode(v) for _, v in kept)
        for c, at in enumerate(child_at):
            rec += u64(1) if at is None else rel(base + tail + 8 * c, at)
        return out.put(rec)

    return node(sorted(entries, key=lambda e: e[0])), len(entries)


def parent_bytes(p):
    if p is None:
        return bytes(9)
    kind = p[0]
    if kind == 'node':
        return b'\x01' + u32(p[1]) + bytes(4)
    if kind == 'bone':
        return b'\x02' + u32(p[1]) + u32(p[2])
    return bytes([p[1]]) + bytes(8)  # ['code', n]


def layer_bytes(layer):
    rec = option(layer['layer_type'], code, 1) + option(layer['ior'], f32, 4) + \
        option(layer['base_color'], floats, 12) + option(layer['alpha'], f32, 4) + \
        option(layer['is_conductor'], code, 1) + option(layer['conductor_type'], code, 1) + \
        option(layer['roughness_factor'], f32, 4) + option(layer['thickness'], f32, 4) + \
        option(layer['diffusion_profile_type'], code, 1) + \
        option(layer['base_color_value_or_texture'], code, 1) + \
        option(layer['metal_roughness_value_or_texture'], code, 1)
    assert len(rec) == 45
    return rec


def write_overrides(out, overrides):
    prepared = []
    for o in overrides:
        name = text_data(out, o['name'])
        neural = text_data(out, o['neural_material']) if o['neural_material'] is not None else None
        layers_at = array(out, [layer_bytes(layer) for layer in o['layer']])
        prepared.append((name, neural, layers_at))
    at = out.pos()
    for o, (name, neural, layers_at) in zip(overrides, prepared):
        base = out.pos()
        rec = text_field(base, name)
        rec += (b'\x01' + text_field(base + 17, neural)) if neural is not None else bytes(17)
        rec += option(o['layer_count'], u32, 4) + option(o['radiance'], floats, 12) + \
            option(o['custom_grayscale'], f32, 4) + option(o['custom_grayscale_value_or_texture'], code, 1)
        rec += vec(base + 58, layers_at, len(o['layer']))
        rec += option(o['procedural_material_type'], code, 1)
        assert len(rec) == 76
        out.put(rec)
    return at, len(overrides)


def write_model(out, m):
    roots_at = array(out, [u32(i) for i in m['roots']])
    children_at = [array(out, [u32(c) for c in n['children']]) for n in m['nodes']]
    nodes_at = out.pos()
    for n, ch in zip(m['nodes'], children_at):
        base = out.pos()
        rec = floats(n['transform']) + vec(base + 64, ch, len(n['children'])) + parent_bytes(n['parent']) + \
            option(n['mesh_id'], u64, 8) + option(n['animation'], lambda a: u32(a[0]) + u32(a[1]), 8) + \
            option(n['skeleton'], u32, 4)
        assert len(rec) == 112
        out.put(rec)
    names = [text_data(out, c['name']) for c in m['cameras']]
    cameras_at = out.pos()
    for c, name in zip(m['cameras'], names):
        base = out.pos()
        rec = text_field(base, name) + u32(c['node']) + option(c['aspect'], f32, 4) + f32(c['fov']) + \
            option(c['animation'], cid, 33) + bytes.fromhex(c['extra'])
        assert len(rec) == 71
        out.put(rec)
    batches_at = array(out, [bytes.fromhex(b['value']) + u64(b['key']) for b in m['batches']])
    overrides = None
    if m['overrides'] is not None:
        overrides = write_overrides(out, m['overrides'])
    textures_at = array(out, [cid(t) for t in m['textures']])
    meshes = write_map_u64(out, [(k, v) for k, v in m['meshes']], 33, cid)
    animations_at = array(out, [cid(a) for a in m['animations']])
    skeletons_at = array(out, [cid(s) for s in m['skeletons']])
    mappings_at = array(out, [option(x, u32, 4) for x in m['mappings']])

    def procedural(p):
        data = u32(p['data']) if p['mesh_type'] == 0 else bytes(4)
        return code(p['mesh_type']) + data + option(p['instance_limit'], u64, 8)

    base = out.pos()
    rec = vec(base, roots_at, len(m['roots'])) + vec(base + 16, nodes_at, len(m['nodes'])) + \
        vec(base + 32, cameras_at, len(m['cameras'])) + vec(base + 48, batches_at, len(m['batches'])) + \
        option(m['material_assets'], cid, 33)
    rec += (b'\x01' + vec(base + 99, *overrides)) if overrides is not None else bytes(17)
    rec += vec(base + 115, textures_at, len(m['textures'])) + vec(base + 131, *meshes) + \
        vec(base + 147, animations_at, len(m['animations'])) + vec(base + 163, skeletons_at, len(m['skeletons'])) + \
        vec(base + 179, mappings_at, len(m['mappings'])) + option(m['procedural'], procedural, 14) + \
        option(m['nav_contribution'], cid, 33)
    assert len(rec) == 244, len(rec)
    out.put(rec)


def main():
    request = json.load(sys.stdin)
    out = Out()
    {'world': write_world, 'navmesh': write_navmesh, 'model': write_model}[request['record']](out, request['value'])
    sys.stdout.write(out.buf.hex())


if __name__ == '__main__':
    main()
