/*
 * Checks that a `Namespace` survives being written and read as JSON and YAML, and that wrong input
 * is refused with the exact error kind or text. Written forms go back through the library's own
 * readers and also to a Python script, so an outside parser has to agree on both field types and
 * bytes. `ok` unwraps the reads that should succeed; refusals are inspected directly. The tests
 * need a python3 that has the `yaml` and `jsonschema` modules.
 */
#include "tavik_kesh/namespace.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"

namespace {

using tavik_kesh::Namespace;
using tavik_kesh::ReadErrorKind;
using Json = nlohmann::ordered_json;

// Runs `python3 -c script` with `input` on its standard input and returns
// what it printed; a failing script fails the test.
std::string run_python(const std::string& script, const std::string& input) {
  const auto result = tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", script},
                                                             {.standard_input = input});
  // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and cannot be used
  // in a function returning a string. The caller still gets whatever was printed before the
  // failure.
  EXPECT_TRUE(result.succeeded()) << "python3 failed: " << result.start_error << result.standard_error;
  return result.standard_output;
}

// The value read, or a test failure showing the reader's message.
template <typename T>
T ok(const std::expected<T, tavik_kesh::ReadError>& result) {
  if (result) return *result;
  // The failure is recorded without stopping the test, so `T` needs a default value to return;
  // comparisons after it may then fail as well.
  ADD_FAILURE() << "read failed: " << result.error().message;
  return T{};
}

std::string hex_of(std::string_view text) {
  std::string hex;
  // The cast keeps bytes from 0x80 up positive where `char` is signed, so the first byte of "é"
  // gives `c3`.
  for (const char c : text) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return hex;
}

// Texts that trip up quoting and escaping in one form or the other.
const std::vector<Namespace>& awkward_namespaces() {
  // Besides quotes and line breaks, the rows hold texts that a plain YAML scalar would turn into a
  // boolean, a number or null, and one that would be cut at `#`. The last row spells "été" as
  // UTF-8 bytes; `t` is no hex digit, so it ends the escape before it.
  static const std::vector<Namespace> values = {
      {"a", "b"},
      {"", "true"},
      {"123", "~"},
      {"null", "a: b # not a comment"},
      {"quote \" and \\ backslash", "line\nbreak\ttab"},
      {"\xc3\xa9t\xc3\xa9", "- dash"},
  };
  return values;
}

// What a reader found, field by field as `type:hex(utf-8)`, one value per line.
std::string expected_fields(const std::vector<Namespace>& values) {
  // Must match what `kPrintFields` prints, byte for byte: {"a", "b"} gives `org=str:61
  // repo=str:62`.
  std::string text;
  for (const Namespace& value : values)
    text += fmt::format("org=str:{} repo=str:{}\n", hex_of(value.org), hex_of(value.repo));
  return text;
}

// The body of a Python loop over `d`, so it has to follow a `for` header and keep its indentation.
// A value that is not a string has no `encode`, which makes the script fail instead of printing a
// wrong type. Items print in document order, so the field order is checked too.
constexpr const char* kPrintFields =
    "  print(' '.join(f'{k}={type(v).__name__}:{v.encode().hex()}' for k, v in d.items()))\n";

TEST(NamespaceJsonTest, WritesTheMappingInFieldOrderReadableByPython) {
  EXPECT_EQ(tavik_kesh::to_json(Namespace{"a", "b"}).dump(), R"({"org":"a","repo":"b"})");

  std::string lines;
  for (const Namespace& value : awkward_namespaces()) {
    // `dump()` escapes a line break inside a string as `\n`, so a value takes exactly one line and
    // the script can parse line by line.
    lines += tavik_kesh::to_json(value).dump() + "\n";
    EXPECT_EQ(ok(tavik_kesh::namespace_from_json(Json::parse(tavik_kesh::to_json(value).dump()))), value);
  }
  // Descriptor 0 is reopened with a fixed encoding so that the raw UTF-8 in the input does not
  // depend on the locale.
  const std::string script =
      std::string("import json, sys\nfor line in open(0, encoding='utf-8'):\n  d = json.loads(line)\n") + kPrintFields;
  EXPECT_EQ(run_python(script, lines), expected_fields(awkward_namespaces()));
}

TEST(NamespaceYamlTest, WritesQuotedStringsThatEveryReaderTakesAsText) {
  std::string documents;
  for (const Namespace& value : awkward_namespaces()) {
    const std::string text = tavik_kesh::to_yaml_string(value);
    EXPECT_EQ(ok(tavik_kesh::namespace_from_yaml_str(text)), value) << text;
    // The `---` marker starts a new document, which lets one Python process read the whole batch
    // through `safe_load_all`.
    documents += "---\n" + text;

    // The node form is a second way to write the value; after passing through yaml-cpp's emitter
    // it must read back the same as the string form.
    YAML::Emitter emitter;
    emitter << tavik_kesh::to_yaml(value);
    EXPECT_EQ(ok(tavik_kesh::namespace_from_yaml_str(emitter.c_str())), value) << emitter.c_str();
  }
  EXPECT_EQ(tavik_kesh::to_yaml_string(Namespace{"a", "b"}), "org: \"a\"\nrepo: \"b\"\n");
  const std::string script =
      std::string("import yaml, sys\nfor d in yaml.safe_load_all(open(0, encoding='utf-8')):\n") + kPrintFields;
  EXPECT_EQ(run_python(script, documents), expected_fields(awkward_namespaces()));
}

TEST(NamespaceReadTest, AcceptsTheMappingWithExtraKeysAndTheSequenceForm) {
  const Namespace expected{"a", "b"};
  // Keys may come in any order, and an unknown key is skipped even when its value is not a string.
  EXPECT_EQ(ok(tavik_kesh::namespace_from_json(Json::parse(R"({"repo":"b","extra":[1],"org":"a"})"))), expected);
  // The sequence form has no names, so position decides: `org` first, then `repo`.
  EXPECT_EQ(ok(tavik_kesh::namespace_from_json(Json::parse(R"(["a","b"])"))), expected);
  EXPECT_EQ(ok(tavik_kesh::namespace_from_yaml_str("repo: b\nextra: {x: 1}\norg: a\n")), expected);
  EXPECT_EQ(ok(tavik_kesh::namespace_from_yaml_str("[a, b]")), expected);
  // A plain YAML scalar is taken as its text, so 42 becomes "42"; a JSON number is refused
  // instead. The parentheses keep the commas of the braces from splitting the macro's arguments.
  EXPECT_EQ(ok(tavik_kesh::namespace_from_yaml_str("org: 42\nrepo: 'b'")), (Namespace{"42", "b"}));
}

TEST(NamespaceReadTest, RefusesWrongShapesNamingTheExpectedType) {
  struct Case {
    const char* input;
    ReadErrorKind kind;
    const char* message;
  };
  // Each input is read both as JSON and as YAML (JSON is YAML too), except
  // where the form can only be written in one of them.
  const Case both_forms[] = {
      {R"({"org":"a"})", ReadErrorKind::MissingField, "missing field `repo`, expected struct Namespace"},
      {R"({})", ReadErrorKind::MissingField, "missing field `org`, expected struct Namespace"},
      {R"("a/b")", ReadErrorKind::InvalidType, "invalid type: string \"a/b\", expected struct Namespace"},
      {R"(["a"])", ReadErrorKind::InvalidLength, "invalid length 1, expected struct Namespace with 2 elements"},
      {R"(["a","b","c"])", ReadErrorKind::InvalidLength, "invalid length 3, expected fewer elements in array"},
      {R"({"org":"a","repo":["b"]})", ReadErrorKind::InvalidType,
       "invalid type: sequence, expected a string (field `repo` of struct Namespace)"},
  };
  // For `{}` both fields are absent and the message names `org`, the first in field order. A
  // sequence that is too short and one that is too long share a kind but differ in message.
  for (const Case& c : both_forms) {
    SCOPED_TRACE(c.input);
    const auto from_json = tavik_kesh::namespace_from_json(Json::parse(c.input));
    const auto from_yaml = tavik_kesh::namespace_from_yaml_str(c.input);
    for (const auto* result : {&from_json, &from_yaml}) {
      // ASSERT, because `error()` may only be called when no value is held.
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error().kind, c.kind);
      EXPECT_EQ(result->error().message, c.message);
    }
  }

  // JSON only: as YAML the 5 would be read as text.
  const auto json_number = tavik_kesh::namespace_from_json(Json::parse(R"({"org":5,"repo":"b"})"));
  ASSERT_FALSE(json_number.has_value());
  EXPECT_EQ(json_number.error().message,
            "invalid type: integer `5`, expected a string (field `org` of struct Namespace)");
  // Null is worded differently by the two readers, "null" here and "unit value" for YAML below, so
  // it cannot share the table.
  const auto json_null = tavik_kesh::namespace_from_json(Json(nullptr));
  ASSERT_FALSE(json_null.has_value());
  EXPECT_EQ(json_null.error().message, "invalid type: null, expected struct Namespace");

  // YAML only: a parsed JSON object holds a key once, so a repeated key is gone before the reader
  // sees it.
  const auto duplicate = tavik_kesh::namespace_from_yaml_str("org: a\nrepo: b\norg: c\n");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().kind, ReadErrorKind::DuplicateField);
  EXPECT_EQ(duplicate.error().message, "duplicate field `org` of struct Namespace");
  const auto yaml_null = tavik_kesh::namespace_from_yaml_str("~");
  ASSERT_FALSE(yaml_null.has_value());
  EXPECT_EQ(yaml_null.error().message, "invalid type: unit value, expected struct Namespace");
  const auto syntax = tavik_kesh::namespace_from_yaml_str("org: [a\n");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().kind, ReadErrorKind::Syntax);
}

// Texts the YAML parser would turn into something our own YAML form cannot
// give back, so reading and writing again would change the namespace.
TEST(NamespaceReadTest, RefusesYamlThatWouldNotSurviveBeingWrittenAgain) {
  struct Case {
    std::string_view input;
    const char* message;
  };
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the whole literal: the first input is 6 bytes long, while a C string
  // would end after `[a,`. The last input holds U+0080, a control character encoded in two bytes.
  const Case cases[] = {
      {"[a,\0N]"sv, "text holds a character YAML does not allow"},
      {"org: a\x01\nrepo: b"sv, "text holds a character YAML does not allow"},
      {"org: a\x7f\nrepo: b"sv, "text holds a character YAML does not allow"},
      {"org: \xc2\x80\nrepo: b"sv, "text holds a character YAML does not allow"},
  };
  for (const Case& c : cases) {
    const auto read = tavik_kesh::namespace_from_yaml_str(c.input);
    // The streamed part runs only when the assertion fails, which is when `read` holds a value, so
    // `*read` is valid there.
    ASSERT_FALSE(read.has_value()) << c.input << " read as " << fmt::format("{}", *read);
    EXPECT_EQ(read.error().message, c.message) << c.input;
  }
  // Escapes of characters that are text are kept, and survive the writer.
  const auto escaped = ok(tavik_kesh::namespace_from_yaml_str(R"([a, "\x01\u00e9\0"])"));
  // The three escapes become 01, c3 a9 and 00. The length 4 is given because a plain C string
  // would lose the final zero byte.
  EXPECT_EQ(escaped.repo, std::string("\x01\xc3\xa9\0", 4));
  EXPECT_EQ(ok(tavik_kesh::namespace_from_yaml_str(tavik_kesh::to_yaml_string(escaped))), escaped);
}

TEST(OptionalNamespaceTest, NullIsAbsentAndEverythingElseIsTheRecord) {
  const std::optional<Namespace> absent;
  const std::optional<Namespace> present = Namespace{"a", "b"};
  EXPECT_EQ(tavik_kesh::to_json(absent), Json(nullptr));
  EXPECT_EQ(tavik_kesh::to_json(present).dump(), R"({"org":"a","repo":"b"})");
  EXPECT_EQ(ok(tavik_kesh::optional_namespace_from_json(Json(nullptr))), absent);
  EXPECT_EQ(ok(tavik_kesh::optional_namespace_from_json(tavik_kesh::to_json(present))), present);
  // An empty document counts as null, just like the two spelled forms.
  for (const char* null_text : {"null", "~", ""}) {
    EXPECT_EQ(ok(tavik_kesh::optional_namespace_from_yaml_str(null_text)), absent) << null_text;
  }
  EXPECT_EQ(ok(tavik_kesh::optional_namespace_from_yaml_str(tavik_kesh::to_yaml_string(absent))), absent);
  EXPECT_EQ(ok(tavik_kesh::optional_namespace_from_yaml_str(tavik_kesh::to_yaml_string(present))), present);
  EXPECT_TRUE(tavik_kesh::to_yaml(absent).IsNull());
  // Anything but null has to be a complete record, so the message is the same as from the reader
  // of the required form.
  const auto wrong = tavik_kesh::optional_namespace_from_json(Json::parse(R"({"org":"a"})"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "missing field `repo`, expected struct Namespace");

  EXPECT_EQ(tavik_kesh::debug_text(absent), "None");
  EXPECT_EQ(tavik_kesh::debug_text(present), R"(Some(Namespace { org: "a", repo: "b" }))");
  EXPECT_EQ(fmt::format("{}", Namespace{"q\"\\", "n\n\x01"}), R"(Namespace { org: "q\"\\", repo: "n\n\u{1}" })");
}

TEST(NamespaceSchemaTest, DescribesTheMappingAndTheNullableForm) {
  const Json schema = tavik_kesh::namespace_schema();
  // The whole text is compared, so key order counts. Extra properties are not forbidden, in line
  // with the readers, which skip them.
  EXPECT_EQ(schema.dump(), R"({"title":"tavik_kesh::Namespace","type":"object","properties":{"org":{"type":"string"},)"
                           R"("repo":{"type":"string"}},"required":["org","repo"]})");

  // An independent validator decides which instances each schema admits.
  const Json bundle = {
      {"schema", schema},
      {"optional_schema", tavik_kesh::optional_namespace_schema()},
      {"instances",
       {tavik_kesh::to_json(Namespace{"a", "b"}), Json::parse(R"({"org":"a"})"), Json::parse(R"({"org":"a","repo":1})"),
        nullptr, "a/b"}},
  };
  // `check_schema` raises on an invalid schema, which fails the script and so the test.
  const std::string script =
      "import json, sys, jsonschema\n"
      "b = json.load(sys.stdin)\n"
      "for name in ('schema', 'optional_schema'):\n"
      "  jsonschema.Draft7Validator.check_schema(b[name])\n"
      "  v = jsonschema.Draft7Validator(b[name])\n"
      "  print(name, ''.join('1' if v.is_valid(i) else '0' for i in b['instances']))\n";
  // One digit per instance, in order: the full record, `repo` missing, `repo` a number, null, a
  // bare string. Only the fourth digit differs, since null is admitted by the optional schema
  // alone.
  EXPECT_EQ(run_python(script, bundle.dump()), "schema 10000\noptional_schema 10010\n");
}

}  // namespace
