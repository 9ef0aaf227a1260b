// One dispatch fills the mip chain of a random 257×131 R32 texture on lavapipe
// (validation and synchronization checks on), in the graph and on a command
// buffer of its own, and of an R32Uint one; every level equals a CPU chain
// built by the same 2×2 rule: integer halving, the four texels clamped to the
// level, averaged for colour, the minimum for the depth pair (1, 2) and the
// maximum for the pair turned round: the first parameter reduces the first
// channel. A minimum or maximum reduces the third column and row too at a
// level's last texel, so the odd extents' halvings lose no texel.
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <type_traits>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_single_pass_downsample {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kWidth = 257;
constexpr std::uint32_t kHeight = 131;
constexpr std::uint32_t kFullChain = 9;  // 1 + floor(log2(257))

using Level = std::vector<std::uint32_t>;  // the texels' 32-bit patterns

struct Extent {
  std::uint32_t width, height;
};
Extent extent_of(std::uint32_t level) { return {std::max(kWidth >> level, 1u), std::max(kHeight >> level, 1u)}; }

enum class Reduction { Average, Minimum, Maximum };

template <class T>
T reduce_as(T a, T b, T c, T d, Reduction reduction) {
  if (reduction == Reduction::Minimum) return std::min(std::min(a, b), std::min(c, d));
  if (reduction == Reduction::Maximum) return std::max(std::max(a, b), std::max(c, d));
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>((std::uint64_t{a} + b + c + d) / 4);
  } else {
    return ((a + b) + (c + d)) * 0.25f;
  }
}

std::uint32_t reduce(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, Reduction reduction,
                     bool uint) {
  if (uint) return reduce_as(a, b, c, d, reduction);
  return std::bit_cast<std::uint32_t>(reduce_as(std::bit_cast<float>(a), std::bit_cast<float>(b),
                                                std::bit_cast<float>(c), std::bit_cast<float>(d), reduction));
}

// Levels 0 .. count - 1 of the CPU chain.
std::vector<Level> cpu_chain(const Level& level0, std::uint32_t count, Reduction reduction, bool uint) {
  std::vector<Level> chain{level0};
  for (std::uint32_t level = 1; level < count; ++level) {
    const Extent above = extent_of(level - 1);
    const Extent here = extent_of(level);
    const Level& src = chain.back();
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      return src[std::min(y, above.height - 1) * above.width + std::min(x, above.width - 1)];
    };
    Level out(std::size_t{here.width} * here.height);
    for (std::uint32_t y = 0; y < here.height; ++y) {
      for (std::uint32_t x = 0; x < here.width; ++x) {
        std::uint32_t value = reduce(at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1),
                                     at(2 * x + 1, 2 * y + 1), reduction, uint);
        const std::uint32_t far_x = x + 1 == here.width ? 2 * x + 2 : 2 * x + 1;
        const std::uint32_t far_y = y + 1 == here.height ? 2 * y + 2 : 2 * y + 1;
        for (std::uint32_t sy = 2 * y; reduction != Reduction::Average && sy <= far_y; ++sy) {
          for (std::uint32_t sx = 2 * x; sx <= far_x; ++sx)
            value = reduce(value, value, value, at(sx, sy), reduction, uint);
        }
        out[y * here.width + x] = value;
      }
    }
    chain.push_back(std::move(out));
  }
  return chain;
}

struct SpdCase {
  const char* name;
  bool into;
  std::uint32_t param_a, param_b;
  Reduction reduction;     // of the first channel, the only one of these textures
  bool uint = false;       // R32Uint texels instead of R32 floats
  bool immediate = false;  // recorded on a command buffer of its own, outside the graph
};

class SpdGpuTest : public rg::gpu_testing::GpuFrameTest, public ::testing::WithParamInterface<SpdCase> {
 protected:
  static api::TextureCreateDesc r32_desc(std::uint32_t width, std::uint32_t height, std::uint32_t mips) {
    api::TextureCreateDesc desc;
    desc.format = GetParam().uint ? api::TextureFormat::R32Uint
                                  : api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
    desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
    desc.width = width;
    desc.height = height;
    desc.mip_levels = mips;
    return desc;
  }

  // Every mip of `texture` after the frame, in the linear layout of its description.
  std::vector<Level> read_mips(rg::RenderGraph graph, const rg::RenderGraphTexture& texture,
                               std::uint32_t first_level) {
    const api::TextureCreateDesc& desc = texture.desc;
    const rg::RenderGraphBuffer copy =
        graph.create_buffer("SPD test mips", desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph, "SPD test copy").copy_texture_to_buffer(texture, copy);
    const std::uint64_t number = graph.enqueue_readback(std::span(&copy, 1), {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<Level> levels;
    if (!contents) return levels;
    const std::span<const std::byte> bytes = contents->buffers.at(0)->mapped_contents();
    for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
      const Extent e = extent_of(first_level + mip);
      EXPECT_EQ(e.width, std::max(desc.width >> mip, 1u));
      const std::uint64_t offset = desc.mip_level_offset_in_bytes(mip);
      const std::uint64_t pitch = desc.format.aligned_row_pitch(e.width);
      Level level(std::size_t{e.width} * e.height);
      for (std::uint32_t y = 0; y < e.height; ++y) {
        std::memcpy(&level[y * e.width], bytes.data() + offset + y * pitch, e.width * sizeof(std::uint32_t));
      }
      levels.push_back(std::move(level));
    }
    return levels;
  }
};

TEST_P(SpdGpuTest, EveryLevelEqualsTheCpuChain) {
  const SpdCase& c = GetParam();
  std::mt19937 rng(257131);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  Level level0(std::size_t{kWidth} * kHeight);
  // Integers near the top of the range show a sum that overflows 32 bits.
  for (std::uint32_t& v : level0)
    v = c.uint ? 0xF0000000u + (rng() & 0x0FFFFFFFu) : std::bit_cast<std::uint32_t>(uniform(rng));
  const auto texel = [&](std::uint32_t x, std::uint32_t y) {
    const auto bits = std::bit_cast<std::array<std::uint8_t, 4>>(level0[y * kWidth + x]);
    return std::vector<std::uint8_t>(bits.begin(), bits.end());
  };
  const std::vector<Level> expected = cpu_chain(level0, kFullChain, c.reduction, c.uint);

  rg::RenderGraph graph = new_graph();
  std::vector<Level> actual;
  std::uint32_t first_level = 0;
  if (c.into) {
    const auto source = texture_from_texels("SPD test source", r32_desc(kWidth, kHeight, 1), texel);
    const auto chain = device().create_texture("SPD test chain", r32_desc(kWidth / 2, kHeight / 2, kFullChain - 1));
    const rg::RenderGraphTexture source_in_graph = graph.import_texture(source);
    const rg::RenderGraphTexture chain_in_graph = graph.import_texture(chain);
    ASSERT_TRUE(
        SinglePassDownsample::downsample_into(shaders(), graph, source_in_graph, chain_in_graph, c.param_a, c.param_b));
    first_level = 1;
    actual = read_mips(std::move(graph), chain_in_graph, first_level);
  } else if (c.immediate) {
    const auto texture = texture_from_texels("SPD test texture", r32_desc(kWidth, kHeight, kFullChain), texel);
    auto queue = device().graphics_queue();
    // Twice over one state, as a texture downsampled every frame is: the
    // second pass reuses the first one's counters and set, which it makes no
    // new buffer for.
    ImmediateDownsampleState state;
    for (int pass = 0; pass < 2; ++pass) {
      const std::shared_ptr<api::Buffer> counters = state.counters;
      auto commands = queue->create_command_buffer();
      auto dma = commands->begin_dma();
      auto compute = commands->begin_compute();
      ASSERT_TRUE(SinglePassDownsample::downsample_immediate(device(), shaders(), *dma, *compute, texture, c.param_a,
                                                             c.param_b, state));
      if (pass == 1) {
        EXPECT_EQ(state.counters, counters) << "the second pass made its counters again";
      }
      commands->end_dma(std::move(dma));
      commands->end_compute(std::move(compute));
      std::vector<std::unique_ptr<api::CommandBuffer>> submission;
      submission.push_back(std::move(commands));
      queue->submit(std::move(submission), {});
    }
    rg::gpu_testing::vk_support::wait_for_idle(*queue);
    const rg::RenderGraphTexture in_graph = graph.import_texture(texture);
    actual = read_mips(std::move(graph), in_graph, first_level);
  } else {
    const auto texture = texture_from_texels("SPD test texture", r32_desc(kWidth, kHeight, kFullChain), texel);
    const rg::RenderGraphTexture in_graph = graph.import_texture(texture);
    ASSERT_TRUE(SinglePassDownsample::downsample_in_place(shaders(), graph, in_graph, c.param_a, c.param_b));
    actual = read_mips(std::move(graph), in_graph, first_level);
  }
  ASSERT_EQ(actual.size(), kFullChain - first_level);
  for (std::uint32_t i = 0; i < actual.size(); ++i) {
    const std::uint32_t level = first_level + i;
    ASSERT_EQ(actual[i].size(), expected[level].size());
    std::size_t mismatches = 0;
    for (std::size_t t = 0; t < actual[i].size(); ++t) {
      if (actual[i][t] != expected[level][t] && mismatches++ < 4) {
        ADD_FAILURE() << "level " << level << " texel " << t << ": " << actual[i][t] << " != " << expected[level][t];
      }
    }
    EXPECT_EQ(mismatches, 0u) << "level " << level;
  }
  // Whatever the rule, a minimum (maximum) chain bounds every source texel
  // from below (above) at each level, under the texel min(t >> level,
  // extent - 1): what an occlusion test reads for it.
  if (c.reduction == Reduction::Average) return;
  std::size_t unbounded = 0;
  for (std::uint32_t i = 0; i < actual.size(); ++i) {
    const std::uint32_t level = first_level + i;
    const Extent e = extent_of(level);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::uint32_t held =
            actual[i][std::min(y >> level, e.height - 1) * e.width + std::min(x >> level, e.width - 1)];
        const std::uint32_t source = level0[y * kWidth + x];
        if (reduce(held, held, held, source, c.reduction, c.uint) != held && unbounded++ < 4) {
          ADD_FAILURE() << "level " << level << " does not bound source texel " << x << ", " << y;
        }
      }
    }
  }
  EXPECT_EQ(unbounded, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reductions, SpdGpuTest,
                         ::testing::Values(SpdCase{"InPlaceColour", false, 0, 0, Reduction::Average},
                                           SpdCase{"InPlaceDepth", false, 1, 2, Reduction::Minimum},
                                           SpdCase{"IntoColour", true, 0, 0, Reduction::Average},
                                           SpdCase{"IntoDepth", true, 1, 2, Reduction::Minimum},
                                           SpdCase{"IntoMaximum", true, 2, 1, Reduction::Maximum},
                                           SpdCase{"InPlaceUintAverage", false, 0, 0, Reduction::Average, true},
                                           SpdCase{"IntoUintMinimum", true, 1, 2, Reduction::Minimum, true},
                                           SpdCase{"IntoUintMaximum", true, 2, 1, Reduction::Maximum, true},
                                           SpdCase{"ImmediateColour", false, 0, 0, Reduction::Average, false, true},
                                           SpdCase{"ImmediateDepth", false, 1, 2, Reduction::Minimum, false, true}),
                         [](const ::testing::TestParamInfo<SpdCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik_single_pass_downsample
