/*
 * Fills tensors with random values on the GPU. random_init_tensor takes a given seed or draws one
 * from a process-wide counter, packs shape, distribution and seed into constants, and dispatches
 * one group per 256 elements.
 */
#include "tavik_nn/random_init.hpp"

#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

// Shared by all callers in the process. The atomic lets several threads draw without a lock.
std::atomic<std::uint32_t>& seed_counter() {
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

// Fan-in plus fan-out times the receptive field.
float xavier_fan(const Shape& shape) {
  // In n, h, w, c order, a 32x3x3x16 kernel gives (32 + 16) * 3 * 3 = 432. With n of 1 the tensor
  // is treated as a matrix, so 1x64x1x128 gives 64 + 128 = 192.
  if (shape.n != 1) return static_cast<float>((shape.n + shape.c) * shape.h * shape.w);
  if (shape.h == 1) return static_cast<float>(shape.w + shape.c);
  return static_cast<float>((shape.h + shape.c) * shape.w);
}

}  // namespace

std::string_view random_init_name(RandomInit method) {
  switch (method) {
    case RandomInit::Uniform: return "Uniform";
    case RandomInit::Normal: return "Normal";
    case RandomInit::XavierUniform: return "XavierUniform";
    case RandomInit::XavierNormal: return "XavierNormal";
  }
  return "?";
}

// Spreads neighboring counter values apart using wrapping unsigned arithmetic: 0 stays 0, while 1
// becomes 0x047F4E84.
std::uint32_t mix_random_init_seed(std::uint32_t counter) {
  std::uint32_t v = counter * 73244475u;
  v = v + (v >> 16);
  return v ^ (v >> 5);
}

// Advances the counter by the group count. After a 1000-element tensor takes 4 groups from counter
// 0, the next draw mixes 4.
std::uint32_t draw_random_init_seed(std::uint32_t groups) {
  return mix_random_init_seed(seed_counter().fetch_add(groups));
}

RandomInitConstants random_init_constants(RandomInit method, const Shape& shape, float p0, float p1,
                                          std::uint32_t seed) {
  RandomInitConstants constants;
  if (shape.layout == TensorLayout::NHWC) {
    constants.d0 = shape.n, constants.d1 = shape.h, constants.d2 = shape.w, constants.d3 = shape.c;
  } else {
    constants.d0 = shape.n, constants.d1 = shape.c, constants.d2 = shape.h, constants.d3 = shape.w;
  }
  if (method == RandomInit::XavierUniform || method == RandomInit::XavierNormal) {
    // The Xavier methods ignore the caller's p0 and p1. A fan of 192 gives p1 = sqrt(2 / 192),
    // about 0.102.
    p0 = 0.0f;
    p1 = std::sqrt(2.0f / xavier_fan(shape));
  }
  constants.p0 = p0;
  constants.p1 = p1;
  constants.method = static_cast<std::uint32_t>(method);
  constants.seed = seed;
  return constants;
}

void random_init_tensor(RandomInit method, const Tensor& tensor, rg::RenderGraph& graph, const Pipelines& pipelines,
                        float p0, float p1, std::optional<std::uint32_t> seed) {
  const auto total = static_cast<std::uint32_t>(tensor.shape.element_count());
  const std::uint32_t groups = ceil_div(total, 256);
  // An explicit seed leaves the counter untouched, so it does not shift later draws.
  const std::uint32_t used_seed = seed ? *seed : draw_random_init_seed(groups);
  const RandomInitConstants constants = random_init_constants(method, tensor.shape, p0, p1, used_seed);
  PassBuilder builder(graph, rg::DebugName(fmt::format("{}_forward", random_init_name(method))));
  builder = bind_constants(std::move(builder), constants);
  builder = write_tensor(std::move(builder), tensor);
  std::move(builder).dispatch(pipelines.get_pipeline("random_init"), groups, 1, 1);
}

}  // namespace tavik_nn
