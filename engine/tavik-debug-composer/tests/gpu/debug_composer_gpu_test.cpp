// The debug composer's passes on lavapipe with the cooked pipelines: a texture
// viewed raw and two textures differenced.
#include <gtest/gtest.h>

#include "tavik_debug_composer/debug_composer_passes.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_debug_composer {
namespace {

namespace api = rg::gpu_testing::api;
using Rgba = std::array<std::uint8_t, 4>;

// Small on purpose: each row is 4 * 4 = 16 bytes, much less than the 256 bytes between row starts
// in the readback buffer.
constexpr std::uint32_t kSize = 4;

class DebugComposerGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Makes a texture in which all texels have one colour, so the expected result is the same
  // everywhere and doesn't depend on where the shader samples.
  std::shared_ptr<api::Texture> solid(const char* name, Rgba colour) {
    api::TextureCreateDesc desc;
    desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
    desc.width = kSize;
    desc.height = kSize;
    return texture_from_texels(name, desc, [&](std::uint32_t, std::uint32_t) {
      return std::vector<std::uint8_t>(colour.begin(), colour.end());
    });
  }
  // A slot names its texture by the label the graph registered. The graph is a parameter because
  // each test owns its graph and later moves it away, so this must be called before the move.
  static std::string label_of(const rg::RenderGraph& graph, const rg::RenderGraphTexture& texture) {
    for (const auto& [name, index] : graph.resource_debug_name_to_index_map()) {
      if (index == texture.handle.index()) return name;
    }
    return {};
  }
  // Runs the frame and gives back every texel of the composer's output.
  std::vector<Rgba> compose(rg::RenderGraph graph, const ComposerState& state) {
    // The composer's passes have to be in the graph before the copy is recorded, since the copy
    // reads their output. The graph is taken by value because compiling it consumes it.
    const std::optional<rg::RenderGraphHandle> output = add_debug_composer_passes(graph, shaders(), state);
    EXPECT_TRUE(output);
    // EXPECT_TRUE doesn't end the function, so this keeps the empty optional from being
    // dereferenced below. The failure is already recorded by then.
    if (!output) return {};
    // Copy the output into a CPU-readable buffer and read it back with the frame.
    rg::RenderGraphBuffer copy = graph.create_buffer("composed", 256 * (kSize - 1) + kSize * 4,
                                                     {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    // Rows start 256 bytes apart in the buffer, and the last one needs only its own texels. That
    // gives 256 * 3 + 16 = 784 bytes for 4 rows.
    rg::PassBuilder(graph, "copy out").copy_texture_to_buffer_raw(*output, copy);
    // The readback must be asked for while the graph is still being built; the id then picks out
    // its contents after the frame has run.
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    if (!contents) return {};
    // The last argument is the distance between rows and must agree with the 256 used for the
    // buffer size.
    return rgba8_texels(contents->buffers.at(0)->mapped_contents(), kSize, kSize, 256);
  }
};

TEST_F(DebugComposerGpuTest, ViewTextureShowsTheRawColour) {
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphTexture a = graph.import_texture(solid("a", {200, 100, 50, 255}));
  ComposerState state;
  state.operation = DebugOperation::ViewTexture;
  state.slot1 = TextureSelection{label_of(graph, a), 0};
  // The state is complete before the graph is moved into compose. The colour must come back
  // exactly, as viewing applies no change to it.
  for (const Rgba& texel : compose(std::move(graph), state)) EXPECT_EQ(texel, (Rgba{200, 100, 50, 255}));
}

TEST_F(DebugComposerGpuTest, DiffTexturesShowsTheAbsoluteDifference) {
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphTexture a = graph.import_texture(solid("a", {200, 100, 50, 255}));
  rg::RenderGraphTexture b = graph.import_texture(solid("b", {50, 150, 50, 255}));
  ComposerState state;
  // The diff mode stays at its default, which gives the absolute difference.
  state.operation = DebugOperation::DiffTextures;
  state.slot1 = TextureSelection{label_of(graph, a), 0};
  state.slot2 = TextureSelection{label_of(graph, b), 0};
  for (const Rgba& texel : compose(std::move(graph), state)) {
    // Red is 200 - 50 = 150. Green is 100 - 150 = -50, shown as 50, which proves the sign is
    // dropped. The tolerance of 1 leaves room for rounding when 8-bit values pass through floats.
    EXPECT_NEAR(texel[0], 150, 1);
    EXPECT_NEAR(texel[1], 50, 1);
    EXPECT_EQ(texel[2], 0);
    // Both alphas are 255, so a plain difference would give 0 and a transparent image; the output
    // must stay opaque.
    EXPECT_EQ(texel[3], 255);
  }
}

}  // namespace
}  // namespace tavik_debug_composer
