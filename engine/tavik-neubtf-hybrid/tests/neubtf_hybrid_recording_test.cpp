// What `NeuBtfHybrid::render` declares in a recording graph: the four
// bucketing passes then one shading pass per material, in list order, each
// dispatching indirectly from byte 12 * i; the transient resources sized by
// N, W and H; the push constants and dispatch shapes; the shading pass's
// slots and constant block; and the frames past the limits, which go on with
// one warning each. The materials are real `NeuBtf`s made on a device
// without a GPU, each with resources of its own. The kernels run on the GPU
// in tests/gpu.
#include "tavik_neubtf_hybrid/neubtf_hybrid.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_render_graph/testing/tracing_recording.hpp"

namespace tavik_neubtf_hybrid {
namespace {

namespace api = tavik_render_backend_api;
using rg::testing::slot_count;

constexpr std::size_t kImportedSlots = 20;
constexpr std::size_t kTrailingSlots = 3 + 4 + 2;  // the bucketing buffers, A-D, the two targets
constexpr std::size_t kShadingSlots =
    kImportedSlots + kSkySlots + kRayTracingSlots + kMeshSlots + kMaterialConstantsSize / 4 + kTrailingSlots;

class NeuBtfHybridRecordingTest : public ::testing::Test {
 protected:
  // `count` materials, each made by the library from its own asset.
  void make_materials(std::size_t count) {
    rg::RenderGraphPersistentStore store(device_);
    const tavik_neural_material_api::NeuralMaterialAsset asset = tavik_neubtf::testing::material();
    while (materials_.size() < count) {
      auto made = tavik_neubtf::NeuBtf::create_networks(asset, store, device_);
      ASSERT_TRUE(made.has_value()) << made.error().message;
      materials_.push_back(*made);
    }
  }

  struct Recorded {
    std::optional<NeuBtfHybridOutput> output;
    std::vector<const rg::PassRecord*> passes;  // without the graph's optional default passes
  };

  // One frame at `width` x `height` over the first `count` materials, in a graph of its own.
  Recorded record(std::uint32_t width, std::uint32_t height, std::size_t count, bool with_d = true) {
    graph_.emplace(rg::RenderGraphPersistentStore(device_));
    rg::RenderGraph& g = *graph_;
    const auto texture = [&](const char* name, api::TextureFormat format) {
      return g.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format,
                                                            api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE));
    };
    textures_.clear();
    textures_.reserve(6);
    for (const char* name :
         {"visibility", "depth", "normals", "barycentrics", "Sun Direct Lighting", "Albedo buffer"}) {
      textures_.push_back(texture(name, api::TextureFormat::R32Uint));
    }
    indices_.emplace(g.create_buffer("neural indices", 64, {.usage = api::BufferUsage::Storage}));
    tlas_.emplace(g.create_buffer("tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    NeuBtfFrameInputs inputs;
    inputs.a = &textures_[0];
    inputs.b = &textures_[1];
    inputs.c = &textures_[2];
    inputs.d = with_d ? &textures_[3] : nullptr;
    inputs.ray_tracing = [this](rg::PassBuilder pass) { return std::move(pass).read(*tlas_); };
    const std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> list(materials_.data(), count);
    Recorded recorded;
    recorded.output = hybrid_.render(g, pipelines_, {list, &*indices_}, inputs, textures_[4], textures_[5]);
    for (const rg::PassRecord& pass : g.passes()) {
      if (!pass.name.view().starts_with("Default ")) recorded.passes.push_back(&pass);
    }
    return recorded;
  }

  rg::testing::CapableDevice device_;
  tavik_mesh_picker::testing::NamedPipelines pipelines_;
  std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> materials_;
  NeuBtfHybrid hybrid_;
  std::optional<rg::RenderGraph> graph_;
  std::vector<rg::RenderGraphTexture> textures_;
  std::optional<rg::RenderGraphBuffer> indices_;
  std::optional<rg::RenderGraphBuffer> tlas_;
};

std::vector<std::uint32_t> push_words(const rg::PassRecord& pass) {
  const auto words = pass.push_constants.words();
  return {words.begin(), words.end()};
}

std::array<std::uint32_t, 3> groups(const rg::PassRecord& pass) {
  const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind);
  if (dispatch == nullptr) return {};
  return {dispatch->x, dispatch->y, dispatch->z};
}

TEST_F(NeuBtfHybridRecordingTest, FourBucketingPassesThenOneIndirectShadingPassPerMaterialSizedByTheFrame) {
  make_materials(256);
  const struct {
    std::uint32_t width, height;
    std::size_t count;
    std::uint64_t buckets_bytes;
  } cases[] = {
      {3840, 2160, 256, 33'177'600},  // the limits themselves
      {1920, 1080, 3, 8'294'400},
      {65, 47, 1, 65 * 47 * 4},  // neither side a multiple of 8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.count));
    const Recorded r = record(c.width, c.height, c.count);
    ASSERT_TRUE(r.output.has_value());
    const NeuBtfHybridOutput& out = *r.output;
    const auto n = static_cast<std::uint32_t>(c.count);
    EXPECT_EQ(out.counts.size_in_bytes(), 4u * n);
    EXPECT_EQ(out.offsets.size_in_bytes(), 4u * n);
    EXPECT_EQ(out.indirect_args.size_in_bytes(), 12u * n);
    EXPECT_EQ(out.buckets.size_in_bytes(), c.buckets_bytes);
    EXPECT_EQ(out.map.desc.width, c.width);
    EXPECT_EQ(out.map.desc.height, c.height);
    EXPECT_EQ(out.map.desc.format, api::TextureFormat::R32Uint);
    EXPECT_EQ(out.map.name.view(), kMapName);

    ASSERT_EQ(r.passes.size(), 4 + c.count);
    const std::array<std::string_view, 4> names{kClearPassName, kCountPassName, kOffsetsPassName, kPopulatePassName};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(r.passes[k]->name.view(), names[k]) << k;
    const auto* clear = std::get_if<rg::pass_kind::ClearBuffer>(&r.passes[0]->kind);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->buffer.index, out.counts.handle.current().index);
    EXPECT_EQ(clear->value, 0u);
    const std::uint32_t gx = (c.width + 7) / 8, gy = (c.height + 7) / 8;
    EXPECT_EQ(push_words(*r.passes[1]), (std::vector<std::uint32_t>{c.width, c.height, n}));
    EXPECT_EQ(groups(*r.passes[1]), (std::array<std::uint32_t, 3>{gx, gy, 1}));
    EXPECT_EQ(push_words(*r.passes[2]), (std::vector<std::uint32_t>{n}));
    EXPECT_EQ(groups(*r.passes[2]), (std::array<std::uint32_t, 3>{1, 1, 1}));
    EXPECT_EQ(push_words(*r.passes[3]), (std::vector<std::uint32_t>{c.width, c.height}));
    EXPECT_EQ(groups(*r.passes[3]), (std::array<std::uint32_t, 3>{gx, gy, 1}));

    for (std::uint32_t i = 0; i < n; ++i) {
      const rg::PassRecord& pass = *r.passes[4 + i];
      ASSERT_EQ(pass.name.view(), kShadingPassName) << i;
      const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&pass.kind);
      ASSERT_NE(indirect, nullptr) << i;
      EXPECT_EQ(indirect->args.index, out.indirect_args.handle.current().index) << i;
      ASSERT_EQ(indirect->offset, 12u * i);
      ASSERT_EQ(slot_count(pass), kShadingSlots) << i;
      // The block after the material's twenty reads, the sky, the TLAS and the mesh slots.
      const auto* block = std::get_if<rg::binding::Constants>(
          &pass.bindings.at(kImportedSlots + kSkySlots + kRayTracingSlots + kMeshSlots));
      ASSERT_NE(block, nullptr) << i;
      ASSERT_EQ(block->bytes.size(), kMaterialConstantsSize);
      std::array<std::uint32_t, 3> words{};
      std::memcpy(words.data(), block->bytes.data() + 564, 12);
      ASSERT_EQ(words, (std::array<std::uint32_t, 3>{c.width, c.height, i}));
    }
  }
}

TEST_F(NeuBtfHybridRecordingTest, AnAbsentFourthTextureKeepsItsSlotEmpty) {
  make_materials(1);
  for (const bool with_d : {true, false}) {
    const Recorded r = record(64, 48, 1, with_d);
    ASSERT_EQ(r.passes.size(), 5u);
    const rg::PassRecord& shading = *r.passes[4];
    ASSERT_EQ(slot_count(shading), kShadingSlots) << with_d;
    // D sits before the two targets.
    const rg::Binding& d = shading.bindings.at(shading.bindings.size() - 3);
    EXPECT_EQ(std::holds_alternative<rg::binding::Empty>(d), !with_d);
  }
}

TEST_F(NeuBtfHybridRecordingTest, FramesPastTheLimitsGoOnWithOneWarningEach) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  make_materials(257);
  const auto warnings = [&] {
    std::size_t count = 0;
    for (const auto& record : logs.records()) {
      count += record.level == tavik_foundation::log::Level::Warn && record.target == "tavik_neubtf_hybrid";
    }
    return count;
  };
  // Past 256 materials the first 256 are shaded.
  for (int frame = 0; frame < 2; ++frame) {
    const Recorded r = record(64, 48, 257);
    ASSERT_TRUE(r.output.has_value());
    EXPECT_EQ(r.passes.size(), 4u + 256u);
    EXPECT_EQ(r.output->counts.size_in_bytes(), 4u * 256u);
  }
  EXPECT_EQ(warnings(), 1u);
  // A frame wider or taller than 3840 x 2160 records nothing.
  for (const auto& [width, height] : {std::pair{3841u, 2160u}, std::pair{3840u, 2161u}}) {
    const Recorded r = record(width, height, 1);
    EXPECT_FALSE(r.output.has_value());
    EXPECT_TRUE(r.passes.empty());
  }
  EXPECT_EQ(warnings(), 2u);
  // No material: nothing either, and no warning.
  const Recorded none = record(64, 48, 0);
  EXPECT_FALSE(none.output.has_value());
  EXPECT_TRUE(none.passes.empty());
  EXPECT_EQ(warnings(), 2u);
}

}  // namespace
}  // namespace tavik_neubtf_hybrid
