// The overrides file: its TOML form as python3's tomllib reads it, the text
// read back to equal records, the refusals of damaged or oversized text with
// the key they name, and where `save_toml` writes, under a temporary per-user
// data directory.
#include "tavik_material_overrides/material_overrides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace tavik_material_overrides {
namespace {

namespace api = tavik_material_api;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

// Every field of both records set, with values that need no rounding in text.
MaterialOverride full_override() {
  MaterialOverride o;
  // The quotes in the name make the writer escape them; Python's JSON shows them again as
  // `\"knob\"`.
  o.name = "Brass \"knob\"";
  o.neural_material = "leather";
  o.layer_count = 2;
  o.radiance = std::array{1.5f, 0.25f, 0.0f};
  // The nearest float32 to 0.1 is 0.10000000149011612 when widened to double, which is the number
  // the Python test expects.
  o.custom_grayscale = 0.1f;
  o.custom_grayscale_value_or_texture = api::ValueOrTexture::Texture;
  LayerOverride base;
  // Layer types are kept as numeric codes and written as names: code 1 appears in the text as
  // `GgxSpecularReflection`.
  base.layer_type = 1;
  base.ior = 1.45f;
  base.base_color = std::array{0.9f, 0.5f, 0.125f};
  base.alpha = 0.75f;
  base.is_conductor = true;
  base.conductor_type = api::ConductorType::CuZn;
  base.roughness_factor = 0.3f;
  base.thickness = 2.0f;
  base.diffusion_profile_type = api::DiffusionProfileType::BlueAlienSkin;
  base.base_color_value_or_texture = api::ValueOrTexture::Value;
  base.metal_roughness_value_or_texture = api::ValueOrTexture::Texture;
  // One field is set here and the rest are left unset, so the expected JSON for this layer is just
  // `{"conductor_type": "Cu"}`. That shows unset fields leave no key behind.
  LayerOverride coat;
  coat.conductor_type = api::ConductorType::Cu;
  o.layer = {base, coat};
  // Zero is a real code, written as `Water`, so a writer that took 0 for "not set" would lose this
  // key.
  o.procedural_material_type = 0;
  return o;
}

MaterialOverride named(std::string name) {
  MaterialOverride o;
  o.name = std::move(name);
  return o;
}

// tomllib's reading of `text` as JSON, with floats printed through float32 so
// they compare with what we stored.
std::string python_reading(const std::string& text) {
  // The text goes in through standard input, so it needs no shell or Python quoting. Packing each
  // float into four bytes and back drops the digits beyond float32, and `sort_keys` makes the
  // result independent of the order in which keys were written. `print` ends the output with the
  // newline that the expected strings carry.
  const auto read = run_process({tavik_foundation::testing::kPython3, "-c",
                                 "import sys, json, tomllib, struct\n"
                                 "def f32(v):\n"
                                 "  if isinstance(v, float): return struct.unpack('f', struct.pack('f', v))[0]\n"
                                 "  if isinstance(v, dict): return {k: f32(x) for k, x in v.items()}\n"
                                 "  if isinstance(v, list): return [f32(x) for x in v]\n"
                                 "  return v\n"
                                 "print(json.dumps(f32(tomllib.loads(sys.stdin.read())), sort_keys=True))\n"},
                                {.standard_input = text});
  // `ASSERT_TRUE` cannot be used in a function that returns a value, so a failed run is recorded
  // here and the caller still gets whatever was printed.
  EXPECT_TRUE(read.succeeded()) << read.start_error << read.standard_error;
  return read.standard_output;
}

TEST(MaterialOverridesToml, PythonReadsTheLayoutAsWritten) {
  // The second record has just a name, which checks that nothing from the full record before it,
  // layers included, spills into the next table.
  const MaterialOverridesAsset asset{{full_override(), named("plain")}};
  const auto text = to_toml(asset);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(python_reading(*text),
            "{\"material_override\": [{\"custom_grayscale\": 0.10000000149011612, "
            "\"custom_grayscale_value_or_texture\": \"Texture\", \"layer\": [{\"alpha\": 0.75, "
            "\"base_color\": [0.8999999761581421, 0.5, 0.125], \"base_color_value_or_texture\": \"Value\", "
            "\"conductor_type\": \"CuZn\", \"diffusion_profile_type\": \"BlueAlienSkin\", \"ior\": "
            "1.4500000476837158, \"is_conductor\": true, \"layer_type\": \"GgxSpecularReflection\", "
            "\"metal_roughness_value_or_texture\": \"Texture\", \"roughness_factor\": 0.30000001192092896, "
            "\"thickness\": 2.0}, {\"conductor_type\": \"Cu\"}], \"layer_count\": 2, \"name\": \"Brass \\\"knob\\\"\", "
            "\"neural_material\": \"leather\", \"procedural_material_type\": \"Water\", \"radiance\": [1.5, 0.25, "
            "0.0]}, {\"name\": \"plain\"}]}\n");
  // f32 values are written from their decimal form, which a person editing the file recognises.
  EXPECT_NE(text->find("0.29999999999999999"), std::string::npos) << *text;
}

TEST(MaterialOverridesToml, TextReadsBackAsTheSameRecords) {
  MaterialOverride tiny = named("tiny");
  // These sit near the edges of float32: 1e-38 is below the smallest normal value (about
  // 1.18e-38), 3.4e38 is just under the largest, and 0.1 has no exact binary form. Too few digits
  // in the text, or a range check that is too tight, would show up here.
  tiny.radiance = std::array{1e-38f, 3.4e38f, 0.1f};
  // Layer 0 stays entirely unset and must still be written as an empty table. If it were skipped,
  // the thickness of layer 1 would come back on layer 0.
  tiny.layer.resize(2);
  tiny.layer[1].thickness = 7.0f;
  // The cases are no records, one bare record, and a mixed list whose last name is empty. An empty
  // name is valid and differs from a missing one, which the reader refuses.
  for (const MaterialOverridesAsset& asset : {MaterialOverridesAsset{}, MaterialOverridesAsset{{named("only a name")}},
                                              MaterialOverridesAsset{{full_override(), tiny, named("")}}}) {
    const auto text = to_toml(asset);
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto read = from_toml(*text);
    ASSERT_TRUE(read.has_value()) << read.error() << "\n" << *text;
    EXPECT_EQ(*read, asset) << *text;
  }
  EXPECT_EQ(to_toml({}).value(), "") << "an empty list is an empty document";
  EXPECT_EQ(python_reading(to_toml({{named("n")}}).value()), "{\"material_override\": [{\"name\": \"n\"}]}\n");
}

TEST(MaterialOverridesToml, LayersPastTheFourthAreIgnored) {
  std::string text = "[[material_override]]\nname = 'six'\n";
  // Each layer's thickness equals its index, 0.0 to 5.0, so the values tell which layers were
  // kept.
  for (int i = 0; i < 6; ++i) text += "[[material_override.layer]]\nthickness = " + std::to_string(i) + ".0\n";
  const auto read = from_toml(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->material_override[0].layer.size(), kMaxLayers);
  // Finding 3.0 at index 3 means the first four layers were kept in order; keeping the last four
  // would give 5.0 here.
  EXPECT_EQ(read->material_override[0].layer[3].thickness, 3.0f);
}

TEST(MaterialOverridesToml, DamagedTextIsRefusedNamingWhatIsWrong) {
  struct Case {
    std::string text;
    // A prefix of the expected message, because for text that is not TOML the parser's own wording
    // follows it.
    std::string error;
  };
  // Ends inside the first record with its name already set, so a key appended to it belongs to
  // material `m` and the error can say so.
  const std::string head = "[[material_override]]\nname = 'm'\n";
  // Messages narrow from the file to the material, then to the layer counted from 0. Where the
  // name itself is missing, of the wrong type or too long, no material is named. Several cases sit
  // just past a limit: 4294967296 is 2^32, one more than a 32-bit count holds, and 1e39 is finite
  // as a double but overflows float32. Variant names are case-sensitive, so `value` is refused
  // although `Value` exists.
  const std::vector<Case> cases{
      {"[[material_override]\n", "the material overrides are not TOML: "},
      {"colour = 1\n", "invalid material overrides: unknown key `colour`"},
      {"material_override = 3\n", "invalid material overrides: `material_override` must be an array of tables"},
      {"[[material_override]]\nlayer_count = 1\n", "invalid material overrides: an override has no `name`"},
      {"[[material_override]]\nname = 7\n", "invalid material overrides: `name` must be a string, not an integer"},
      {head + "shine = true\n", "invalid material overrides: material `m`: unknown key `shine`"},
      {head + "layer_count = -1\n",
       "invalid material overrides: material `m`: `layer_count` must be an integer from 0 to 4294967295"},
      {head + "layer_count = 4294967296\n",
       "invalid material overrides: material `m`: `layer_count` must be an integer from 0 to 4294967295"},
      {head + "layer_count = 1.0\n",
       "invalid material overrides: material `m`: `layer_count` must be an integer, not a float"},
      {head + "radiance = [1.0, 2.0]\n",
       "invalid material overrides: material `m`: `radiance` must hold three numbers, not 2"},
      {head + "radiance = [1.0, 'a', 2.0]\n",
       "invalid material overrides: material `m`: `radiance` must be a number, not a string"},
      {head + "radiance = [1.0, nan, 2.0]\n",
       "invalid material overrides: material `m`: `radiance` must be a finite 32-bit float"},
      {head + "custom_grayscale = 1e39\n",
       "invalid material overrides: material `m`: `custom_grayscale` must be a finite 32-bit float"},
      {head + "custom_grayscale_value_or_texture = 'value'\n",
       "invalid material overrides: material `m`: `custom_grayscale_value_or_texture` has no variant \"value\""},
      {head + "procedural_material_type = 'Lava'\n",
       "invalid material overrides: material `m`: `procedural_material_type` has no variant \"Lava\""},
      {head + "layer = 1\n", "invalid material overrides: material `m`: `layer` must be an array of tables"},
      {head + "[[material_override.layer]]\nconductor_type = 'Cx'\n",
       "invalid material overrides: material `m`: layer 0: `conductor_type` has no variant \"Cx\""},
      {head + "[[material_override.layer]]\n[[material_override.layer]]\nis_conductor = 1\n",
       "invalid material overrides: material `m`: layer 1: `is_conductor` must be a boolean, not an integer"},
      {head + "[[material_override.layer]]\nlayer_type = 'Glass'\n",
       "invalid material overrides: material `m`: layer 0: `layer_type` has no variant \"Glass\""},
      {head + "[[material_override.layer]]\nopacity = 1.0\n",
       "invalid material overrides: material `m`: layer 0: unknown key `opacity`"},
      {"[[material_override]]\nname = '" + std::string(kMaxNameBytes + 1, 'x') + "'\n",
       "invalid material overrides: `name` is longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    const auto read = from_toml(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error() << "\nfor\n" << c.text;
  }
}

TEST(MaterialOverridesToml, TheTotalsAreBounded) {
  // Spaces alone are a valid empty TOML document, so nothing but the size can cause this refusal.
  const std::string oversized(kMaxFileBytes + 1, ' ');
  EXPECT_EQ(from_toml(oversized).error(), "the material overrides are 4194305 bytes, more than the 4194304 allowed");
  std::string many;
  // The `<=` gives 65537 records, one more than allowed.
  for (std::size_t i = 0; i <= kMaxOverrides; ++i) many += "[[material_override]]\nname='a'\n";
  // At 31 bytes a record the text is 2031647 bytes, under the file limit, so the error below must
  // come from the record count and not from the size.
  ASSERT_LE(many.size(), kMaxFileBytes);
  EXPECT_EQ(from_toml(many).error(), "invalid material overrides: more than 65536 overrides");
}

TEST(MaterialOverridesToml, RecordsWithoutATextFormAreNotWritten) {
  MaterialOverride infinite = named("lamp");
  infinite.radiance = std::array{1.0f, INFINITY, 0.0f};
  EXPECT_EQ(to_toml({{infinite}}).error(), "material `lamp`: radiance is not a finite number");
  MaterialOverride bad_code = named("odd");
  bad_code.layer.resize(1);
  // The field can hold a number that has no name, and since the text form stores names, such a
  // record is refused instead of written.
  bad_code.layer[0].layer_type = 9;
  EXPECT_EQ(to_toml({{bad_code}}).error(), "material `odd`: layer_type has no name for code 9");
  // The byte 0xFF never occurs in UTF-8. This message does not quote the name, unlike the two
  // above.
  EXPECT_EQ(to_toml({{named("\xff")}}).error(), "a material name is not UTF-8");
}

// A per-user data directory of the test's own.
class MaterialOverridesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("XDG_DATA_HOME");
    // The value is copied because `setenv` may invalidate the pointer from `getenv`. An unset
    // variable is kept apart from one set to an empty string, so `TearDown` can restore either
    // state.
    saved_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    // Starts each test with an empty capture, since the tests below count messages or compare the
    // whole list.
    tavik_foundation::testing::capture_logs().clear();
  }
  // The environment belongs to the whole process, so a value left behind would point later tests
  // at a directory that is gone.
  void TearDown() override { saved_ ? ::setenv("XDG_DATA_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }
  // Spelled out here instead of taken from `overrides_path`, so the tests check that function
  // against an independent value.
  std::filesystem::path folder() const { return home_ / "Vandrel" / "Tavik" / "models" / "material_overrides"; }
  static std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      // Records logged under other targets are skipped, so they cannot disturb the counts or the
      // last message.
      if (record.target == kLogTarget) out.push_back(record.message);
    }
    return out;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // GoogleTest builds a new fixture object for each test, so files saved by one test are not seen
  // by another.
  TempDir home_{"tavik-material-overrides"};
  std::optional<std::string> saved_;
};

TEST_F(MaterialOverridesFile, SavingWritesOneFileInTheOverridesFolderAndReplacesIt) {
  EXPECT_EQ(overrides_path("overrides"), folder() / "overrides.toml");
  MaterialOverridesAsset::save_toml("overrides", {{named("first")}});
  // Saving under the same name replaces the earlier list instead of adding to it: `first` is gone
  // from the file afterwards.
  MaterialOverridesAsset::save_toml("overrides", {{full_override()}});
  EXPECT_EQ(read(folder() / "overrides.toml"), to_toml({{full_override()}}).value());
  EXPECT_EQ(load_toml("overrides").value(), MaterialOverridesAsset{{full_override()}});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()), 1)
      << "no partial file is left";
  EXPECT_EQ(messages().back(), "Material overrides saved to file: " + (folder() / "overrides.toml").string() + ".");
  // A file that does not exist loads as an empty list, not as an error.
  EXPECT_EQ(load_toml("never saved").value(), MaterialOverridesAsset{});
}

TEST_F(MaterialOverridesFile, ANameStaysOneFileInsideTheFolder) {
  // These names hold separators, a parent step or a leading slash. Joined to the folder unchanged,
  // `/abs` would replace the folder altogether, as `std::filesystem::path` does with an absolute
  // right-hand side.
  for (const std::string name : {"../../escape", "a/b", "..", "/abs"}) {
    const std::filesystem::path path = overrides_path(name);
    EXPECT_EQ(path.parent_path(), folder()) << name;
    MaterialOverridesAsset::save_toml(name, {{named(name)}});
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
    // Saving and loading must turn the name into the same path, while the record's own name comes
    // back unaltered.
    EXPECT_EQ(load_toml(name).value(), MaterialOverridesAsset{{named(name)}});
  }
  EXPECT_FALSE(std::filesystem::exists(home_ / "escape.toml"));
  // Two steps up from `models/material_overrides`, which is where `../../escape` would land if it
  // were used as it stands.
  EXPECT_FALSE(std::filesystem::exists(home_ / "Vandrel" / "Tavik" / "escape.toml"));
}

TEST_F(MaterialOverridesFile, FailuresAreLoggedAndNothingIsWritten) {
  MaterialOverride infinite = named("lamp");
  infinite.radiance = std::array{NAN, 0.0f, 0.0f};
  MaterialOverridesAsset::save_toml("bad", {{infinite}});
  // Comparing the whole list shows that a failed conversion to text is logged once and no save
  // message follows.
  EXPECT_EQ(messages(), std::vector<std::string>{"failed to serialize override data into TOML format: material "
                                                 "`lamp`: radiance is not a finite number"});
  EXPECT_FALSE(std::filesystem::exists(overrides_path("bad")));

  // A file where the folder should be: the folder cannot be made and the write fails too.
  tavik_foundation::testing::capture_logs().clear();
  // Creates just the parent, leaving the last component free to be taken by a regular file.
  std::filesystem::create_directories(folder().parent_path());
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // save starts.
  std::ofstream(folder()) << "in the way";
  MaterialOverridesAsset::save_toml("blocked", {{named("x")}});
  const auto logged = messages();
  // Two messages, because the write is still attempted after the folder could not be made.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("Failed to create path for material overrides a " +
                                    overrides_path("blocked").string() + ": "))
      << logged[0];
  EXPECT_TRUE(logged[1].starts_with("failed to write material overrides to " + overrides_path("blocked").string()))
      << logged[1];
}

TEST_F(MaterialOverridesFile, AnOversizedOrDamagedFileIsAnError) {
  std::filesystem::create_directories(folder());
  // An unbroken run of `#` is one long TOML comment, so size is the sole reason to refuse it:
  // 4194304 + 10 = 4194314 bytes.
  std::ofstream(folder() / "big.toml") << std::string(kMaxFileBytes + 10, '#');
  EXPECT_EQ(load_toml("big").error(), (folder() / "big.toml").string() +
                                          ": the material overrides are 4194314 bytes, more than the 4194304 allowed");
  // `load_toml` puts the file's path in front of the same message that `from_toml` gives for
  // damaged text.
  std::ofstream(folder() / "broken.toml") << "[[material_override]]\nname = \n";
  EXPECT_TRUE(load_toml("broken").error().starts_with((folder() / "broken.toml").string() +
                                                      ": the material overrides are not TOML: "));
}

TEST(SceneOverridesName, FollowsTheSceneItsMaterialsCameFrom) {
  // The scene's name is used when the first argument is 1, with `unnamed_model` standing in if
  // there is none. For 2 the given name is ignored, and 0 gives the same shared `overrides`.
  EXPECT_EQ(scene_overrides_name(1, "Sponza"), "Sponza");
  EXPECT_EQ(scene_overrides_name(1, std::nullopt), "unnamed_model");
  EXPECT_EQ(scene_overrides_name(2, "Sponza"), "overrides");
  EXPECT_EQ(scene_overrides_name(0, std::nullopt), "overrides");
}

}  // namespace
}  // namespace tavik_material_overrides
