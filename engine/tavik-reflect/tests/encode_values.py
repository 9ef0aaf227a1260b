#!/usr/bin/env python3
"""An encoder of reflected values written apart from the C++ codec: prints
`name hex` lines for the cases the codec tests decode."""
import struct

def u32(n): return struct.pack('<I', n)
def u64(n): return struct.pack('<Q', n)
def text(s):
    b = s.encode('utf-8')
    return u64(len(b)) + b
def kind(k): return u32(k)

def f32(x): return kind(13) + struct.pack('<f', x)
def f64(x): return kind(14) + struct.pack('<d', x)
def u32v(n): return kind(3) + u32(n)
def string(s): return kind(15) + text(s)
def boolean(b): return kind(11) + bytes([1 if b else 0])
def record_payload(fields):
    out = u64(len(fields)) + b''.join(text(n) for n, _ in fields)
    return out + u64(len(fields)) + b''.join(text(n) + v for n, v in fields)
def record(fields): return kind(16) + record_payload(fields)
def unit(name): return kind(17) + text(name) + u32(2)
def struct_variant(name, fields): return kind(17) + text(name) + u32(0) + record_payload(fields)
def tuple_variant(name, values): return kind(17) + text(name) + u32(1) + u64(len(values)) + b''.join(values)
def tuple_struct(values): return kind(18) + u64(len(values)) + b''.join(values)
def lst(values): return kind(20) + u64(len(values)) + b''.join(values)
def mapping(pairs): return kind(21) + u64(len(pairs)) + b''.join(k + v for k, v in pairs)

cases = {
    'travel': record([('bump_stop', f32(0.5)), ('droop', f32(0.25))]),
    # Fields in another order than the names, and one repeated: the later value wins.
    'reordered': kind(16) + u64(2) + text('a') + text('b') + u64(3)
        + text('b') + u32v(2) + text('a') + u32v(1) + text('b') + u32v(3),
    'name': tuple_struct([string('Car é')]),
    'capsule': struct_variant('Capsule', [('half_height', f32(0.5)), ('radius', f32(0.25))]),
    'dynamic': unit('Dynamic'),
    'some': tuple_variant('Some', [lst([f32(0), f32(0), f32(0), f32(1)])]),
    'scalars': lst([kind(0) + u64(9), kind(1) + bytes([200]), kind(2) + struct.pack('<H', 60000),
                    kind(4) + u64(1 << 40), kind(5) + (1).to_bytes(16, 'little'),
                    kind(6) + struct.pack('<b', -5), kind(7) + struct.pack('<h', -300), kind(8) + struct.pack('<i', -70000),
                    kind(9) + struct.pack('<q', -(1 << 40)), kind(10) + (-2).to_bytes(16, 'little', signed=True),
                    boolean(True), kind(12) + 'ß'.encode('utf-8'), f64(-2.5)]),
    'map': mapping([(kind(4) + u64(7), string('seven')), (kind(4) + u64(2), string('two'))]),
    'tuple': kind(19) + u64(2) + boolean(False) + string(''),
    'trailing': u32v(5) + b'\xff\xff\xff',
}
for name, data in cases.items():
    print(name, data.hex())
