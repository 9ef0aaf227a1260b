// One frame's buffer set: nine buffers named after the owner's label, in
// binding order, sized by the counts of the mode, and the constants the
// shaders read ahead of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_nrc {

// Prints the values in the order the cases below list them, so a mismatch can be compared by
// position.
void PrintTo(const NrcConstants& c, std::ostream* out) {
  *out << c.inference_width << " " << c.inference_height << " " << c.training_width << " " << c.training_height << " "
       << c.spp << " " << c.inference_vertex_count << " " << c.training_vertex_count << " " << c.num_training_paths
       << " " << c.max_training_bounces;
}

namespace {

namespace rg = tavik_render_graph;

struct Buffer {
  std::string name;
  std::uint64_t size;
  friend bool operator==(const Buffer&, const Buffer&) = default;
  friend void PrintTo(const Buffer& b, std::ostream* out) { *out << b.name << " " << b.size; }
};

// Keeps the order of the bindings, because the comparison below checks position as well as name
// and size.
std::vector<Buffer> listed(const NrcBindings& bindings) {
  std::vector<Buffer> out;
  for (const rg::RenderGraphBuffer& b : bindings.buffers) out.push_back({std::string(b.name()), b.size_in_bytes()});
  return out;
}

TEST(NrcFrameBuffers, NineBuffersInBindingOrderSizedByTheMode) {
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  // 32 × 16 pixels, 2 samples each: 1024 inference vertices; 16 × 16 training
  // paths of 3 vertices: 256 paths, 768 training vertices.
  const NrcCreateInfo info = NrcCreateInfo::from_config(tavik_nrc_config::NrcConfig::high(), 32, 16, true, 2, 3);
  // Next to the expected constants stand the element counts that the byte sizes are computed from.
  struct Case {
    NrcFrameMode mode;
    NrcConstants constants;
    std::uint64_t inference, training, paths;
  };
  // A mode that leaves out one half zeroes that half's resolution and counts. Samples per pixel
  // are the exception: training alone reports 1, not 0 and not the 2 that was asked for.
  const Case cases[] = {
      {NrcFrameMode::InferenceAndTraining, {32, 16, 16, 16, 2, 1024, 768, 256, 3}, 1024, 768, 256},
      {NrcFrameMode::InferenceOnly, {32, 16, 0, 0, 2, 1024, 0, 0, 0}, 1024, 0, 0},
      {NrcFrameMode::TrainingOnly, {0, 0, 16, 16, 1, 0, 768, 256, 3}, 0, 768, 256},
  };
  for (const Case& c : cases) {
    const NrcBindings bindings = create_frame_buffers(graph, info, c.mode, "Diffuse GI");
    EXPECT_EQ(bindings.constants, c.constants);
    // A vertex takes 28 bytes, a training info 16 and an ID or counter 4, so 1024 inference
    // vertices need 28672 bytes. A half that is left out still has its buffers listed, with size
    // 0, and its counters keep their 4 bytes, so binding positions are the same in the three
    // modes.
    const std::vector<Buffer> expected = {
        {"NRC(Diffuse GI) vertices for inference", c.inference * 28},
        {"NRC(Diffuse GI) inference vertex counter", 4},
        {"NRC(Diffuse GI) inference vertex IDs", c.inference * 4},
        {"NRC(Diffuse GI) Training Vertices", c.training * 28},
        {"NRC(Diffuse GI) Training Vertex Counter", 4},
        {"NRC(Diffuse GI) Training Vertex Infos", c.training * 16},
        {"NRC(Diffuse GI) Terminating Vertex Counter", 4},
        {"NRC(Diffuse GI) Terminating Training Vertices", c.paths * 28},
        {"NRC(Diffuse GI) Terminating Training Vertices Infos", c.paths * 4},
    };
    EXPECT_EQ(listed(bindings), expected);
  }
}

}  // namespace
}  // namespace tavik_nrc
