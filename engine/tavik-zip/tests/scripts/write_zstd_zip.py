"""Assembles an archive whose entries use zip method 93 (zstd), which python's
zipfile cannot write: argv[1] is the output, then triples of entry name, the
original file and the same file compressed by the `zstd` tool. The headers are
written here by hand, following the zip format (little-endian, no extras)."""
import struct
import sys
import zlib

ZSTD = 93
DOS_TIME, DOS_DATE = 0x0000, 0x0021

body = bytearray()
central = bytearray()
args = sys.argv[2:]
count = 0
for name, original_path, compressed_path in zip(args[0::3], args[1::3], args[2::3]):
    original = open(original_path, "rb").read()
    compressed = open(compressed_path, "rb").read()
    encoded = name.encode()
    crc = zlib.crc32(original) & 0xFFFFFFFF
    offset = len(body)
    body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, ZSTD, DOS_TIME, DOS_DATE, crc,
                        len(compressed), len(original), len(encoded), 0) + encoded + compressed
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 63, 63, 0, ZSTD, DOS_TIME,
                           DOS_DATE, crc, len(compressed), len(original), len(encoded), 0, 0, 0, 0,
                           0o100644 << 16, offset) + encoded
    count += 1
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(body), 0)
open(sys.argv[1], "wb").write(bytes(body + central + end))
