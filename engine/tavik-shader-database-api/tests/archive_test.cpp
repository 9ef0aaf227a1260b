// Round trips of every pipeline kind through the stored layout, and the
// validation failures a damaged or foreign archive must produce.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tavik_archive/hash_map.hpp"
#include "tavik_shader_database_api/archive.hpp"

namespace tavik_shader_database_api {
namespace {

namespace api = tavik_render_backend_api;

CompiledShaderAsset spirv(std::string entry, std::size_t size, std::uint8_t fill) {
  return {entry, api::SpirvCode{entry, std::vector<std::byte>(size, std::byte{fill})}};
}

bool same_shader(const CompiledShaderAsset& a, const CompiledShaderAsset& b) {
  if (a.entry_point != b.entry_point || a.container.index() != b.container.index()) return false;
  return std::visit(
      [&](const auto& code) {
        const auto& other = std::get<std::decay_t<decltype(code)>>(b.container);
        return code.entry_point == other.entry_point && code.shader == other.shader;
      },
      a.container);
}

GraphicsPipelineCreateDesc busy_desc() {
  GraphicsPipelineCreateDesc desc;
  desc.render_state.blend_states = {
      api::BlendState{api::BlendMode::SrcAlpha, api::BlendMode::One, api::BlendMode::OneMinusSrc1Alpha,
                      api::BlendMode::Zero, api::BlendOp::Max, api::BlendOp::ReverseSubtract, true},
      api::BlendState{}};
  desc.render_state.stencil = {
      true,
      {api::CompareFunc::Equal, api::StencilOp::Replace, api::StencilOp::Invert, api::StencilOp::DecrementWrap},
      {api::CompareFunc::Never, api::StencilOp::Zero, api::StencilOp::Keep, api::StencilOp::IncrementClamp},
      0x0F,
      0xF0};
  desc.render_state.depth = {true, true, api::CompareFunc::GreaterEqual, false, -1.5F, 2.25F};
  desc.render_state.cull_mode = api::CullMode::Back;
  desc.render_state.conservative_raster = api::ConservativeRasterMode::Underestimate;
  desc.primitive_type = api::PrimitiveType::PatchList;
  desc.render_pass_desc.msaa = api::Msaa::SampleCount8;
  desc.render_pass_desc.render_targets = {
      {api::LoadOp::Load, api::StoreOp::Discard, api::TextureFormat::R16g16b16a16Sfloat},
      {api::LoadOp::Discard, api::StoreOp::Store,
       api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32Sfloat)}};
  desc.render_pass_desc.depth_stencil_target =
      api::DepthStencilTargetDesc{api::TextureFormat::compressed(api::CompressedFormat::Etc2EacRgbaSrgb),
                                  api::LoadOp::Load,
                                  api::StoreOp::Discard,
                                  api::LoadOp::Clear,
                                  api::StoreOp::Store,
                                  true};
  return desc;
}

TEST(ShaderPipelineArchive, ComputeRoundTripsWithConfigAndLongTexts) {
  ComputePipelineAsset compute;
  compute.name = "a compute pipeline whose name does not fit inline";
  compute.base_features = ShaderFeatureFlags::CooperativeMatrix;
  compute.required_cooperative_matrix_config = CooperativeMatrixConfig{16,
                                                                       8,
                                                                       32,
                                                                       api::CooperativeMatrixComponentType::Sint8,
                                                                       api::CooperativeMatrixComponentType::Uint16,
                                                                       api::CooperativeMatrixComponentType::Float32,
                                                                       api::CooperativeMatrixComponentType::Sint32,
                                                                       api::CooperativeMatrixScope::Workgroup};
  for (std::uint32_t key = 0; key < 9; ++key) {
    compute.permutations[static_cast<ShaderFeatureFlags>(key)] =
        spirv("main_entry_point_with_a_long_name", 4 * key, 0x10 + key);
  }
  compute.permutations[ShaderFeatureFlags::RayQuery].container = api::DxilCode{"dx", {std::byte{7}}};
  const auto back = deserialize_shader_pipeline_asset(serialize(ShaderPipelineAsset(compute)));
  ASSERT_TRUE(back) << back.error().text();
  const auto& loaded = std::get<ComputePipelineAsset>(*back);
  EXPECT_EQ(loaded.name, compute.name);
  EXPECT_EQ(loaded.base_features, compute.base_features);
  EXPECT_EQ(loaded.required_cooperative_matrix_config, compute.required_cooperative_matrix_config);
  ASSERT_EQ(loaded.permutations.size(), compute.permutations.size());
  for (const auto& [key, shader] : compute.permutations) {
    ASSERT_TRUE(loaded.permutations.contains(key));
    EXPECT_TRUE(same_shader(loaded.permutations.at(key), shader)) << std::to_underlying(key);
  }
}

// Equal pipelines are equal bytes, whatever order their permutations were
// added in: the id of a cooked pipeline is the digest of its bytes.
TEST(ShaderPipelineArchive, EqualPipelinesGiveEqualBytes) {
  ComputePipelineAsset forward;
  ComputePipelineAsset backward;
  constexpr std::uint32_t kKeys = 40;
  for (std::uint32_t key = 0; key < kKeys; ++key) {
    forward.permutations[static_cast<ShaderFeatureFlags>(key)] = spirv("main", 4, static_cast<std::uint8_t>(key));
    const std::uint32_t other = kKeys - 1 - key;
    backward.permutations[static_cast<ShaderFeatureFlags>(other)] = spirv("main", 4, static_cast<std::uint8_t>(other));
  }
  const Bytes bytes = serialize(ShaderPipelineAsset(forward));
  EXPECT_EQ(serialize(ShaderPipelineAsset(backward)), bytes);
  const auto back = deserialize_shader_pipeline_asset(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(serialize(*back), bytes);
}

TEST(ShaderPipelineArchive, RasterKindsKeepEveryDescriptionField) {
  VsGsPsPipelineAsset raster;
  raster.name = "shadow";
  raster.descs = {busy_desc(), GraphicsPipelineCreateDesc{}};
  raster.permutations[ShaderFeatureFlags::None] = {spirv("vs", 8, 1), spirv("gs", 12, 2), spirv("ps", 16, 3)};
  const auto back = deserialize_shader_pipeline_asset(serialize(ShaderPipelineAsset(raster)));
  ASSERT_TRUE(back) << back.error().text();
  const auto& loaded = std::get<VsGsPsPipelineAsset>(*back);
  EXPECT_EQ(loaded.descs, raster.descs);
  const auto& shaders = loaded.permutations.at(ShaderFeatureFlags::None);
  EXPECT_TRUE(same_shader(shaders.gs, raster.permutations.at(ShaderFeatureFlags::None).gs));
  EXPECT_TRUE(same_shader(shaders.ps, raster.permutations.at(ShaderFeatureFlags::None).ps));
}

TEST(ShaderPipelineArchive, RaytracingGroupsKeepTheirOptionalMembers) {
  RaytracingPipelineAsset rt;
  rt.name = "rt";
  rt.max_recursion_depth = 0xFFFFFFFF;
  rt.permutations[ShaderFeatureFlags::OpacityMicromaps] = {
      RayGen{spirv("gen", 4, 1)}, RayMiss{spirv("miss", 4, 2)},
      OwnedHitGroup{spirv("chit", 4, 3), std::nullopt, spirv("isect", 8, 4)}};
  const auto back = deserialize_shader_pipeline_asset(serialize(ShaderPipelineAsset(rt)));
  ASSERT_TRUE(back) << back.error().text();
  const auto& loaded = std::get<RaytracingPipelineAsset>(*back);
  EXPECT_EQ(loaded.max_recursion_depth, 0xFFFFFFFFu);
  const auto& groups = loaded.permutations.at(ShaderFeatureFlags::OpacityMicromaps);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_TRUE(same_shader(std::get<RayMiss>(groups[1]).shader, spirv("miss", 4, 2)));
  const auto& hit = std::get<OwnedHitGroup>(groups[2]);
  EXPECT_FALSE(hit.any_hit.has_value());
  ASSERT_TRUE(hit.intersection.has_value());
  EXPECT_TRUE(same_shader(*hit.intersection, spirv("isect", 8, 4)));
}

TEST(ShaderDatabaseArchive, RoundTripsTheNameOrderedReferences) {
  ShaderDatabaseAsset database;
  for (int i = 0; i < 23; ++i) {
    tavik_content_addressable_storage::Cid cid;
    cid.hash[0] = static_cast<std::uint8_t>(i);
    database.pipelines[fmt::format("pipeline_{:02}", i)] = ShaderPipelineRef{cid};
  }
  const auto back = deserialize_shader_database_asset(serialize(database));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->pipelines.size(), database.pipelines.size());
  EXPECT_EQ(back->pipelines.at("pipeline_17").cid, database.pipelines.at("pipeline_17").cid);
}

// ---- validation of damaged bytes ----

// A VsPs pipeline with one description and one permutation; the fixture knows
// where each patched field sits in the stored bytes.
struct Stored {
  Bytes bytes;
  std::uint64_t root = 0;
  std::uint64_t desc = 0;   // the one GraphicsPipelineCreateDesc
  std::uint64_t entry = 0;  // the one permutation entry (key, then the shaders)
};

Stored stored_vs_ps() {
  VsPsPipelineAsset pipeline;
  pipeline.name = "p";
  GraphicsPipelineCreateDesc desc = busy_desc();
  desc.render_pass_desc.render_targets.resize(1);
  pipeline.descs = {desc};
  pipeline.permutations[ShaderFeatureFlags::None] = {spirv("vs", 4, 1), spirv("ps", 4, 2)};
  Stored stored{serialize(ShaderPipelineAsset(pipeline))};
  stored.root = stored.bytes.size() - kArchivedShaderPipelineAssetSize;
  const auto descs = tavik_archive::load_list(stored.bytes, stored.root + 21);
  stored.desc = descs.position;
  tavik_archive::for_each_hash_entry(stored.bytes, stored.root + 37, 4 + 98,
                                     [&](std::uint64_t entry) { stored.entry = entry; });
  return stored;
}

std::string failure(const Bytes& bytes) {
  const auto result = deserialize_shader_pipeline_asset(bytes);
  return result ? "validated" : result.error().text();
}

// The shared-exponent format has no stored tag: a pipeline naming it as a
// colour or depth target is not written.
TEST(ShaderPipelineArchiveDeathTest, AnInMemoryTargetFormatIsNotWritten) {
  for (const bool depth : {false, true}) {
    VsPsPipelineAsset pipeline;
    pipeline.name = "p";
    GraphicsPipelineCreateDesc desc = busy_desc();
    if (depth) {
      desc.render_pass_desc.depth_stencil_target->format = api::TextureFormat::E5b9g9r9Ufloat;
    } else {
      desc.render_pass_desc.render_targets[1].format = api::TextureFormat::E5b9g9r9Ufloat;
    }
    pipeline.descs = {desc};
    pipeline.permutations[ShaderFeatureFlags::None] = {spirv("vs", 4, 1), spirv("ps", 4, 2)};
    EXPECT_DEATH(serialize(ShaderPipelineAsset(pipeline)),
                 "E5b9g9r9Ufloat has no stored TextureFormat tag: it is an in-memory format")
        << depth;
  }
}

TEST(ShaderPipelineArchive, BadTagsFailNamingTypeAndField) {
  const Stored s = stored_vs_ps();
  const std::uint64_t pass = s.desc + 42;
  const std::uint64_t target = tavik_archive::load_list(s.bytes, pass + 1).position;
  const struct {
    const char* what;
    std::uint64_t at;
    std::uint8_t value;
    std::vector<std::string> expected;
  } cases[] = {
      {"pipeline tag 8", s.root, 8, {"invalid ShaderPipelineAsset tag 8", "ArchivedShaderPipelineAsset"}},
      {"container tag 3",
       s.entry + 4 + 16,
       3,
       {"invalid ShaderContainer tag 3", "ArchivedShaderContainer", "permutations"}},
      {"texture format 28",
       target + 2,
       28,
       {"invalid TextureFormat tag 28", "ArchivedTextureFormat", "render_targets"}},
      {"depth format Compressed payload 12",
       pass + 18 + 5 + 1,
       12,
       {"invalid Compressed tag 12", "depth_stencil_target"}},
      {"boolean 2", s.desc + 27, 2, {"invalid bool tag 2", "ArchivedDepthState", "depth_test_enable"}},
      {"option tag 2", pass + 17, 2, {"invalid Option tag 2", "depth_stencil_target"}},
      {"blend factor 19",
       tavik_archive::load_list(s.bytes, s.desc).position,
       19,
       {"invalid BlendMode tag 19", "src_color"}},
      {"cull mode 3", s.desc + 39, 3, {"invalid CullMode tag 3", "cull_mode"}},
  };
  for (const auto& c : cases) {
    Bytes bytes = s.bytes;
    bytes[c.at] = c.value;
    const std::string text = failure(bytes);
    for (const std::string& part : c.expected) EXPECT_THAT(text, ::testing::HasSubstr(part)) << c.what;
    if (c.at != s.root) {
      EXPECT_THAT(text, ::testing::HasSubstr("ArchivedShaderPipelineAsset.VsPs")) << c.what;
    }
  }
}

// Bytes that the loaded value does not cover would be written back
// differently, so they are refused rather than ignored.
TEST(ShaderPipelineArchive, BytesTheWriterWouldNotGiveAreRefused) {
  const Stored s = stored_vs_ps();
  const std::uint64_t target = tavik_archive::load_list(s.bytes, s.desc + 43).position;
  ComputePipelineAsset compute;
  compute.permutations[ShaderFeatureFlags::None] = spirv("cs", 4, 1);
  const Bytes without_config = serialize(ShaderPipelineAsset(compute));
  const std::uint64_t compute_root = without_config.size() - kArchivedShaderPipelineAssetSize;
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(Bytes&)> alter;
  };
  const Case cases[] = {
      {"payload of a plain format", s.bytes, [&](Bytes& b) { b[target + 3] = 0xEE; }},
      {"fields of an absent depth target", s.bytes, [&](Bytes& b) { b[s.desc + 42 + 17] = 0; }},
      {"fields of an absent cooperative matrix config", without_config, [&](Bytes& b) { b[compute_root + 22] = 16; }},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    ASSERT_EQ(failure(bytes), "validated") << c.what;
    c.alter(bytes);
    EXPECT_THAT(failure(bytes), ::testing::HasSubstr("not the form the writer gives")) << c.what;
  }
  // A value the record holds is kept as stored.
  Bytes mask = s.bytes;
  mask[s.desc + 17] = 0x5A;
  const auto back = deserialize_shader_pipeline_asset(mask);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(std::get<VsPsPipelineAsset>(*back).descs[0].render_state.stencil.read_mask, 0x5A);
}

TEST(ShaderPipelineArchive, CooperativeMatrixAndHitGroupTagsAreChecked) {
  ComputePipelineAsset compute;
  compute.required_cooperative_matrix_config = CooperativeMatrixConfig{};
  Bytes bytes = serialize(ShaderPipelineAsset(compute));
  const std::uint64_t root = bytes.size() - kArchivedShaderPipelineAssetSize;
  Bytes scope = bytes;
  scope[root + 22 + 16] = 2;
  EXPECT_THAT(failure(scope), ::testing::HasSubstr("invalid CooperativeMatrixScope tag 2"));
  Bytes component = bytes;
  component[root + 22 + 13] = 8;
  EXPECT_THAT(failure(component), ::testing::HasSubstr("b_type"));

  RaytracingPipelineAsset rt;
  rt.permutations[ShaderFeatureFlags::None] = {OwnedHitGroup{}};
  Bytes groups = serialize(ShaderPipelineAsset(rt));
  std::uint64_t group = 0;
  tavik_archive::for_each_hash_entry(
      groups, groups.size() - kArchivedShaderPipelineAssetSize + 25, 20,
      [&](std::uint64_t entry) { group = tavik_archive::load_list(groups, entry + 4).position; });
  Bytes bad_group = groups;
  bad_group[group] = 3;
  EXPECT_THAT(failure(bad_group), ::testing::HasSubstr("invalid OwnedShaderGroup tag 3"));
  Bytes bad_option = groups;
  bad_option[group + 1 + 50] = 2;
  EXPECT_THAT(failure(bad_option), ::testing::AllOf(::testing::HasSubstr("any_hit"), ::testing::HasSubstr("HitGroup")));
}

}  // namespace
}  // namespace tavik_shader_database_api
