// The cooker on small manifests in a scratch directory: what it refuses, what
// it recompiles when one file changes, and what it stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_shader_cook/cli.hpp"
#include "tavik_shader_cook/shader_cook.hpp"
#include "tavik_shader_database_api/archive.hpp"
#include "tavik_source_root.hpp"

namespace tavik_shader_cook {
namespace {

namespace fs = std::filesystem;
namespace db = tavik_shader_database_api;

// Every test builds its own tree under a fresh temporary directory, with sources and manifest in
// src, cooked results in work and, where a test needs one, a store beside them. The cooker
// therefore runs on real files, and no test sees what another left behind.
class ShaderCookTest : public ::testing::Test {
 protected:
  // An ofstream does not create missing directories, so src has to exist before the first write().
  void SetUp() override { fs::create_directories(dir_ / "src"); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // cooker reads it. Opening truncates, which lets a test change a file by writing it again under
  // the same name.
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / "src" / name) << text; }
  // The name is fixed, so a second call in the same test replaces the earlier manifest and returns
  // the same path.
  fs::path manifest(const std::string& text) const {
    write("tavik.yaml", text);
    return dir_ / "src" / "tavik.yaml";
  }
  // The work directory is the same on each call, so repeated cooks within one test meet the
  // results of the earlier ones. The incremental test depends on this.
  CompileOptions options() const { return {.include_directories = {dir_ / "src"}, .work_directory = dir_ / "work"}; }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ is read
  // from this one.
  tavik_foundation::testing::TempDir temp_{"shader-cook-test"};
  const fs::path dir_ = temp_.path();
};

// `first` has two permutations, the empty one and one with two features together, while `second`
// lists none. The text ends inside the entry of `second`, so a line appended with four spaces of
// indentation becomes another key of `second`.
constexpr const char* kTwoPipelines = R"(pipelines:
  - name: first
    kind: compute
    compute: first.comp.glsl
    permutations: [[], [RayQuery, CooperativeVector]]
  - name: second
    kind: compute
    compute: second.comp.glsl
)";

// VALUE comes from the included header, so a test can alter or break a shader without touching its
// .glsl file. TAVIK_PERMUTATION has no definition here: the RayQuery permutation compiles only if
// the cooker supplies it.
constexpr const char* kCompute = R"(#version 460
#include "%s"
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint words[]; };
void main() {
#ifdef FEATURE_RAY_QUERY
  words[1] = TAVIK_PERMUTATION;
#endif
  words[0] = VALUE;
}
)";

std::string compute_source(const std::string& include) {
  std::string text = kCompute;
  // Replaces the two characters of the placeholder, so compute_source("first.h") yields the line
  // #include "first.h". The template is not a printf format, and only the first placeholder is
  // filled.
  text.replace(text.find("%s"), 2, include);
  return text;
}

TEST_F(ShaderCookTest, ManifestMistakesAreRefusedNamingThePipeline) {
  // Expected messages are fragments, so the loader may put a path or other context around them.
  // Counts in them follow from the manifest: a blend list with one entry against the targets
  // R8g8b8a8Unorm and R8Unorm gives "1 blend states for 2 render targets". For the unclosed list
  // only the file name is expected, which leaves the wording of the syntax error open.
  const struct {
    const char* yaml;
    const char* message;
  } cases[] = {
      {"pipelines:\n  - name: a\n    kind: pixel\n", "pipeline `a`: unknown kind `pixel`"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a.glsl\n",
       "pipeline `a`: the fragment stage has no file"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n    vertex: b.glsl\n", "takes 1 stage files"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n    permutations: [[RayQuery], [RayQuery]]\n",
       "a permutation is listed twice"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n    base_features: [Raytracing]\n",
       "unknown shader feature `Raytracing`"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n  - name: a\n    kind: compute\n    compute: "
       "a.glsl\n",
       "pipeline `a` is declared twice"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n    descs: [{render_targets: [Bc7]}]\n",
       "unknown render-target format `Bc7`"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
       "    descs: [{render_targets: [R8g8b8a8Unorm], blend: {src_color: Half}}]\n",
       "unknown blend factor `Half`"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
       "    descs: [{render_targets: [R8g8b8a8Unorm, R8Unorm], blend: [{src_color: One}]}]\n",
       "1 blend states for 2 render targets"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
       "    descs: [{render_targets: [R8g8b8a8Unorm], samples: 3}]\n",
       "unknown sample count `3`"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
       "    descs: [{render_targets: [R8g8b8a8Unorm], stencil: {pass: Set}}]\n",
       "unknown stencil operation `Set`"},
      {"pipelines: [", "tavik.yaml"},
      {"pipelines:\n  - name: a\n    kind: raytracing\n    groups: [{miss: m.glsl}]\n",
       "a ray-tracing pipeline needs a ray_generation group"},
      {"pipelines:\n  - name: a\n    kind: raytracing\n    groups: [{ray_generation: r.glsl, miss: m.glsl}]\n",
       "a group is one ray_generation, one miss, or a hit group"},
      {"pipelines:\n  - name: a\n    kind: raytracing\n    groups: [{ray_generation: r.glsl}, {raygen: r.glsl}]\n",
       "unknown group stage `raygen`"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n    groups: [{miss: m.glsl}]\n",
       "only ray-tracing pipelines take `groups`"},
  };
  for (const auto& c : cases) {
    const auto loaded = load_manifest(manifest(c.yaml));
    // A manifest that loads has no error to read, so this ends the test at once. A wrong message
    // below only marks a failure, and the remaining cases still run. Both print the YAML to tell
    // the cases apart.
    ASSERT_FALSE(loaded) << c.yaml;
    EXPECT_THAT(loaded.error().message, ::testing::HasSubstr(c.message)) << c.yaml;
  }
}

TEST_F(ShaderCookTest, RenderTargetsMayUseFormatsTheDeviceMustBeAskedAbout) {
  const auto loaded =
      load_manifest(manifest("pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
                             "    descs: [{render_targets: [\"MustQuerySupport(R32g32Sfloat)\", R8Uint]}]\n"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  const auto& targets = loaded->pipelines.at(0).descs.at(0).render_pass_desc.render_targets;
  ASSERT_EQ(targets.size(), 2u);
  namespace api = tavik_render_backend_api;
  // The wrapped spelling must arrive as the must-query variant, not as an ordinary format, and the
  // plain name after it in the same list must still be read as usual.
  EXPECT_EQ(targets[0].format, api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32Sfloat));
  EXPECT_EQ(targets[1].format, api::TextureFormat::R8Uint);
}

// One map blends every target alike; a list gives each target its own state.
TEST_F(ShaderCookTest, BlendStatesApplyToEveryTargetOrOnePerTarget) {
  const auto loaded = load_manifest(manifest(
      "pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
      "    descs:\n      - {render_targets: [R8g8b8a8Unorm, R8Unorm], blend: {src_color: One, dst_color: One}}\n"
      "      - {render_targets: [R16g16b16a16Sfloat, R16Sfloat],\n"
      "         blend: [{src_color: One, dst_color: One}, {src_color: Zero, dst_color: OneMinusSrcColor}]}\n"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  namespace api = tavik_render_backend_api;
  const auto& descs = loaded->pipelines.at(0).descs;
  ASSERT_EQ(descs.size(), 2u);
  // The manifest never writes enable: giving a blend map is what turns blending on. Fields not
  // named here must keep their defaults, because whole states are compared.
  const api::BlendState additive{.src_color = api::BlendMode::One, .dst_color = api::BlendMode::One, .enable = true};
  EXPECT_EQ(descs[0].render_state.blend_states, (std::vector<api::BlendState>{additive, additive}));
  const api::BlendState product{
      .src_color = api::BlendMode::Zero, .dst_color = api::BlendMode::OneMinusSrcColor, .enable = true};
  // The two entries differ on purpose, so a loader that repeated the first entry or swapped the
  // order would fail here.
  EXPECT_EQ(descs[1].render_state.blend_states, (std::vector<api::BlendState>{additive, product}));
}

TEST_F(ShaderCookTest, DescriptionsCarrySampleCountAndStencilState) {
  const auto loaded =
      load_manifest(manifest("pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
                             "    descs:\n      - {render_targets: [R8g8b8a8Unorm]}\n"
                             "      - {render_targets: [R8g8b8a8Unorm], samples: 4, depth_target: D32FloatS8x24Uint,\n"
                             "         stencil: {compare: Equal, pass: Replace}}\n"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  namespace api = tavik_render_backend_api;
  const auto& descs = loaded->pipelines.at(0).descs;
  ASSERT_EQ(descs.size(), 2u);
  // The first description names neither samples nor stencil, which must mean no multisampling and
  // a disabled stencil test.
  EXPECT_EQ(descs[0].render_pass_desc.msaa, api::Msaa::None);
  EXPECT_FALSE(descs[0].render_state.stencil.enable);
  EXPECT_EQ(descs[1].render_pass_desc.msaa, api::Msaa::SampleCount4);
  // The manifest's `compare` and `pass` land in func and pass_op. One stencil map describes both
  // faces, so the same side is expected for front and back.
  const api::StencilSide side{.func = api::CompareFunc::Equal, .pass_op = api::StencilOp::Replace};
  EXPECT_EQ(descs[1].render_state.stencil, (api::StencilState{.enable = true, .front = side, .back = side}));
}

TEST_F(ShaderCookTest, OnlyPipelinesWhoseInputsChangedAreCompiledAgain) {
  write("first.comp.glsl", compute_source("first.h"));
  write("second.comp.glsl", compute_source("second.h"));
  write("first.h", "#define VALUE 1u\n");
  write("second.h", "#define VALUE 2u\n");
  const auto path = manifest(kTwoPipelines);
  // The manifest is loaded anew for each cook, so that the later change to tavik.yaml is picked
  // up.
  const auto first_cook = cook_library(*load_manifest(path), options());
  ASSERT_TRUE(first_cook) << first_cook.error().message;
  EXPECT_EQ(first_cook->compiled, (std::vector<std::string>{"first", "second"}));
  // The header is named only by an #include inside the shader, so its presence shows that
  // dependencies are gathered from compilation and not just from the manifest. Paths are reported
  // as absolute.
  EXPECT_THAT(first_cook->dependencies, ::testing::Contains(fs::absolute(dir_ / "src" / "second.h")));

  // Nothing was written since the first cook, so nothing may be compiled.
  EXPECT_TRUE(cook_library(*load_manifest(path), options())->compiled.empty());
  write("second.h", "#define VALUE 3u\n");
  // Only second.comp.glsl includes second.h, so `first` must be left alone.
  EXPECT_EQ(cook_library(*load_manifest(path), options())->compiled, std::vector<std::string>{"second"});
  // A changed declaration counts as a changed input too.
  write("tavik.yaml", std::string(kTwoPipelines) + "    defines: [UNUSED=1]\n");
  // The added define goes to `second`, and no shader mentions UNUSED. The recompile therefore
  // comes from the declaration alone, with every source file unchanged.
  EXPECT_EQ(cook_library(*load_manifest(path), options())->compiled, std::vector<std::string>{"second"});

  std::ifstream in(first_cook->pipeline_files[0], std::ios::binary);
  // Stream-buffer iterators copy each byte as it is, whereas formatted extraction would skip bytes
  // that look like whitespace. The empty braces are the end-of-stream iterator.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto asset = db::deserialize_shader_pipeline_asset(bytes);
  ASSERT_TRUE(asset) << asset.error().text();
  const auto& compute = std::get<db::ComputePipelineAsset>(*asset);
  EXPECT_EQ(compute.name, "first");
  EXPECT_EQ(compute.permutations.size(), 2u);
  // A permutation is keyed by its features joined with a bitwise or, so [RayQuery,
  // CooperativeVector] is one entry. With the empty list that makes the two counted above.
  EXPECT_TRUE(
      compute.permutations.contains(db::ShaderFeatureFlags::RayQuery | db::ShaderFeatureFlags::CooperativeVector));
}

TEST_F(ShaderCookTest, CompileErrorsNameThePipelineStageAndPermutation) {
  write("first.comp.glsl", compute_source("first.h"));
  // The define itself is valid; the error appears only where the shader expands VALUE. Both
  // pipelines include this header, and the message must name the first pipeline and its base
  // permutation.
  write("first.h", "#define VALUE undefined_thing\n");
  write("second.comp.glsl", compute_source("first.h"));
  const auto cooked = cook_library(*load_manifest(manifest(kTwoPipelines)), options());
  ASSERT_FALSE(cooked);
  EXPECT_THAT(
      cooked.error().message,
      ::testing::AllOf(::testing::HasSubstr("pipeline `first`, compute stage, permutation 'base': glslc failed"),
                       ::testing::HasSubstr("undefined_thing")));
}

TEST_F(ShaderCookTest, StoredDatabaseIsListedInTheTableAndRefusesTwiceDeclaredNames) {
  write("first.comp.glsl", compute_source("first.h"));
  write("second.comp.glsl", compute_source("first.h"));
  write("first.h", "#define VALUE 1u\n");
  const auto cooked = cook_library(*load_manifest(manifest(kTwoPipelines)), options());
  ASSERT_TRUE(cooked) << cooked.error().message;
  const auto cid = store_database(dir_ / "store", cooked->pipeline_files);
  ASSERT_TRUE(cid) << cid.error().message;

  // Opening in OpenExisting mode shows that store_database created the store itself.
  auto store = tavik_cook::CookedStore::open(dir_ / "store", tavik_cook::CookedStore::Mode::OpenExisting);
  ASSERT_TRUE(store);
  const auto table = store->table_of_content();
  ASSERT_TRUE(table);
  // The trailing space is part of the key, and at() throws if it is missing. The newest entry in
  // the history must be the id that store_database returned.
  EXPECT_EQ(table->contents().at("shader_db ").at("SPIR-V").history.back(), *cid);
  const auto object = store->get(*cid);
  ASSERT_TRUE(object);
  const auto& payload = std::get<tavik_content_addressable_storage::Plain>(*object).data.data;
  const auto database = db::deserialize_shader_database_asset(payload);
  ASSERT_TRUE(database) << database.error().text();
  EXPECT_THAT(database->pipelines, ::testing::SizeIs(2));
  // The database refers to each pipeline by content id, so the pipeline's own object has to be in
  // the same store or the reference would lead nowhere.
  EXPECT_TRUE(store->get(database->pipelines.at("second").cid).has_value());

  // The list becomes first, second, first. The same file given twice counts as a name declared
  // twice, even though the contents are identical.
  auto twice = cooked->pipeline_files;
  twice.push_back(twice.front());
  const auto refused = store_database(dir_ / "store", twice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "pipeline `first` is declared by two libraries");
}

// The program as the build runs it, once per library and once per store: a
// step that succeeds prints nothing (the build's own line names it), one that
// fails says which pipeline failed and why.
TEST_F(ShaderCookTest, TheProgramPrintsNothingWhenItSucceedsAndWhatFailedWhenItFails) {
  using tavik_foundation::testing::run_process;
  write("first.comp.glsl", compute_source("first.h"));
  write("second.comp.glsl", compute_source("first.h"));
  write("first.h", "#define VALUE 1u\n");
  // The index links the two runs: the cook command is told where to put it, and the store command
  // takes it as its input.
  const std::string index = (dir_ / "work.index").string();
  // Kept in a variable because the same command is run again after the header is broken. The
  // manifest is written once, while this list is being built.
  const std::vector<std::string> cook_line{TAVIK_SHADER_COOK_PROGRAM,
                                           "cook",
                                           "--manifest",
                                           manifest(kTwoPipelines).string(),
                                           "--work",
                                           (dir_ / "work").string(),
                                           "--index",
                                           index,
                                           "--include",
                                           (dir_ / "src").string()};
  const auto cooked = run_process(cook_line);
  EXPECT_TRUE(cooked.succeeded()) << cooked.start_error << cooked.standard_error;
  EXPECT_EQ(cooked.standard_output + cooked.standard_error, "");

  const fs::path stamp = dir_ / "database.stamp";
  const auto stored = run_process(
      {TAVIK_SHADER_COOK_PROGRAM, "store", "--root", (dir_ / "store").string(), "--stamp", stamp.string(), index});
  EXPECT_TRUE(stored.succeeded()) << stored.standard_error;
  EXPECT_EQ(stored.standard_output + stored.standard_error, "");
  std::string stamped;
  // If no stamp was written, the string stays empty and the prefix check below fails.
  std::getline(std::ifstream(stamp), stamped);
  EXPECT_THAT(stamped, ::testing::StartsWith("plain256/"));

  // The work directory still holds the results of the successful cook, so this also checks that
  // they do not hide the new error.
  write("first.h", "#define VALUE undefined_thing\n");
  const auto failed = run_process(cook_line);
  EXPECT_EQ(failed.exit_code, kExitFailure);
  EXPECT_EQ(failed.standard_output, "");
  EXPECT_THAT(
      failed.standard_error,
      ::testing::AllOf(::testing::HasSubstr("pipeline `first`, compute stage, permutation 'base': glslc failed"),
                       ::testing::HasSubstr("undefined_thing")));
}

// Four shader files make three groups, because closest_hit and any_hit share one list entry and so
// form a single hit group. The work_graph entry loads without complaint and is refused only when
// it is compiled.
constexpr const char* kRayTracing = R"(pipelines:
  - name: trace
    kind: raytracing
    max_recursion_depth: 2
    groups:
      - ray_generation: trace.rgen.glsl
      - miss: trace.rmiss.glsl
      - closest_hit: trace.rchit.glsl
        any_hit: trace.rahit.glsl
  - name: graph
    kind: work_graph
)";

// The last argument of traceRayEXT is the payload location and must match the location 0 declared
// above it.
constexpr const char* kRayGeneration = R"(#version 460
#extension GL_EXT_ray_tracing : require
layout(set = 0, binding = 0) uniform accelerationStructureEXT scene;
layout(location = 0) rayPayloadEXT uint payload;
void main() { traceRayEXT(scene, 0u, 0xFF, 0, 0, 0, vec3(0), 0.0, vec3(0, 0, -1), 10.0, 0); }
)";
// Serves as both the miss and the closest-hit shader, since GLSL allows rayPayloadInEXT in either
// stage.
constexpr const char* kPayloadShader = R"(#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT uint payload;
void main() { payload = 1u; }
)";
// ignoreIntersectionEXT is legal only in an any-hit shader, so this compiles only if the cooker
// picks that stage for it.
constexpr const char* kAnyHit = R"(#version 460
#extension GL_EXT_ray_tracing : require
void main() { ignoreIntersectionEXT; }
)";

// The groups keep their manifest order and kinds, each stage compiled for its
// own glslc stage; work-graph pipelines are refused by name.
TEST_F(ShaderCookTest, RayTracingGroupsAreCookedInOrderAndWorkGraphsAreRefused) {
  write("trace.rgen.glsl", kRayGeneration);
  write("trace.rmiss.glsl", kPayloadShader);
  write("trace.rchit.glsl", kPayloadShader);
  write("trace.rahit.glsl", kAnyHit);
  const auto manifest_loaded = load_manifest(manifest(kRayTracing));
  ASSERT_TRUE(manifest_loaded) << manifest_loaded.error().message;
  std::vector<fs::path> dependencies;
  // Calls the compile step directly, without cook_library, so dependencies are collected in the
  // caller's vector.
  const auto cooked = compile_pipeline(manifest_loaded->pipelines[0], options(), dependencies);
  ASSERT_TRUE(cooked) << cooked.error().message;
  // The checks below run on what is read back, so group order and kinds must survive serialization
  // as well as compilation.
  const auto bytes = db::serialize(*cooked);
  const auto read = db::deserialize_shader_pipeline_asset(bytes);
  ASSERT_TRUE(read) << read.error().text();
  const auto& traced = std::get<db::RaytracingPipelineAsset>(*read);
  EXPECT_EQ(traced.max_recursion_depth, 2u);
  ASSERT_EQ(traced.permutations.size(), 1u);
  // The manifest lists no permutations, which yields exactly one, stored under None.
  const auto& groups = traced.permutations.at(db::ShaderFeatureFlags::None);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<db::RayGen>(groups[0]));
  EXPECT_TRUE(std::holds_alternative<db::RayMiss>(groups[1]));
  const auto* hit = std::get_if<db::OwnedHitGroup>(&groups[2]);
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(hit->closest_hit.has_value());
  EXPECT_TRUE(hit->any_hit.has_value());
  // The manifest names no intersection shader, and the stage must stay absent instead of becoming
  // an empty one.
  EXPECT_FALSE(hit->intersection.has_value());
  EXPECT_THAT(dependencies, ::testing::Contains(fs::absolute(dir_ / "src" / "trace.rahit.glsl")));

  const auto refused = compile_pipeline(manifest_loaded->pipelines[1], options(), dependencies);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      "pipeline `graph`: work-graph pipelines are not cooked; the Vulkan back end creates no work-graph pipelines");
}

}  // namespace
}  // namespace tavik_shader_cook
