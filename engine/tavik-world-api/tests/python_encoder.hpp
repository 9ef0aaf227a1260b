#pragma once
// An encoder of reflected values written independently in Python, from the
// stored layout alone, so the decoder is checked against bytes it did not
// produce. `run_python_encoder` appends a script to the encoder and returns
// the lines it prints (one hex-encoded value per line).
//
// A value is written as (kind, payload): scalars by their kind name, "text",
// "record" [(name, value)...], "enum" (variant, "struct"|"tuple"|"unit",
// fields), "tuple_struct"/"tuple"/"list" [values], "map" [(key, value)],
// or "raw" with bytes already encoded.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"

namespace tavik_world_api::testing {

inline constexpr const char* kPythonEncoder = R"PY(
import struct

KINDS = ["usize", "u8", "u16", "u32", "u64", "u128", "i8", "i16", "i32", "i64", "i128",
         "bool", "char", "f32", "f64", "text", "record", "enum", "tuple_struct", "tuple", "list", "map"]
INTS = {"usize": (8, False), "u8": (1, False), "u16": (2, False), "u32": (4, False), "u64": (8, False),
        "u128": (16, False), "i8": (1, True), "i16": (2, True), "i32": (4, True), "i64": (8, True),
        "i128": (16, True)}

def u32le(n): return struct.pack("<I", n)
def u64le(n): return struct.pack("<Q", n)
def text(s):
    data = s.encode("utf-8")
    return u64le(len(data)) + data

def record_raw(names, fields):
    out = u64le(len(names)) + b"".join(text(n) for n in names)
    out += u64le(len(fields)) + b"".join(text(n) + encode(v) for n, v in fields)
    return u32le(16) + out

def record_payload(fields):
    names = [n for n, _ in fields]
    return (u64le(len(names)) + b"".join(text(n) for n in names)
            + u64le(len(fields)) + b"".join(text(n) + encode(v) for n, v in fields))

def encode(value):
    kind, payload = value
    if kind == "raw":
        return payload
    head = u32le(KINDS.index(kind))
    if kind in INTS:
        size, signed = INTS[kind]
        return head + payload.to_bytes(size, "little", signed=signed)
    if kind == "bool":
        return head + bytes([1 if payload else 0])
    if kind == "char":
        return head + payload.encode("utf-8")
    if kind == "f32":
        return head + struct.pack("<f", payload)
    if kind == "f64":
        return head + struct.pack("<d", payload)
    if kind == "text":
        return head + text(payload)
    if kind == "record":
        return head + record_payload(payload)
    if kind == "enum":
        variant, variant_kind, fields = payload
        out = head + text(variant)
        if variant_kind == "struct":
            return out + u32le(0) + record_payload(fields)
        if variant_kind == "tuple":
            return out + u32le(1) + u64le(len(fields)) + b"".join(encode(v) for v in fields)
        return out + u32le(2)
    if kind in ("tuple_struct", "tuple", "list"):
        return head + u64le(len(payload)) + b"".join(encode(v) for v in payload)
    if kind == "map":
        return head + u64le(len(payload)) + b"".join(encode(k) + encode(v) for k, v in payload)
    raise ValueError(kind)
)PY";

inline std::vector<std::string> run_python_encoder(const std::string& script) {
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c", std::string(kPythonEncoder) + script});
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  std::vector<std::string> lines;
  std::istringstream output(result.standard_output);
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return lines;
}

}  // namespace tavik_world_api::testing
