#pragma once
// What the lavapipe tests of the network library share: tensors made from
// float values (rounded to halves on upload), and one frame that runs the
// recorded passes and reads tensors back as floats.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "tavik_foundation/half.hpp"
#include "tavik_nn/tensor.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_nn::gpu_testing {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

inline std::vector<std::byte> half_bytes(const std::vector<float>& values) {
  std::vector<std::uint16_t> halves(values.size());
  tavik_foundation::halves_from_floats(values, halves);
  std::vector<std::byte> bytes(halves.size() * 2);
  std::memcpy(bytes.data(), halves.data(), bytes.size());
  return bytes;
}

// The values as the GPU sees them: rounded to halves and widened again.
inline std::vector<float> as_halves(const std::vector<float>& values) {
  std::vector<float> out;
  out.reserve(values.size());
  for (const float v : values) out.push_back(tavik_foundation::float_from_half(tavik_foundation::half_from_float(v)));
  return out;
}

inline std::vector<float> floats_of(std::span<const std::byte> bytes) {
  std::vector<float> values(bytes.size() / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint16_t half = 0;
    std::memcpy(&half, bytes.data() + 2 * i, 2);
    values[i] = tavik_foundation::float_from_half(half);
  }
  return values;
}

// `count` values drawn uniformly from [-scale, scale] with `seed`, as halves.
inline std::vector<float> uniform_halves(std::size_t count, float scale, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> draw(-scale, scale);
  std::vector<float> values(count);
  for (float& v : values) v = draw(rng);
  return as_halves(values);
}

class NnGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    graph_.emplace(new_graph());
  }
  void TearDown() override {
    graph_.reset();
    GpuFrameTest::TearDown();
  }
  rg::RenderGraph& graph() { return *graph_; }

  // A static tensor holding `values`; with `grad_values` also a gradient holding those.
  Tensor tensor_of(std::string name, Shape shape, const std::vector<float>& values,
                   const std::optional<std::vector<float>>& grad_values = std::nullopt) {
    EXPECT_EQ(values.size(), shape.element_count()) << name;
    Tensor tensor = Tensor::from_bytes(graph(), name, half_bytes(values), shape, false);
    if (grad_values) {
      tensor.grad = Tensor::from_bytes(graph(), name + "_grad", half_bytes(*grad_values), shape, false).resource;
      tensor.requires_grad = true;
    }
    return tensor;
  }

  // Runs the frame and reads each resource back; a new graph is ready afterwards.
  std::vector<std::vector<float>> run_and_read(const std::vector<const TensorResource*>& resources) {
    std::vector<rg::RenderGraphBuffer> copies;
    for (const TensorResource* resource : resources) {
      rg::RenderGraphBuffer copy =
          graph().create_buffer("readback copy", resource_size_in_bytes(*resource),
                                {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
      rg::PassBuilder(graph(), "copy tensor").copy_buffer_to_buffer(resolve(*resource, graph()), copy);
      copies.push_back(std::move(copy));
    }
    const std::uint64_t number = graph().enqueue_readback(copies, {});
    rg::RenderGraph finished = std::move(*graph_);
    graph_.reset();
    run(rg::compile(std::move(finished)));
    rg::RenderGraph next = new_graph();
    std::optional<rg::ReadbackContents> contents = next.take_readback(number);
    graph_.emplace(std::move(next));
    std::vector<std::vector<float>> values;
    if (!contents) {
      ADD_FAILURE() << "the readback did not arrive";
      return values;
    }
    for (const auto& buffer : contents->buffers) values.push_back(floats_of(buffer->mapped_contents()));
    return values;
  }

 private:
  std::optional<rg::RenderGraph> graph_;
};

// Half-precision agreement: the GPU stores every result as a half.
inline void expect_close(const std::vector<float>& actual, const std::vector<double>& expected, double absolute,
                         double relative, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  int reported = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double tolerance = absolute + relative * std::abs(expected[i]);
    if (!(std::abs(actual[i] - expected[i]) <= tolerance) && reported < 8) {
      ++reported;
      ADD_FAILURE() << what << " element " << i << ": GPU " << actual[i] << ", reference " << expected[i];
    }
  }
}

}  // namespace tavik_nn::gpu_testing
