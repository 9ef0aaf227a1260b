#pragma once
// `random_init_tensor`: the GPU pass ("random_init") that fills a tensor with
// random numbers, which every layer uses to initialise its parameters.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_nn/layer.hpp"

namespace tavik_nn {

enum class RandomInit : std::uint32_t { Uniform = 0, Normal = 1, XavierUniform = 2, XavierNormal = 3 };

std::string_view random_init_name(RandomInit method);

// The "constants" buffer of "random_init": the dimensions in memory order, the
// two distribution parameters, the method and the seed.
struct RandomInitConstants {
  std::uint32_t d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  float p0 = 0.0f;
  float p1 = 0.0f;
  std::uint32_t method = 0;
  std::uint32_t seed = 0;
};
static_assert(sizeof(RandomInitConstants) == 32);

// The constants of one initialisation; `seed` is the one the pass uses.
RandomInitConstants random_init_constants(RandomInit method, const Shape& shape, float p0, float p1,
                                          std::uint32_t seed);

// The seed of a call without explicit seed: the previous value v of a
// process-wide counter that advances by the call's group count, mixed.
std::uint32_t draw_random_init_seed(std::uint32_t groups);
// The mixing of a counter value into a seed.
std::uint32_t mix_random_init_seed(std::uint32_t counter);

// Records "<method>_forward". For `Uniform` p0, p1 are the bounds; for
// `Normal` mean and standard deviation; the Xavier methods ignore them and
// use 0 and sqrt(2 / fan).
void random_init_tensor(RandomInit method, const Tensor& tensor, tavik_render_graph::RenderGraph& graph,
                        const Pipelines& pipelines, float p0, float p1, std::optional<std::uint32_t> seed);

}  // namespace tavik_nn
