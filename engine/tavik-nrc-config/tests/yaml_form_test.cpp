// The configuration read from YAML documents: null records, tags and quoting,
// merge keys, repeated keys, choices in both forms, and the document limits,
// with messages that say where the fault is.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "tavik_feature_toggles/yaml_tree.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"
#include "test_configs.hpp"

namespace tavik_nrc_config {
namespace {

// The `custom` preset as a block document, one settings key a line, with the
// value at `pointer` (inside the settings) replaced by the YAML text
// `fragment`: a whole line's value for a key of the settings themselves, a
// flow fragment deeper down.
std::string custom_yaml_with(std::string_view pointer, std::string_view fragment) {
  // The fragment cannot go into the JSON itself, where `~` or `!!str null` would turn into quoted
  // strings. A marker string takes its place and is swapped for the raw text after the dump. An
  // empty pointer leaves the preset as it is, and a key the settings lack, such as `/extra`, is
  // added as a line of its own.
  const Json settings = pointer.empty() ? to_json(nrc_config_test::custom_preset())["custom"]
                                        : nrc_config_test::custom_json_with(pointer, "@@")["custom"];
  std::string text = "custom:\n";
  for (const auto& [key, value] : settings.items()) {
    // Spaced like hand-written flow YAML.
    std::string line;
    for (const char c : value.dump()) {
      line += c;
      if (c == ':' || c == ',') line += ' ';
    }
    // The marker is searched for with its quotes, four characters in all, so that the quotes go
    // too and the fragment stands unquoted.
    if (const auto marker = line.find("\"@@\""); marker != std::string::npos) line.replace(marker, 4, fragment);
    text += "  " + key + ": " + line + "\n";
  }
  return text;
}

// The preset as a block document.
std::string custom_yaml() { return custom_yaml_with("", ""); }

// Reads in two stages, text to tree and tree to configuration. A failure in the first is wrapped
// in the same error type, so the tests can check messages without knowing which stage refused.
std::expected<NrcConfig, NrcConfigError> read_yaml(std::string_view text) {
  const auto document = tavik_feature_toggles::parse_yaml_document(text);
  if (!document) return std::unexpected(NrcConfigError{document.error()});
  return nrc_config_from_yaml(*document);
}

struct YamlCase {
  const char* name;
  std::string text;
  // Empty: the text reads; otherwise a part of the message.
  const char* error;
};

// A case passes when its text reads and no error is expected, or when the message contains the
// expected part. A text that reads although an error was expected is reported on its own, since
// `error()` may not be called on a value.
void expect_cases(std::span<const YamlCase> cases) {
  for (const YamlCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_yaml(c.text);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error().message;
    } else if (read) {
      ADD_FAILURE() << c.name << " read";
    } else {
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.name << ": " << read.error().message;
    }
  }
}

TEST(NrcConfigYaml, TheNullTestOfARecord) {
  // These two messages tell how a value was taken. Null counts as a record with no fields, so the
  // complaint is about the first required one; anything else that is not a mapping is refused as
  // such.
  const char* kMissing = "missing field `num-training-bins`";
  const char* kMapping = "expected a mapping start";
  // Quotes, block scalars, `!!str` and the lone `!` make the word a string, while an application
  // tag leaves it null and `!!null` makes even `foo` null. Case does not matter: `nUlL` counts,
  // although YAML's core schema lists only `null`, `Null` and `NULL`. The block fragments indent
  // by four spaces to sit below their key, which is indented by two.
  const YamlCase cases[] = {
      {"tilde", custom_yaml_with("/training-bins", "~"), kMissing},
      {"null", custom_yaml_with("/training-bins", "null"), kMissing},
      {"NULL", custom_yaml_with("/training-bins", "NULL"), kMissing},
      {"nUlL", custom_yaml_with("/training-bins", "nUlL"), kMissing},
      {"empty", custom_yaml_with("/training-bins", ""), kMissing},
      {"tagged null", custom_yaml_with("/training-bins", "!!null foo"), kMissing},
      {"single-quoted", custom_yaml_with("/training-bins", "'null'"), kMapping},
      {"double-quoted", custom_yaml_with("/training-bins", "\"null\""), kMapping},
      {"a literal block", custom_yaml_with("/training-bins", "|\n    null"), kMapping},
      {"a folded block", custom_yaml_with("/training-bins", ">\n    null"), kMapping},
      {"tagged a string", custom_yaml_with("/training-bins", "!!str null"), kMapping},
      {"the non-specific tag", custom_yaml_with("/training-bins", "! null"), kMapping},
      {"an application tag", custom_yaml_with("/training-bins", "!bins null"), kMissing},
      {"an empty sequence", custom_yaml_with("/training-bins", "[]"), kMapping},
      {"a sequence", custom_yaml_with("/training-bins", "[2, 8192]"), kMapping},
      {"a flow mapping", custom_yaml_with("/training-bins", "{num-training-bins: 2, training-bins-size: 8}"), ""},
      {"a block mapping", custom_yaml_with("/training-bins", "\n    num-training-bins: 2\n    training-bins-size: 8"),
       ""},
      {"settings as null", "custom: ~\n", "missing field `positional-encoding`"},
  };
  expect_cases(cases);
}

TEST(NrcConfigYaml, RecordKeys) {
  // Unknown keys are skipped with whatever they hold, but a repeated key is refused even when it
  // is unknown or both values agree. Where several fields are absent, the first in the record's
  // order is named: `beta1` before `epsilon`. Numbers are not converted from strings, nor `2.0` to
  // an integer, and `yes` is not a boolean.
  const YamlCase cases[] = {
      {"adam as null", custom_yaml_with("/network-optimizer", "{adam: ~}"), "missing field `learning-rate`"},
      {"adam without beta2",
       custom_yaml_with("/network-optimizer",
                        "{adam: {learning-rate: 1, beta1: 0.9, epsilon: 1, "
                        "weight-decay: 0, gradient-scaling-factor: 1, "
                        "gradient-clipping-magnitude: 0}}"),
       "missing field `beta2`"},
      {"adam without beta1 and epsilon",
       custom_yaml_with("/network-optimizer",
                        "{adam: {learning-rate: 1, beta2: 0.9, weight-decay: 0, "
                        "gradient-scaling-factor: 1, gradient-clipping-magnitude: 0}}"),
       "missing field `beta1`"},
      {"an unknown nested key", custom_yaml_with("/extra", "{a: [1, {b: c}], d: !!binary aGk=}"), ""},
      {"a repeated key",
       custom_yaml_with("/mlp",
                        "{hidden-layers: 4, hidden-layers: 4, hidden-features: 32, "
                        "hidden-activation: ReLU, output-activation: no-op}"),
       "duplicate key `hidden-layers`"},
      {"a repeated unknown key",
       custom_yaml_with("/mlp",
                        "{x: 1, x: 1, hidden-layers: 4, hidden-features: 32, "
                        "hidden-activation: ReLU, output-activation: no-op}"),
       "duplicate key `x`"},
      {"a repeated settings key", custom_yaml() + "  loss: mse\n", "duplicate key `loss`"},
      {"n-levels as a float", custom_yaml_with("/positional-encoding/latent-grid/n-levels", "2.0"),
       "invalid type: floating point `2.0`, expected u32"},
      {"a quoted number", custom_yaml_with("/network-ema-decay", "'0.5'"),
       "invalid type: string \"0.5\", expected f32"},
      {"a boolean for the flag", custom_yaml_with("/network-optimizer/adam/decoupled-weight-decay", "False"), ""},
      {"a word for the flag", custom_yaml_with("/network-optimizer/adam/decoupled-weight-decay", "yes"),
       "expected a boolean"},
  };
  expect_cases(cases);
}

// The activation choices' keys, with merge keys and repeated keys.
TEST(NrcConfigYaml, ActivationKeysAndMergeKeys) {
  struct Case {
    const char* activation;
    const char* error;  // empty: reads with `alpha` 0.5 (or `approximate` 1)
  };
  // A record's own key wins over a merged one, whichever comes first, and in a list of merged
  // mappings the earlier one wins, so those rows must give 0.5 and not 0.2. A quoted `<<` is an
  // ordinary key, a null merge adds nothing, and merging a number is an error. 4294967296 is two
  // to the power of 32, one more than an unsigned 32-bit integer can hold.
  const Case cases[] = {
      {"{Celu: {alpha: 0.5}}", ""},
      {"{Celu: {alpha: 0.5, gamma: [1, 2]}}", ""},
      {"{Elu: {Alpha: 0.5}}", "missing field `alpha`"},
      {"{Elu: {alpha: 0.5, alpha: 0.7}}", "duplicate key `alpha`"},
      {"{LeakyReLU: {<<: {alpha: 0.5}}}", ""},
      {"{LeakyReLU: {<<: {alpha: 0.2}, alpha: 0.5}}", ""},
      {"{LeakyReLU: {alpha: 0.5, <<: {alpha: 0.2}}}", ""},
      {"{LeakyReLU: {<<: [{beta: 1}, {alpha: 0.5}, {alpha: 0.2}]}}", ""},
      {"{LeakyReLU: {!!merge <<: {alpha: 0.5}}}", ""},
      {"{Celu: {\"<<\": {alpha: 0.2}}}", "missing field `alpha`"},
      {"{Celu: {<<: 3, alpha: 0.5}}", "merge key"},
      {"{Celu: {<<: [3], alpha: 0.5}}", "merge key"},
      {"{Celu: {<<: ~, alpha: 0.5}}", ""},
      {"{HardSigmoid: {}}", "missing field `alpha`"},
      {"{HardSigmoid: {beta: 0.5}}", "missing field `alpha`"},
      {"{HardSigmoid: {alpha: 0.2}}", "missing field `beta`"},
      {"{HardSigmoid: {beta: 0.5, alpha: 0.5}}", ""},
      {"{Gelu: {approximate: -1}}", "invalid value: integer `-1`, expected u32"},
      {"{Gelu: {approximate: 4294967296}}", "invalid value: integer `4294967296`, expected u32"},
      {"{Gelu: {approximate: true}}", "invalid type: boolean `true`, expected u32"},
      {"{Gelu: {approximate: 1.5}}", "expected u32"},
      {"{Gelu: {approximate: 1}}", ""},
      {"LeakyReLU", "invalid type: unit variant, expected struct variant"},
      {"'ReLU'", ""},
      {"relu", "unknown variant `relu`"},
      {"leaky-relu", "unknown variant `leaky-relu`"},
      {"Acos", "unknown variant `Acos`"},
      {"{ReLU: ~}", ""},
      {"{ReLU: 3}", "expected unit variant"},
      {"{LeakyReLU: {alpha: 0.5}, Elu: {alpha: 1}}", "another entry `Elu`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.activation);
    const auto read = read_yaml(custom_yaml_with("/mlp/hidden-activation", c.activation));
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(read) << read.error().message;
      // The document starts with `custom:`, so the choice holds `NrcSettings` and `std::get` does
      // not throw.
      const UnaryOp& op = std::get<NrcSettings>(read->choice).mlp.hidden_activation;
      // `Gelu` is checked by its own parameter and `ReLU` has none to check. The other accepted
      // rows all end with an `alpha` of 0.5, which exposes a merge that let the wrong value win.
      if (op.kind == tavik_nn::UnaryKind::Gelu) {
        EXPECT_EQ(op.approximate, 1u);
      } else if (op.kind != tavik_nn::UnaryKind::ReLU) {
        EXPECT_EQ(op.alpha, 0.5f);
      }
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
    }
  }
}

TEST(NrcConfigYaml, ChoicesInBothForms) {
  const char* kGrid = "/positional-encoding/latent-grid/grid-type";
  // A choice without fields reads as a bare name or as a mapping to null, while one with fields
  // needs the mapping. Names are matched with their exact case and punctuation, so `Dense` and
  // `One-Blob` are unknown. A mapping holds one entry; a second is an error even if its name is
  // unknown. Extra keys inside a choice's fields are still skipped, as in the row with `mode: 3`.
  const YamlCase cases[] = {
      {"dense", custom_yaml_with(kGrid, "dense"), ""},
      {"dense mapped to null", custom_yaml_with(kGrid, "{dense: ~}"), ""},
      {"dense mapped to 3", custom_yaml_with(kGrid, "{dense: 3}"), "expected unit variant"},
      {"hash", custom_yaml_with(kGrid, "{hash: {log2-hashmap-size: 19}}"), ""},
      {"hash bare", custom_yaml_with(kGrid, "hash"), "expected struct variant"},
      {"Dense", custom_yaml_with(kGrid, "Dense"), "unknown variant `Dense`, expected `dense` or `hash`"},
      {"HASH", custom_yaml_with(kGrid, "{HASH: {log2-hashmap-size: 19}}"), "unknown variant `HASH`"},
      {"a latent grid as null", custom_yaml_with("/positional-encoding", "{latent-grid: ~}"), "missing field `dims`"},
      {"a triangle wave",
       custom_yaml_with("/positional-encoding", "{triangle-wave: {output-features: 12, num-inputs: 3}}"), ""},
      {"an encoding with two entries",
       custom_yaml_with("/positional-encoding", "{triangle-wave: {output-features: 12, num-inputs: 3}, x: 1}"),
       "another entry `x`"},
      {"the output activation", custom_yaml_with("/mlp/output-activation", "NoOp"),
       "unknown variant `NoOp`, expected `no-op` or `exponential`"},
      {"OneBlob", custom_yaml_with("/auxiliary-encoding", "OneBlob"), ""},
      {"One-Blob", custom_yaml_with("/auxiliary-encoding", "One-Blob"),
       "unknown variant `One-Blob`, expected one of `OneBlob`, `RawInput`, `CartesianInput`"},
      {"sgd",
       custom_yaml_with("/encoder-optimizer",
                        "{sgd: {learning-rate: 1, momentum: 0, dampening: 0, "
                        "weight-decay: 0, gradient-scaling-factor: 1}}"),
       ""},
      {"Adam", custom_yaml_with("/encoder-optimizer", "{Adam: ~}"), "unknown variant `Adam`, expected `adam` or `sgd`"},
      {"a sequence as a choice", custom_yaml_with("/loss", "[rmse]"), "expected string or map"},
      {"high", "high: {execution-mode: cooperative-vectors}", ""},
      {"high bare", "high", "expected struct variant"},
      {"custom bare", "custom", "expected newtype variant"},
      {"Custom", "Custom: {}", "unknown variant `Custom`, expected `high` or `custom`"},
      {"high and custom", "high: {execution-mode: scalar}\ncustom: {}", "another entry `custom`"},
      {"high with an extra key", "high: {execution-mode: scalar, mode: 3}", ""},
      {"an empty document", "", "invalid type: null, expected string or map"},
  };
  expect_cases(cases);
}

TEST(NrcConfigYaml, ReadsTheTextTheBenchmarkSettingsWrite) {
  for (const char* mode : {"scalar", "cooperative-vectors", "cooperative-matrix"}) {
    const auto read = read_yaml(std::string("{high: {execution-mode: ") + mode + "}}");
    ASSERT_TRUE(read) << read.error().message;
    // Writing the value back must give the compact JSON form exactly, so this checks the reader
    // and the names `to_json` uses for the three modes.
    EXPECT_EQ(to_json(*read).dump(), std::string(R"({"high":{"execution-mode":")") + mode + "\"}}");
  }
}

TEST(NrcConfigYaml, FlowAndBlockFormsReadAlike) {
  const std::string block = custom_yaml();
  // The JSON dump is used as the flow form: it is one line, with quoted keys and no space after
  // the colons.
  const std::string flow = to_json(nrc_config_test::custom_preset()).dump();
  const auto from_block = read_yaml(block);
  const auto from_flow = read_yaml(flow);
  ASSERT_TRUE(from_block) << from_block.error().message;
  ASSERT_TRUE(from_flow) << from_flow.error().message;
  EXPECT_TRUE(equal(*from_block, *from_flow));
  // Needed besides the comparison above, which would also pass if both forms lost the same
  // setting.
  EXPECT_TRUE(equal(*from_block, nrc_config_test::custom_preset()));
}

// Anchors in a key the settings do not know, merged into the records.
TEST(NrcConfigYaml, AnchorsAndAliasesFeedMergeKeys) {
  // `beta1` is given beside the merge and must override the 0.9 that comes with the anchor.
  std::string text = custom_yaml_with("/encoder-optimizer", "{adam: {<<: *adam, beta1: 0.5}}");
  // Inserted right after the `custom:` line, because YAML requires an anchor to come before the
  // aliases that use it.
  text.insert(text.find('\n') + 1,
              "  defaults: &adam {learning-rate: 0.5, beta1: 0.9, beta2: 0.99, epsilon: 0.001,\n"
              "    weight-decay: 0, gradient-scaling-factor: 1, gradient-clipping-magnitude: 0}\n");
  const auto read = read_yaml(text);
  ASSERT_TRUE(read) << read.error().message;
  const auto& adam = std::get<AdamOptimizerConfig>(std::get<NrcSettings>(read->choice).encoder_optimizer);
  EXPECT_EQ(adam.learning_rate, 0.5f);
  EXPECT_EQ(adam.beta1, 0.5f);
  EXPECT_EQ(adam.beta2, 0.99f);
  // Neither the anchor nor the record sets this flag, so it shows the default for an absent key.
  EXPECT_TRUE(adam.decoupled_weight_decay);
}

TEST(NrcConfigYaml, MessagesSayWhereTheFaultIs) {
  // The third line, "  auxiliary-encoding: OneBlobs": the value starts in column 23.
  const auto read = read_yaml(custom_yaml_with("/auxiliary-encoding", "OneBlobs"));
  ASSERT_FALSE(read);
  // The column follows from the line: two spaces, the 18 characters of the key, a colon and a
  // space make 22, so the value starts at 23.
  EXPECT_EQ(read.error().message,
            "unknown variant `OneBlobs`, expected one of `OneBlob`, `RawInput`, `CartesianInput` at line 3 column 23");
  // An unknown name in the mapping form is reported at its key, before the value is looked at.
  const auto unknown = read_yaml("\n\n   medium: {execution-mode: [3]}");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown variant `medium`, expected `high` or `custom` at line 3 column 4");
  // A value's error names the value, however deep.
  const auto deep = read_yaml("custom:\n  mlp:\n    hidden-layers: -4\n");
  ASSERT_FALSE(deep);
  // Four spaces, 13 characters of key, a colon and a space put the value at column 20. The
  // settings also lack `positional-encoding`, but the bad value is met first and is what gets
  // reported.
  EXPECT_EQ(deep.error().message, "invalid value: integer `-4`, expected u32 at line 3 column 20");
}

TEST(NrcConfigYaml, DocumentLimits) {
  // The oversized parts of this test sit under keys the settings do not know, so the limits hold
  // for the whole document and not just for what the configuration uses.
  std::string deep = custom_yaml() + "  deep: ";
  for (int i = 0; i < 65; ++i) deep += "[";
  for (int i = 0; i < 65; ++i) deep += "]";
  // An alias bomb: each level holds ten aliases of the one before.
  std::string bomb = custom_yaml() + "  bomb:\n    - &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Level 0 holds 10 scalars and every further level ten times as many, so `a5` would expand to a
  // million from a few short lines.
  for (int level = 1; level < 6; ++level) {
    bomb += fmt::format("    - &a{} [", level);
    for (int i = 0; i < 10; ++i) bomb += fmt::format("{}*a{}", i == 0 ? "" : ", ", level - 1);
    bomb += "]\n";
  }
  // Anchors nested inside each other keep one copy of what each holds.
  std::string nested = custom_yaml() + "  nested: ";
  // Sixty anchored sequences, one inside the other, around 2000 scalars. The text itself has
  // little more than 2000 nodes, but a copy for each anchor makes 60 times 2000, or 120000, which
  // is over the limit without a single alias.
  for (int i = 0; i < 60; ++i) nested += fmt::format("&n{} [", i);
  for (int i = 0; i < 2000; ++i) nested += i == 0 ? "x" : ", x";
  for (int i = 0; i < 60; ++i) nested += "]";
  const YamlCase cases[] = {
      {"nesting 65 deep", deep, "nesting deeper than 64 levels"},
      {"an alias bomb", bomb, "more than 100000 nodes"},
      {"nested anchors", nested, "more than 100000 nodes"},
      {"two documents", "high: {execution-mode: scalar}\n---\nhigh: {execution-mode: scalar}\n",
       "more than one document"},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace tavik_nrc_config
