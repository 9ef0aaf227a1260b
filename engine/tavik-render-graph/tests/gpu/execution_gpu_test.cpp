// Whole frames on lavapipe: passes of every encoder kind in one graph, texture
// read-backs in the linear copy layout, aliased pooled buffers, a frame in
// pieces and bands against the same frame whole, and the fence values of
// consecutive frames. Validation, synchronization checks included, must stay
// silent.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tavik_render_backend_api/device_removal_handler.hpp>

#include <cstring>
#include <set>

#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {
namespace {

using gpu_testing::api::TextureFormat;
namespace api = gpu_testing::api;
namespace vk_support = gpu_testing::vk_support;
using gpu_testing::GpuFrameTest;
using vk_support::compile_glsl;
using vk_support::spirv_asset;

constexpr const char* kDoubleShader = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  RawBuffer source;
  RwRawBuffer destination;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 4) in;
void main() {
  Bindings b = loadBindings();
  const uint i = gl_GlobalInvocationID.x;
  rawStore(b.destination, i * 4u, rawLoad(b.source, i * 4u) * 2u + i);
}
)";

constexpr const char* kFullScreenVertex = R"(#version 460
void main() {
  vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
)";

// Writes the four words of the buffer as the pixel's RGBA bytes.
constexpr const char* kWordsFragment = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  RawBuffer words;
};
TAVIK_DECLARE_BINDINGS()
layout(location = 0) out vec4 colour;
void main() {
  Bindings b = loadBindings();
  colour = vec4(rawLoad(b.words, 0u), rawLoad(b.words, 4u), rawLoad(b.words, 8u), rawLoad(b.words, 12u)) / 255.0;
}
)";

// Writes each texel's coordinates into a storage image.
constexpr const char* kFillImageShader = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  uint width;
  uint height;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  textureStore(b.destination, ivec2(pixel), vec4(pixel.x, pixel.y, 7.0, 255.0) / 255.0);
}
)";

// Reads the image back into one word per texel.
constexpr const char* kImageToWordsShader = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  uint width;
  uint height;
  Texture source;
  RwRawBuffer destination;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  rawStore(b.destination, (pixel.y * b.width + pixel.x) * 4u, packUnorm4x8(textureLoad(b.source, ivec2(pixel), 0)));
}
)";

// A pattern of each texel's coordinates and group ids, one RGBA8 texel each.
constexpr const char* kPatternShader = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  uint width;
  uint height;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const uint word = (pixel.x * 2654435761u) ^ (pixel.y * 40503u) ^ (gl_WorkGroupID.y << 24) ^ gl_LocalInvocationIndex;
  textureStore(b.destination, ivec2(pixel), unpackUnorm4x8(word));
}
)";

// Each texel from two texels of the source in other rows and columns (so
// that every band of this pass reads texels other bands of the one before
// wrote), mixed with its own group's ids.
constexpr const char* kGatherShader = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  uint width;
  uint height;
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const uint near = packUnorm4x8(textureLoad(b.source, ivec2(pixel.x, (pixel.y * 7u + 3u) % b.height), 0));
  const uint far = packUnorm4x8(textureLoad(b.source, ivec2((pixel.x * 5u) % b.width, b.height - 1u - pixel.y), 0));
  const uint word = near ^ ((far << 7) | (far >> 25)) ^ (gl_WorkGroupID.x * 977u + gl_WorkGroupID.y * 131u);
  textureStore(b.destination, ivec2(pixel), unpackUnorm4x8(word));
}
)";

// The image as one word a texel, rows reversed, and the dispatch's group
// count in each word (so that its pipeline is never banded).
constexpr const char* kCountedWordsShader = R"(#version 460
#include "bindless.glsl"
struct Bindings {
  uint width;
  uint height;
  Texture source;
  RwRawBuffer destination;
};
TAVIK_DECLARE_BINDINGS()
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const uint word = packUnorm4x8(textureLoad(b.source, ivec2(pixel.x, b.height - 1u - pixel.y), 0));
  rawStore(b.destination, (pixel.y * b.width + pixel.x) * 4u, word + gl_NumWorkGroups.y * 65536u);
}
)";

// Triangles of each draw at places and depths of its first instance, so that
// later draws lie partly behind earlier ones; each in a colour of its own.
constexpr const char* kTrianglesVertex = R"(#version 460
layout(location = 0) flat out uint colour_word;
uint mixed(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  return x ^ (x >> 16);
}
void main() {
  const uint triangle = uint(gl_VertexIndex) / 3u;
  const uint h = mixed(uint(gl_InstanceIndex) * 977u + triangle * 131u + 1u);
  const vec2 centre = vec2(float(h & 255u), float((h >> 8) & 255u)) / 127.5 - 1.0;
  const vec2 corners[3] = vec2[](vec2(-0.9, -0.6), vec2(0.8, -0.7), vec2(0.1, 0.9));
  gl_Position = vec4(centre + corners[gl_VertexIndex % 3] * 0.8, float((h >> 16) & 63u) / 64.0 + 0.005, 1.0);
  colour_word = mixed(h) | 0xFF000000u;
}
)";

constexpr const char* kTrianglesFragment = R"(#version 460
layout(location = 0) flat in uint colour_word;
layout(location = 0) out vec4 colour;
void main() { colour = unpackUnorm4x8(colour_word); }
)";

// The raster-piece tests' targets, and the triangles each of their draws makes.
constexpr std::uint32_t kPieceSize = 64;
constexpr std::uint32_t kPieceTriangles = 4;

class ExecutionGpuTest : public GpuFrameTest {
 protected:
  void clear_dispatch_draw_and_copy(bool in_pieces);
  // kTrianglesVertex's triangles, depth-tested.
  auto triangles_pipeline() {
    api::GraphicsState state;
    state.render_pass_desc.render_targets = {{api::LoadOp::Clear, api::StoreOp::Store, TextureFormat::R8g8b8a8Unorm}};
    state.render_pass_desc.depth_stencil_target = api::DepthStencilTargetDesc{};
    state.render_state.depth = {
        .depth_test_enable = true, .depth_write_enable = true, .depth_func = api::CompareFunc::Less};
    return device().create_vs_ps_pipeline("triangles", spirv_asset(compile_glsl("triangles", "vert", kTrianglesVertex)),
                                          spirv_asset(compile_glsl("triangles", "frag", kTrianglesFragment)), state);
  }
  // The pass "triangles" of `entries` into a cleared colour target and a
  // depth target it discards; the colour's read-back.
  std::uint64_t draw_triangles(RenderGraph& graph, std::vector<IndirectDrawEntry> entries);
  // The colour words of the read-back, as the next frame takes them.
  std::vector<std::uint32_t> read_colour(std::uint64_t readback);
  // Runs `compiled` a piece at a time, indirect entries in runs of `draws`,
  // and waits for it; the pieces it went to the queue in.
  std::vector<CompiledRenderGraph::Piece> run_in_pieces(CompiledRenderGraph compiled, std::uint32_t draws) {
    auto queue = device().graphics_queue();
    std::vector<CompiledRenderGraph::Piece> pieces;
    ExecutionResult result = std::move(compiled).execute_in_pieces(
        device(), *queue, nullptr, [&](api::Fence&, CompiledRenderGraph::Piece piece) { pieces.push_back(piece); },
        CompiledRenderGraph::kGroupsPerPiece, draws);
    CompiledRenderGraph::submit(result.signal, {}, *queue, {})->wait();
    store_.emplace(std::move(result.executed).release_store());
    return pieces;
  }
};

const api::BufferCreateDesc kStorage{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};

std::vector<std::uint32_t> words_of(std::span<const std::byte> bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::uint64_t ExecutionGpuTest::draw_triangles(RenderGraph& graph, std::vector<IndirectDrawEntry> entries) {
  RenderGraphTexture colour = graph.create_render_target("colour", kPieceSize, kPieceSize, TextureFormat::R8g8b8a8Unorm,
                                                         api::Msaa::None, api::ColorClearValue{{0.f, 0.f, 0.f, 0.f}});
  TextureDesc depth_desc = TextureDesc::create(TextureDimension::d2(kPieceSize, kPieceSize), TextureFormat::D32Float,
                                               api::TextureUsage::DEPTH);
  depth_desc.clear_value = api::DepthClearValue{1.0F, 0};
  RenderGraphTexture depth = graph.create_texture("depth", depth_desc);
  std::vector<std::uint32_t> indices(3 * kPieceTriangles);
  for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
  RenderGraphBuffer index_buffer = graph.create_buffer_from_data(
      "indices", api::MemoryLocation::CpuToGpu, api::BufferUsage::IndexBuffer, std::span<const std::uint32_t>(indices));
  PassBuilder(graph, "triangles")
      .into_render_pass()
      .render_target(colour, api::LoadOp::Clear, api::StoreOp::Store)
      .depth_stencil(depth, api::LoadOp::Clear, api::StoreOp::Discard, 0, api::LoadOp::Discard, api::StoreOp::Discard)
      .draw_indexed_indirect(IndexFormat::U32, index_buffer, 0, std::move(entries));
  return graph.enqueue_readback({}, std::span(&colour, 1));
}

std::vector<std::uint32_t> ExecutionGpuTest::read_colour(std::uint64_t readback) {
  RenderGraph next = new_graph();
  std::optional<ReadbackContents> contents = next.take_readback(readback);
  store_.emplace(std::move(next.store()));
  EXPECT_TRUE(contents);
  return contents ? words_of(contents->textures.at(0)->mapped_contents()) : std::vector<std::uint32_t>{};
}

// Whole, and a pass a submission with another store's frame submitted after
// each piece, as the loading screen's frames go between a first frame's pieces.
TEST_F(ExecutionGpuTest, ClearDispatchDrawAndCopyGiveTheExpectedBytes) {
  for (const bool in_pieces : {false, true}) {
    SCOPED_TRACE(in_pieces ? "in pieces" : "whole");
    clear_dispatch_draw_and_copy(in_pieces);
  }
}

void ExecutionGpuTest::clear_dispatch_draw_and_copy(bool in_pieces) {
  constexpr std::uint32_t kSize = 4;
  const auto compute =
      device().create_compute_pipeline("double", spirv_asset(compile_glsl("double", "comp", kDoubleShader)));
  api::GraphicsState state;
  state.render_pass_desc.render_targets = {{api::LoadOp::Clear, api::StoreOp::Store, TextureFormat::R8g8b8a8Unorm}};
  const auto raster =
      device().create_vs_ps_pipeline("words", spirv_asset(compile_glsl("full screen", "vert", kFullScreenVertex)),
                                     spirv_asset(compile_glsl("words", "frag", kWordsFragment)), state);

  RenderGraph graph = new_graph();
  RenderGraphBuffer values = graph.create_buffer("values", 16, kStorage);
  RenderGraphBuffer doubled = graph.create_buffer("doubled", 16, kStorage);
  RenderGraphTexture target = graph.create_render_target("target", kSize, kSize, TextureFormat::R8g8b8a8Unorm,
                                                         api::Msaa::None, api::ColorClearValue{{0.f, 0.f, 0.f, 0.f}});
  PassBuilder(graph, "clear").clear_buffer(values, 7);
  PassBuilder(graph, "double").read(values).write(doubled).dispatch(compute, 1, 1, 1);
  PassBuilder(graph, "draw")
      .read(doubled)
      .into_render_pass()
      .render_target(target, api::LoadOp::Clear, api::StoreOp::Store)
      .draw(raster, 3, 1);
  const std::uint64_t readback = graph.enqueue_readback(std::span(&doubled, 1), std::span(&target, 1));
  CompiledRenderGraph compiled = compile(std::move(graph));
  EXPECT_EQ(compiled.pass_groups.size(), 4u) << "clear, dispatch, draw and the copies each wait for the one before";
  if (in_pieces) {
    auto queue = device().graphics_queue();
    std::optional<RenderGraphPersistentStore> other(std::in_place, device());
    std::size_t pieces = 0;
    const auto other_frame = [&](api::Fence&, CompiledRenderGraph::Piece) {
      ++pieces;
      RenderGraph between(std::move(*other));
      RenderGraphBuffer source = between.create_buffer("between source", 16, kStorage);
      RenderGraphBuffer result = between.create_buffer("between result", 16, kStorage);
      PassBuilder(between, "between clear").clear_buffer(source, 3);
      PassBuilder(between, "between double").read(source).write(result).dispatch(compute, 1, 1, 1);
      other.emplace(std::move(compile(std::move(between), result).execute_and_submit(device(), *queue, {}).executed)
                        .release_store());
    };
    ExecutionResult result = std::move(compiled).execute_in_pieces(device(), *queue, nullptr, other_frame);
    EXPECT_EQ(pieces, 5u) << "clear, dispatch, draw and the two read-back copies";
    CompiledRenderGraph::submit(result.signal, {}, *queue, {})->wait();
    store_.emplace(std::move(result.executed).release_store());
  } else {
    run(std::move(compiled));
  }

  RenderGraph next = new_graph();
  const std::optional<ReadbackContents> contents = next.take_readback(readback);
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->buffers.size(), 1u);
  ASSERT_EQ(contents->textures.size(), 1u);
  EXPECT_EQ(words_of(contents->buffers[0]->mapped_contents()), (std::vector<std::uint32_t>{14, 15, 16, 17}));
  const std::span<const std::byte> texels = contents->textures[0]->mapped_contents();
  ASSERT_EQ(texels.size(), 256u * (kSize - 1) + kSize * 4);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::byte* texel = texels.data() + y * 256 + x * 4;
      EXPECT_EQ(std::to_integer<int>(texel[0]), 14) << x << "," << y;
      EXPECT_EQ(std::to_integer<int>(texel[1]), 15) << x << "," << y;
      EXPECT_EQ(std::to_integer<int>(texel[2]), 16) << x << "," << y;
      EXPECT_EQ(std::to_integer<int>(texel[3]), 17) << x << "," << y;
    }
  }
  store_.emplace(std::move(next.store()));
}

TEST_F(ExecutionGpuTest, TextureReadBackUsesTheLinearCopyLayout) {
  constexpr std::uint32_t kWidth = 65;
  constexpr std::uint32_t kHeight = 2;
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = kWidth;
  desc.height = kHeight;
  std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
  const auto texel_value = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return static_cast<std::uint8_t>((x * 3 + y * 101 + c * 17) & 0xFF);
  };
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) bytes[y * 512 + x * 4 + c] = std::byte{texel_value(x, y, c)};
    }
  }
  auto texture = device().create_texture_with_data("65 x 2", desc, bytes);

  RenderGraph graph = new_graph();
  RenderGraphTexture imported = graph.import_texture(texture);
  const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
  run(compile(std::move(graph)));

  RenderGraph next = new_graph();
  const std::optional<ReadbackContents> contents = next.take_readback(readback);
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->textures.size(), 1u);
  EXPECT_EQ(contents->textures[0]->size_in_bytes(), 772u) << "two 512-byte rows, the last one unpadded";
  const std::span<const std::byte> copied = contents->textures[0]->mapped_contents();
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        ASSERT_EQ(std::to_integer<int>(copied[y * 512 + x * 4 + c]), texel_value(x, y, c)) << x << "," << y << "," << c;
      }
    }
  }
  store_.emplace(std::move(next.store()));
}

// "first" is freed after its last group and "second", of the same
// description, is created later in the same frame from the pool: one GPU
// buffer under two graph resources. The back end must order the copy out of
// "first" before the copy into "second".
TEST_F(ExecutionGpuTest, AliasedPooledBufferKeepsItsAccessesOrdered) {
  RenderGraph graph = new_graph();
  RenderGraphBuffer first = graph.create_buffer("first", 64, kStorage);
  RenderGraphBuffer middle = graph.create_buffer("middle", 32, kStorage);
  RenderGraphBuffer second = graph.create_buffer("second", 64, kStorage);
  RenderGraphBuffer kept = graph.create_buffer("kept", 64, kStorage);
  PassBuilder(graph, "fill first").clear_buffer(first, 0x11111111u);
  PassBuilder(graph, "first to kept").copy_buffer_to_buffer(first, kept);
  PassBuilder(graph, "fill middle").read_without_binding(kept).clear_buffer(middle, 3);
  PassBuilder(graph, "fill second").read_without_binding(middle).clear_buffer(second, 0x22222222u);
  const std::uint64_t both = graph.enqueue_readback(std::span(&kept, 1), {});
  const std::uint64_t other = graph.enqueue_readback(std::span(&second, 1), {});
  run(compile(std::move(graph)), [&](ExecutedRenderGraph& executed) {
    EXPECT_EQ(executed.get_buffer(first), executed.get_buffer(second)) << "the pool hands the freed buffer on";
  });

  RenderGraph next = new_graph();
  const auto kept_contents = next.take_readback(both);
  const auto second_contents = next.take_readback(other);
  ASSERT_TRUE(kept_contents && second_contents);
  EXPECT_EQ(words_of(kept_contents->buffers[0]->mapped_contents()), std::vector<std::uint32_t>(16, 0x11111111u));
  EXPECT_EQ(words_of(second_contents->buffers[0]->mapped_contents()), std::vector<std::uint32_t>(16, 0x22222222u));
  store_.emplace(std::move(next.store()));
}

// Independent dispatches share one group and run without waiting for each
// other under parallel encoders. The command marker each dispatch's scope
// writes with an inline buffer update is still a transfer write to a buffer
// every shader can reach, so it must be ordered before that dispatch under
// sequential and parallel encoders alike, at every marker logging level.
TEST_F(ExecutionGpuTest, IndependentDispatchesInOneGroupKeepTheirMarkerWritesOrdered) {
  namespace removal = api::device_removal_handler;
  const auto compute =
      device().create_compute_pipeline("double", spirv_asset(compile_glsl("double", "comp", kDoubleShader)));
  struct RestoreToggles {
    bool parallel = kParallelEncoders.get();
    removal::TdrLogLevel level = removal::kTdrLogging.get();
    ~RestoreToggles() {
      kParallelEncoders.set(parallel);
      removal::kTdrLogging.set(level);
    }
  } restore;
  // Without markers a parallel encoder starts independent dispatches with no
  // barrier between them, as it is meant to; the synchronization checks treat
  // every bindless binding as used by every dispatch and would report that,
  // so the parallel rows are the ones with markers.
  const struct {
    bool parallel;
    removal::TdrLogLevel level;
  } cases[] = {
      {true, removal::TdrLogLevel::Minimal},  {true, removal::TdrLogLevel::Full},  {false, removal::TdrLogLevel::Off},
      {false, removal::TdrLogLevel::Minimal}, {false, removal::TdrLogLevel::Full},
  };
  for (const auto& [parallel, level] : cases) {
    kParallelEncoders.set(parallel);
    removal::kTdrLogging.set(level);
    SCOPED_TRACE(fmt::format("parallel encoders {}, marker level {}", parallel, static_cast<int>(level)));
    RenderGraph graph = new_graph();
    const std::vector<std::uint32_t> source{1, 2, 3, 4};
    RenderGraphBuffer values = graph.create_buffer_from_data(
        "values", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::span<const std::uint32_t>(source));
    std::vector<RenderGraphBuffer> outputs;
    for (const char* name : {"first", "second", "third"}) {
      outputs.push_back(graph.create_buffer(name, 16, {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage}));
      PassBuilder(graph, name).read(values).write(outputs.back()).dispatch(compute, 1, 1, 1);
    }
    const std::uint64_t readback = graph.enqueue_readback(outputs, {});
    CompiledRenderGraph compiled = compile(std::move(graph));
    ASSERT_FALSE(compiled.pass_groups.empty());
    EXPECT_EQ(compiled.pass_groups.front().passes.size(), 3u) << "the dispatches share a group";
    run(std::move(compiled));

    RenderGraph next = new_graph();
    const std::optional<ReadbackContents> contents = next.take_readback(readback);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->buffers.size(), 3u);
    for (const auto& buffer : contents->buffers) {
      EXPECT_EQ(words_of(buffer->mapped_contents()), (std::vector<std::uint32_t>{2, 5, 8, 11}));
    }
    store_.emplace(std::move(next.store()));
    vk_support::wait_for_idle(*device().graphics_queue());
    vk_support::expect_no_validation_errors();
    tavik_foundation::testing::capture_logs().clear();
  }
}

// A storage image written by a dispatch in one group and read by a dispatch of
// the next, with a transfer in each group as a frame has (the clear of a
// histogram, of an atomic counter): the next group's first dispatch must wait
// for the write, through the transfer's barrier in between. Each group holds
// one dispatch, so the synchronization checks see exactly the barriers the
// parallel encoders place.
TEST_F(ExecutionGpuTest, AStorageImageWrittenInOneParallelGroupIsReadByTheNextGroupAfterABarrier) {
  namespace removal = api::device_removal_handler;
  constexpr std::uint32_t kWidth = 16;
  constexpr std::uint32_t kHeight = 8;
  const auto fill =
      device().create_compute_pipeline("fill image", spirv_asset(compile_glsl("fill image", "comp", kFillImageShader)));
  const auto to_words = device().create_compute_pipeline(
      "image to words", spirv_asset(compile_glsl("image to words", "comp", kImageToWordsShader)));
  struct RestoreToggles {
    bool parallel = kParallelEncoders.get();
    removal::TdrLogLevel level = removal::kTdrLogging.get();
    ~RestoreToggles() {
      kParallelEncoders.set(parallel);
      removal::kTdrLogging.set(level);
    }
  } restore;
  // No command markers: their writes would put a barrier before every dispatch.
  kParallelEncoders.set(true);
  removal::kTdrLogging.set(removal::TdrLogLevel::Off);

  RenderGraph graph = new_graph();
  const std::array<std::uint32_t, 2> extent{kWidth, kHeight};
  RenderGraphTexture image = graph.create_texture(
      "written image", TextureDesc::storage(TextureDimension::d2(kWidth, kHeight), TextureFormat::R8g8b8a8Unorm));
  RenderGraphBuffer earlier = graph.create_buffer("cleared beside the write", 64, kStorage);
  // Read back: the words, and the buffer cleared beside the read.
  // Both are read where they were written, so no copy joins the read's group.
  const api::BufferCreateDesc mapped{api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage};
  std::vector<RenderGraphBuffer> outputs;
  outputs.push_back(graph.create_buffer("words", std::uint64_t{kWidth} * kHeight * 4, mapped));
  outputs.push_back(graph.create_buffer("cleared beside the read", 64, mapped));
  PassBuilder(graph, "clear beside the write").clear_buffer(earlier, 1);
  PassBuilder(graph, "fill image").constants(extent).write(image).dispatch(fill, 2, 1, 1);
  PassBuilder(graph, "clear beside the read").clear_buffer(outputs[1], 2);
  PassBuilder(graph, "image to words")
      .constants(extent)
      .read(image)
      .write(outputs[0])
      .read_without_binding(earlier)
      .dispatch(to_words, 2, 1, 1);
  const std::uint64_t readback = graph.enqueue_readback(outputs, {});
  CompiledRenderGraph compiled = compile(std::move(graph));
  std::vector<std::vector<std::string>> groups;
  for (const PassGroup& group : compiled.pass_groups) {
    groups.emplace_back();
    for (const PassRecord& pass : group.passes) groups.back().emplace_back(pass.name.view());
  }
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (std::vector<std::string>{"clear beside the write", "fill image"}));
  EXPECT_EQ(groups[1], (std::vector<std::string>{"clear beside the read", "image to words"}));
  run(std::move(compiled));

  RenderGraph next = new_graph();
  const std::optional<ReadbackContents> contents = next.take_readback(readback);
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->buffers.size(), 2u);
  const std::vector<std::uint32_t> read = words_of(contents->buffers[0]->mapped_contents());
  ASSERT_EQ(read.size(), std::size_t{kWidth} * kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      EXPECT_EQ(read[y * kWidth + x], x | y << 8 | 7u << 16 | 255u << 24) << x << "," << y;
    }
  }
  store_.emplace(std::move(next.store()));
}

// A small frame of three dispatches, each reading what the one before wrote
// across rows, gives the same bits whole and in pieces cut into bands of one
// row of groups, with another store's frame submitted between the pieces as
// the loading screen's are and no wait for any piece; the pass whose shader
// reads the group count stays whole. A skipped band changes the words; a
// piece without its barrier is a hazard for the synchronization checks where
// it begins with a plain dispatch (the validation layer here does not track
// `vkCmdDispatchBase`, so a later band's own barrier is not checked by it).
TEST_F(ExecutionGpuTest, AFrameInBandsGivesTheBitsOfTheWholeFrame) {
  namespace removal = api::device_removal_handler;
  struct RestoreToggles {
    removal::TdrLogLevel level = removal::kTdrLogging.get();
    ~RestoreToggles() { removal::kTdrLogging.set(level); }
  } restore;
  // No command markers: their writes put barriers of their own between the
  // pieces, which would hide a piece's missing one.
  removal::kTdrLogging.set(removal::TdrLogLevel::Off);
  constexpr std::uint32_t kWidth = 64;
  constexpr std::uint32_t kHeight = 44;  // six rows of groups, the last one partly outside
  constexpr std::uint32_t kGroupsX = kWidth / 8, kGroupsY = (kHeight + 7) / 8;
  const auto pattern =
      device().create_compute_pipeline("pattern", spirv_asset(compile_glsl("pattern", "comp", kPatternShader)));
  const auto gather =
      device().create_compute_pipeline("gather", spirv_asset(compile_glsl("gather", "comp", kGatherShader)));
  const auto counted = device().create_compute_pipeline(
      "counted words", spirv_asset(compile_glsl("counted words", "comp", kCountedWordsShader)));
  EXPECT_TRUE(pattern->dispatches_in_bands());
  EXPECT_TRUE(gather->dispatches_in_bands());
  EXPECT_FALSE(counted->dispatches_in_bands());
  const auto double_words =
      device().create_compute_pipeline("double", spirv_asset(compile_glsl("double", "comp", kDoubleShader)));

  const auto frame = [&](std::uint64_t& readback) {
    RenderGraph graph = new_graph();
    const std::array<std::uint32_t, 2> extent{kWidth, kHeight};
    const TextureDesc desc = TextureDesc::storage(TextureDimension::d2(kWidth, kHeight), TextureFormat::R8g8b8a8Unorm);
    RenderGraphTexture first = graph.create_texture("pattern", desc);
    RenderGraphTexture second = graph.create_texture("gathered", desc);
    const api::BufferCreateDesc mapped{api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage};
    RenderGraphBuffer words = graph.create_buffer("words", std::uint64_t{kWidth} * kHeight * 4, mapped);
    PassBuilder(graph, "pattern").constants(extent).write(first).dispatch(pattern, kGroupsX, kGroupsY, 1);
    PassBuilder(graph, "gather").constants(extent).read(first).write(second).dispatch(gather, kGroupsX, kGroupsY, 1);
    PassBuilder(graph, "counted words")
        .constants(extent)
        .read(second)
        .write(words)
        .dispatch(counted, kGroupsX, kGroupsY, 1);
    readback = graph.enqueue_readback(std::span(&words, 1), std::span(&second, 1));
    return compile(std::move(graph));
  };
  const auto read = [&](std::uint64_t readback) {
    RenderGraph next = new_graph();
    std::optional<ReadbackContents> contents = next.take_readback(readback);
    store_.emplace(std::move(next.store()));
    EXPECT_TRUE(contents);
    std::vector<std::vector<std::uint32_t>> read;
    if (!contents) return read;
    read.push_back(words_of(contents->buffers.at(0)->mapped_contents()));
    read.push_back(words_of(contents->textures.at(0)->mapped_contents()));
    return read;
  };

  std::uint64_t readback = 0;
  run(frame(readback));
  const std::vector<std::vector<std::uint32_t>> whole = read(readback);
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_EQ(whole[0].size(), std::size_t{kWidth} * kHeight);
  EXPECT_GT(std::set(whole[0].begin(), whole[0].end()).size(), std::size_t{kWidth} * kHeight / 2)
      << "the frame draws a pattern, not a few values";

  auto queue = device().graphics_queue();
  std::optional<RenderGraphPersistentStore> other(std::in_place, device());
  std::size_t pieces = 0;
  std::size_t bands = 0;
  const auto other_frame = [&](api::Fence& submitted, CompiledRenderGraph::Piece piece) {
    bands += piece == CompiledRenderGraph::Piece::Band ? 1 : 0;
    // No wait for the piece: only the barriers each piece records order it after the ones before.
    (void)submitted;
    ++pieces;
    RenderGraph between(std::move(*other));
    RenderGraphBuffer source = between.create_buffer("between source", 16, kStorage);
    RenderGraphBuffer result = between.create_buffer("between result", 16, kStorage);
    PassBuilder(between, "between clear").clear_buffer(source, 3);
    PassBuilder(between, "between double").read(source).write(result).dispatch(double_words, 1, 1, 1);
    other.emplace(std::move(compile(std::move(between), result).execute_and_submit(device(), *queue, {}).executed)
                      .release_store());
  };
  // One row of groups a band.
  ExecutionResult result =
      std::move(frame(readback)).execute_in_pieces(device(), *queue, nullptr, other_frame, kGroupsX);
  EXPECT_EQ(pieces, 2 * kGroupsY + 1 + 1) << "two passes in bands of a row, one whole, and the image's read-back copy";
  EXPECT_EQ(bands, 2 * kGroupsY);
  CompiledRenderGraph::submit(result.signal, {}, *queue, {})->wait();
  store_.emplace(std::move(result.executed).release_store());
  const std::vector<std::vector<std::uint32_t>> banded = read(readback);
  ASSERT_EQ(banded.size(), 2u);
  EXPECT_TRUE(banded[0] == whole[0]) << "the words differ";
  EXPECT_TRUE(banded[1] == whole[1]) << "the gathered image differs";
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::size_t differing = 0;
    for (std::uint32_t x = 0; x < kWidth; ++x) differing += banded[0][y * kWidth + x] != whole[0][y * kWidth + x];
    EXPECT_EQ(differing, 0u) << "row " << (kHeight - 1 - y) << " of the gathered image";
  }
}

// A raster pass of three indirect draw entries, each with a count the GPU
// writes (one of them below its entry's most draws), into a cleared colour
// target and a depth target the pass discards: in pieces it goes to the queue
// as a piece per entry, the later ones loading what the one before stored,
// and gives the pixels of the pass drawn whole, every word. Each entry's
// draws lie partly behind the earlier entries', so a piece that clears
// either target, or is left out, changes pixels.
TEST_F(ExecutionGpuTest, ARasterPassInPiecesOfItsDrawEntriesGivesThePixelsOfTheWholePass) {
  constexpr std::uint32_t kMostDraws = 4;
  const auto triangles = triangles_pipeline();
  // Per entry: how many of its draws the GPU's count lets through.
  const std::array<std::uint32_t, 3> counts{3, 2, 4};

  const auto frame = [&](std::uint64_t& readback) {
    RenderGraph graph = new_graph();
    std::vector<IndirectDrawEntry> entries;
    std::vector<RenderGraphBuffer> buffers;
    for (std::uint32_t e = 0; e < counts.size(); ++e) {
      // Each command as the culling writes it: its draw slot, then the index
      // count, instance count, first index, vertex offset and first instance.
      std::vector<std::uint32_t> commands;
      for (std::uint32_t d = 0; d < kMostDraws; ++d) {
        commands.insert(commands.end(), {d, 3 * kPieceTriangles, 1, 0, 0, 10 * e + d});
      }
      buffers.push_back(graph.create_buffer_from_data(fmt::format("arguments {}", e), api::MemoryLocation::CpuToGpu,
                                                      api::BufferUsage::IndirectArgs,
                                                      std::span<const std::uint32_t>(commands)));
      RenderGraphBuffer count = graph.create_buffer(fmt::format("count {}", e), 4,
                                                    {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs});
      PassBuilder(graph, DebugName(fmt::format("count {}", e))).clear_buffer(count, counts[e]);
      IndirectDrawEntry entry;
      entry.pipeline = triangles;
      entry.argument_buffer = buffers.back().handle.current();
      entry.count_buffer = count.handle.current();
      entry.max_draw_count = kMostDraws;
      entries.push_back(std::move(entry));
      buffers.push_back(std::move(count));
    }
    readback = draw_triangles(graph, std::move(entries));
    return compile(std::move(graph));
  };
  const auto read = [&](std::uint64_t readback) { return read_colour(readback); };

  std::uint64_t readback = 0;
  run(frame(readback));
  const std::vector<std::uint32_t> whole = read(readback);
  ASSERT_EQ(whole.size(), std::size_t{kPieceSize} * kPieceSize);
  // Many triangles, over the cleared target in places.
  const std::set<std::uint32_t> shown(whole.begin(), whole.end());
  EXPECT_GT(shown.size(), 12u) << "the pass draws many triangles, not a few colours";
  EXPECT_TRUE(shown.contains(0u)) << "the triangles leave some of the cleared target";

  auto queue = device().graphics_queue();
  std::vector<CompiledRenderGraph::Piece> pieces;
  ExecutionResult result =
      std::move(frame(readback))
          .execute_in_pieces(device(), *queue, nullptr,
                             [&](api::Fence&, CompiledRenderGraph::Piece piece) { pieces.push_back(piece); });
  CompiledRenderGraph::submit(result.signal, {}, *queue, {})->wait();
  store_.emplace(std::move(result.executed).release_store());
  using Piece = CompiledRenderGraph::Piece;
  EXPECT_EQ(std::count(pieces.begin(), pieces.end(), Piece::DrawEntry), 3) << "a piece per draw entry";
  const std::vector<std::uint32_t> in_pieces = read(readback);
  ASSERT_EQ(in_pieces.size(), whole.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) differing += in_pieces[i] != whole[i];
  EXPECT_EQ(differing, 0u) << "of " << whole.size() << " pixels differ";
}

// One indexed indirect entry of ten commands whose count the GPU writes, in
// pieces of at most three draws: past three counted draws it goes to the
// queue as a piece per run of three of its commands (the last run shorter, a
// count above the entry's most draws capped at them), each a copy of its
// commands drawn with no count, and gives the pixels of the entry drawn
// whole, every word. Each draw's triangles lie partly behind the earlier
// draws', so a run left out, or one drawing a command past the count,
// changes pixels.
TEST_F(ExecutionGpuTest, AnIndirectEntryInRunsOfItsDrawsGivesThePixelsOfTheWholeEntry) {
  constexpr std::uint32_t kMostDraws = 10;
  constexpr std::uint32_t kDrawsPerPiece = 3;
  const auto triangles = triangles_pipeline();
  struct Case {
    std::uint32_t count;  // as the GPU writes it
    std::size_t runs;     // the pieces of runs it goes to the queue in
  };
  const std::array<Case, 4> cases{{{7, 3}, {9, 3}, {12, 4}, {3, 0}}};

  const auto frame = [&](std::uint32_t counted, std::uint64_t& readback) {
    RenderGraph graph = new_graph();
    // Each command as the culling writes it: its draw slot, then the index
    // count, instance count, first index, vertex offset and first instance.
    std::vector<std::uint32_t> commands;
    for (std::uint32_t d = 0; d < kMostDraws; ++d)
      commands.insert(commands.end(), {d, 3 * kPieceTriangles, 1, 0, 0, d});
    RenderGraphBuffer arguments =
        graph.create_buffer_from_data("arguments", api::MemoryLocation::CpuToGpu, api::BufferUsage::IndirectArgs,
                                      std::span<const std::uint32_t>(commands));
    RenderGraphBuffer count =
        graph.create_buffer("count", 4, {api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs});
    PassBuilder(graph, "count").clear_buffer(count, counted);
    IndirectDrawEntry entry;
    entry.pipeline = triangles;
    entry.argument_buffer = arguments.handle.current();
    entry.count_buffer = count.handle.current();
    entry.max_draw_count = kMostDraws;
    std::vector<IndirectDrawEntry> entries;
    entries.push_back(std::move(entry));
    readback = draw_triangles(graph, std::move(entries));
    return compile(std::move(graph));
  };
  const auto read = [&](std::uint64_t readback) { return read_colour(readback); };

  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} draws counted", c.count));
    std::uint64_t readback = 0;
    run(frame(c.count, readback));
    const std::vector<std::uint32_t> whole = read(readback);
    ASSERT_EQ(whole.size(), std::size_t{kPieceSize} * kPieceSize);
    const std::set<std::uint32_t> shown(whole.begin(), whole.end());
    EXPECT_GT(shown.size(), 8u) << "the entry draws many triangles, not a few colours";
    EXPECT_TRUE(shown.contains(0u)) << "the triangles leave some of the cleared target";

    const std::vector<CompiledRenderGraph::Piece> pieces = run_in_pieces(frame(c.count, readback), kDrawsPerPiece);
    EXPECT_EQ(static_cast<std::size_t>(std::count(pieces.begin(), pieces.end(), CompiledRenderGraph::Piece::DrawRun)),
              c.runs);
    const std::vector<std::uint32_t> in_runs = read(readback);
    ASSERT_EQ(in_runs.size(), whole.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) differing += in_runs[i] != whole[i];
    EXPECT_EQ(differing, 0u) << "of " << whole.size() << " pixels differ";
  }
}

// An entry whose commands start past byte 0 of their buffer, and whose count
// lies past byte 0 of its own, draws those commands and that count: the
// pixels of the same commands and count at byte 0, drawn whole and in runs
// of three draws. Before the entry's commands lie two others, and the word at
// byte 0 of its count buffer lets one draw through, so an offset dropped on
// the way to the command buffer draws other triangles.
TEST_F(ExecutionGpuTest, AnIndirectEntryDrawsTheCommandsAndCountAtItsOffsets) {
  constexpr std::uint32_t kMostDraws = 6;
  constexpr std::uint32_t kCounted = 5;
  constexpr std::uint32_t kLeading = 2;  // commands before the entry's
  constexpr std::uint32_t kDrawsPerPiece = 3;
  const auto triangles = triangles_pipeline();
  const auto frame = [&](bool offset, std::uint64_t& readback) {
    RenderGraph graph = new_graph();
    // Each command as the culling writes it: its draw slot, then the index
    // count, instance count, first index, vertex offset and first instance.
    std::vector<std::uint32_t> commands;
    if (offset) {
      for (std::uint32_t d = 0; d < kLeading; ++d)
        commands.insert(commands.end(), {d, 3 * kPieceTriangles, 1, 0, 0, 50 + d});
    }
    for (std::uint32_t d = 0; d < kMostDraws; ++d)
      commands.insert(commands.end(), {d, 3 * kPieceTriangles, 1, 0, 0, d});
    const std::vector<std::uint32_t> counts =
        offset ? std::vector<std::uint32_t>{1, 0, kCounted} : std::vector<std::uint32_t>{kCounted};
    RenderGraphBuffer arguments =
        graph.create_buffer_from_data("arguments", api::MemoryLocation::CpuToGpu, api::BufferUsage::IndirectArgs,
                                      std::span<const std::uint32_t>(commands));
    RenderGraphBuffer count = graph.create_buffer_from_data(
        "count", api::MemoryLocation::CpuToGpu, api::BufferUsage::IndirectArgs, std::span<const std::uint32_t>(counts));
    IndirectDrawEntry entry;
    entry.pipeline = triangles;
    entry.argument_buffer = arguments.handle.current();
    entry.argument_offset = offset ? kLeading * 24 : 0;
    entry.count_buffer = count.handle.current();
    entry.count_offset = offset ? 8 : 0;
    entry.max_draw_count = kMostDraws;
    std::vector<IndirectDrawEntry> entries;
    entries.push_back(std::move(entry));
    readback = draw_triangles(graph, std::move(entries));
    return compile(std::move(graph));
  };

  std::uint64_t readback = 0;
  run(frame(false, readback));
  const std::vector<std::uint32_t> at_zero = read_colour(readback);
  ASSERT_EQ(at_zero.size(), std::size_t{kPieceSize} * kPieceSize);
  EXPECT_GT(std::set<std::uint32_t>(at_zero.begin(), at_zero.end()).size(), 8u) << "many triangles, not a few colours";

  run(frame(true, readback));
  const std::vector<std::uint32_t> whole = read_colour(readback);
  ASSERT_EQ(whole.size(), at_zero.size());
  const std::vector<CompiledRenderGraph::Piece> pieces = run_in_pieces(frame(true, readback), kDrawsPerPiece);
  EXPECT_EQ(std::count(pieces.begin(), pieces.end(), CompiledRenderGraph::Piece::DrawRun), 2) << "five counted draws";
  const std::vector<std::uint32_t> in_runs = read_colour(readback);
  ASSERT_EQ(in_runs.size(), at_zero.size());
  std::size_t differing_whole = 0, differing_in_runs = 0;
  for (std::size_t i = 0; i < at_zero.size(); ++i) {
    differing_whole += whole[i] != at_zero[i];
    differing_in_runs += in_runs[i] != at_zero[i];
  }
  EXPECT_EQ(differing_whole, 0u) << "of " << at_zero.size() << " pixels differ, drawn whole";
  EXPECT_EQ(differing_in_runs, 0u) << "of " << at_zero.size() << " pixels differ, drawn in runs";
}

TEST_F(ExecutionGpuTest, TenFramesSignalOneToTen) {
  for (std::uint64_t frame = 1; frame <= 10; ++frame) {
    RenderGraph graph = new_graph();
    RenderGraphBuffer buffer = graph.create_buffer("per frame", 64, kStorage);
    PassBuilder(graph, "fill").clear_buffer(buffer, static_cast<std::uint32_t>(frame));
    EXPECT_EQ(run(compile(std::move(graph), buffer)), frame);
    EXPECT_EQ(store_->fence()->completed_value(), frame);
  }
}

}  // namespace
}  // namespace tavik_render_graph
