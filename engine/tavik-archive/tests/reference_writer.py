#!/usr/bin/env python3
"""An independent writer of the archived layout, for byte-equality tests.

Reads one JSON record description on stdin and prints the archive's bytes in
hexadecimal. Written from the layout rules alone (little-endian, no padding,
root last, out-of-line data depth first in field order before the record that
points to it), sharing no code with the engine's writer.
"""
import json
import struct
import sys


class Writer:
    def __init__(self):
        self.buf = bytearray()

    def pos(self):
        return len(self.buf)

    def raw(self, data):
        at = len(self.buf)
        self.buf += data
        return at


def rel(field_at, target):
    return struct.pack('<q', target - field_at)


def list_field(field_at, target, count):
    return rel(field_at, target) + struct.pack('<Q', count)


def prepare_text(w, text):
    data = text.encode('utf-8')
    if len(data) <= 16:
        return ('inline', data)
    return ('out', w.raw(data), len(data))


def text_field(field_at, prepared):
    if prepared[0] == 'inline':
        return prepared[1] + b'\xff' * (16 - len(prepared[1]))
    _, at, n = prepared
    return struct.pack('<Q', ((n >> 6) << 8) | 0x80 | (n & 0x3F)) + rel(field_at + 8, at)


def cid_bytes(cid):
    codec, hexhash = cid
    data = bytes([codec]) + bytes.fromhex(hexhash)
    assert len(data) == 33
    return data


# --- objects ---------------------------------------------------------------

def write_object(w, obj):
    prepared = []
    for link in obj['links']:
        name = prepare_text(w, link['name'])
        parts = w.raw(b''.join(cid_bytes(c) for c in link['parts'])) if 'parts' in link else None
        prepared.append((name, parts))
    links_at = w.pos()
    for link, (name, parts) in zip(obj['links'], prepared):
        base = w.pos()
        rec = bytearray(text_field(base, name))
        if 'parts' in link:
            rec += b'\x01' + list_field(base + 17, parts, len(link['parts'])) + bytes(17)
        else:
            rec += b'\x00' + cid_bytes(link['direct'])
        assert len(rec) == 50
        w.raw(rec)
    kind = obj['kind']
    if kind == 'plain':
        data = bytes.fromhex(obj['data'])
        data_at = w.raw(data)
        base = w.pos()
        rec = b'\x00' + list_field(base + 1, links_at, len(obj['links'])) + list_field(base + 17, data_at, len(data)) + bytes(48)
    elif kind == 'tree':
        base = w.pos()
        rec = b'\x01' + list_field(base + 1, links_at, len(obj['links'])) + bytes(64)
    else:
        texts = [prepare_text(w, obj[f]) for f in ('author', 'committer', 'date', 'message')]
        base = w.pos()
        rec = b'\x02' + list_field(base + 1, links_at, len(obj['links']))
        for i, t in enumerate(texts):
            rec += text_field(base + 17 + 16 * i, t)
    assert len(rec) == 81
    w.raw(rec)


# --- ordered maps ------------------------------------------------------------

def write_tree(w, entries, width, prepare_value, value_field):
    """entries: sorted list of (key, value). Returns (root position or None, count)."""

    def node(first, count):
        if count <= 5:
            slots = list(range(first, first + count))
            children = None
        else:
            rest = count - 5
            sizes = [rest // 6 + (1 if j < rest % 6 else 0) for j in range(6)]
            starts, slots, cursor = [], [], first
            for j in range(6):
                starts.append(cursor)
                cursor += sizes[j]
                if j < 5:
                    slots.append(cursor)
                    cursor += 1
            children = list(zip(starts, sizes))
        keys = [prepare_text(w, entries[i][0]) for i in slots]
        values = [prepare_value(w, entries[i][1]) for i in slots]
        child_at = []
        if children is not None:
            child_at = [node(s, n) if n else None for s, n in children]
        base = w.pos()
        rec = bytearray(b'\x01' if children is not None else b'\x00')
        for slot in range(5):
            rec += text_field(base + len(rec), keys[slot]) if slot < len(slots) else bytes(16)
        for slot in range(5):
            rec += value_field(base + len(rec), values[slot]) if slot < len(slots) else bytes(width)
        if children is None:
            rec += struct.pack('<Q', count)
        else:
            for at in child_at:
                rec += struct.pack('<q', 1) if at is None else rel(base + len(rec), at)
        w.raw(rec)
        return base

    if not entries:
        return (w.pos(), 0)
    return (node(0, len(entries)), len(entries))


def sorted_items(mapping):
    return sorted(mapping.items(), key=lambda kv: kv[0].encode('utf-8'))


def write_toc(w, toc):
    version = toc['version'].encode('ascii')
    version_at = w.raw(version)

    def prepare_history(w, history):
        return w.raw(b''.join(cid_bytes(c) for c in history)), len(history)

    def prepare_section(w, section):
        return write_tree(w, sorted_items(section), 16, prepare_history, lambda at, v: list_field(at, *v))

    contents = write_tree(w, sorted_items(toc['contents']), 16, prepare_section, lambda at, v: list_field(at, *v))
    base = w.pos()
    w.raw(list_field(base, version_at, len(version)) + list_field(base + 16, *contents))


# --- hash maps ---------------------------------------------------------------

MASK = (1 << 64) - 1


def fx_hash(key):
    h = 0
    for i in range(0, len(key) - len(key) % 8, 8):
        word = struct.unpack('<Q', key[i:i + 8])[0]
        h = ((((h << 5) | (h >> 59)) & MASK) ^ word) * 0x517cc1b727220a95 & MASK
    for b in key[len(key) - len(key) % 8:]:
        h = ((((h << 5) | (h >> 59)) & MASK) ^ b) * 0x517cc1b727220a95 & MASK
    return h


def write_cache(w, cache):
    entries = sorted(cache['entries'], key=lambda e: bytes.fromhex(e[0]))
    count = len(entries)
    if count == 0:
        base = w.pos()
        w.raw(struct.pack('<qQQ', 1, 0, 0))
        return
    capacity = max(count + 1, count * 8 // 7)
    control = [0xFF] * capacity
    slot_entry = [None] * capacity
    for entry in entries:
        h = fx_hash(bytes.fromhex(entry[0]))
        slot = h % capacity
        while control[slot] != 0xFF:
            slot = (slot + 1) % capacity
        control[slot] = h >> 57
        slot_entry[slot] = entry
    identities_at = {}
    for slot, entry in enumerate(slot_entry):
        if entry is None:
            continue
        texts = [prepare_text(w, kesh) for kesh, _ in entry[2]]
        identities_at[slot] = w.pos()
        for text, (_, hexhash) in zip(texts, entry[2]):
            w.raw(text_field(w.pos(), text) + bytes.fromhex(hexhash))
    for slot, entry in enumerate(slot_entry):
        if entry is None:
            w.raw(bytes(81))
            continue
        base = w.pos()
        w.raw(bytes.fromhex(entry[0]) + list_field(base + 32, identities_at[slot], len(entry[2])) + cid_bytes(entry[1]))
    control_at = w.raw(bytes(control))
    base = w.pos()
    w.raw(rel(base, control_at) + struct.pack('<QQ', count, capacity))


def main():
    request = json.load(sys.stdin)
    w = Writer()
    {'object': write_object, 'toc': write_toc, 'cache': write_cache}[request['record']](w, request['value'])
    sys.stdout.write(w.buf.hex())


if __name__ == '__main__':
    main()
