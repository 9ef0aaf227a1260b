#pragma once
// For the record tests: python3's json module as the independent reader and
// writer of our JSON. `python_read` returns the shape python sees (key order
// and the JSON kind of every value) and python's own compact re-encoding, so a
// test can check both the layout and the exact text; `python_write` runs a
// script that prints a document we then read.

#include <tavik_foundation/testing/subprocess.hpp>

#include <gtest/gtest.h>

#include <orsane_highscore_api/record_json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace orsane_highscore_api::testing {

// The record's own `from_json` where it has one, else the codec's.
template <class T>
std::expected<T, record_json::ReadError> read_record(std::string_view json) {
  if constexpr (requires { T::from_json(json); }) {
    return T::from_json(json);
  } else {
    return record_json::from_json<T>(json);
  }
}

// Reads a record that must read; a failure is reported with the reader's message.
template <class T>
T read_or_fail(std::string_view json) {
  auto read = read_record<T>(json);
  if (!read) {
    ADD_FAILURE() << read.error().to_string() << "\n  in " << json;
    return T{};
  }
  return std::move(*read);
}

// The reader's message for a text that must be refused; "" when it was read.
template <class T>
std::string refusal(std::string_view json) {
  auto read = read_record<T>(json);
  if (read) return "";
  return read.error().to_string();
}

struct PythonView {
  std::string shape;      // e.g. {"a":int,"b":[float,null],"c":{"d":str}}
  std::string reencoded;  // json.dumps(..., separators=(",", ":"), ensure_ascii=False)
};

inline constexpr const char* kShapeScript = R"PY(
import json, sys
def shape(v):
    if isinstance(v, list):
        return "[" + ",".join(shape(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(json.dumps(k) + ":" + shape(x) for k, x in v.items()) + "}"
    if v is None: return "null"
    if isinstance(v, bool): return "bool"
    if isinstance(v, int): return "int"
    if isinstance(v, float): return "float"
    return "str"
def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)): raise ValueError("duplicate key")
    return dict(pairs)
text = sys.stdin.buffer.read().decode("utf-8")
value = json.loads(text, object_pairs_hook=no_duplicates)
sys.stdout.write(shape(value) + "\n" + json.dumps(value, separators=(",", ":"), ensure_ascii=False))
)PY";

inline PythonView python_read(const std::string& json) {
  const auto result = tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kShapeScript},
                                                             {.standard_input = json});
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  const auto newline = result.standard_output.find('\n');
  if (newline == std::string::npos) return {};
  return {result.standard_output.substr(0, newline), result.standard_output.substr(newline + 1)};
}

// Runs a python script (with `json` imported) and returns what it printed.
inline std::string python_write(const std::string& script) {
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c", "import json, sys\n" + script});
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  return result.standard_output;
}

struct Refusal {
  std::string json;
  std::string message;  // without the " at line L column C" the reader appends
};

// Each text must be refused with its message, positioned on line 1.
template <class T>
void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const Refusal& c : cases) {
    const std::string message = refusal<T>(c.json);
    EXPECT_TRUE(message.starts_with(c.message + " at line 1 column ")) << message << "\n  for " << c.json;
  }
}

}  // namespace orsane_highscore_api::testing
