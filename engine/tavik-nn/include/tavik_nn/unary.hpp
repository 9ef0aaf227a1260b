#pragma once
// `UnaryOp`: the 25 element-wise functions of the library. A value is a layer
// of its own in non-fused networks and the activation description that fused
// and linear kernels receive as its number and `UnaryParams`. The numbers are
// what the kernels "unary-forward" and "unary-backward" switch on; the shared
// GLSL include holds each function and its derivative.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_nn/layer.hpp"

namespace tavik_nn {

enum class UnaryKind : std::uint32_t {
  NoOp = 0,
  ReLU = 1,
  Square = 2,
  Absolute = 3,
  Cosine = 4,
  Sine = 5,
  Tangent = 6,
  LeakyReLU = 7,
  Arcosine = 8,
  Acosh = 9,
  Asin = 10,
  Asinh = 11,
  Atan = 12,
  Atanh = 13,
  Ceil = 14,
  Celu = 15,
  Cosh = 16,
  Elu = 17,
  Exp = 18,
  Floor = 19,
  Gelu = 20,
  HardSigmoid = 21,
  HardSwish = 22,
  Sigmoid = 23,
  Tanh = 24,
};
inline constexpr std::uint32_t kUnaryKindCount = 25;

// The four words every pass applying an operation binds as a "constants"
// buffer: LeakyReLU, Celu, Elu and Gelu their one parameter, HardSigmoid alpha
// and beta, zeros otherwise.
struct UnaryParams {
  std::array<std::uint32_t, 4> words{};
  friend bool operator==(const UnaryParams&, const UnaryParams&) = default;
};

class UnaryOp final : public NnLayer {
 public:
  UnaryKind kind = UnaryKind::NoOp;
  // alpha of LeakyReLU, Celu, Elu and HardSigmoid.
  float alpha = 0.0f;
  // beta of HardSigmoid.
  float beta = 0.0f;
  // Gelu: 0 the exact form, otherwise the tanh approximation.
  std::uint32_t approximate = 0;

  UnaryOp() = default;
  explicit UnaryOp(UnaryKind k) : kind(k) {}
  static UnaryOp leaky_relu(float alpha) { return with_alpha(UnaryKind::LeakyReLU, alpha); }
  static UnaryOp celu(float alpha) { return with_alpha(UnaryKind::Celu, alpha); }
  static UnaryOp elu(float alpha) { return with_alpha(UnaryKind::Elu, alpha); }
  static UnaryOp gelu(std::uint32_t approximate);
  static UnaryOp hard_sigmoid(float alpha, float beta);

  std::uint32_t number() const { return static_cast<std::uint32_t>(kind); }
  UnaryParams params() const;
  // The variant name ("ReLU", "Exp").
  std::string_view variant_name() const;
  // "Unary::ReLU", "Unary::Exponential".
  std::string_view label() const;

  std::string debug_text() const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // The same pass over the counted rows of the input.
  void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  // Writes the input's gradient; nothing unless input and output both have gradients.
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  Shape output_shape(const Shape& input) const override { return input; }
  std::string_view name() const override { return label(); }

 private:
  PassBuilder forward_pass(const LayerIo& io, tavik_render_graph::RenderGraph& graph) const;
  static UnaryOp with_alpha(UnaryKind kind, float alpha) {
    UnaryOp op(kind);
    op.alpha = alpha;
    return op;
  }
};

}  // namespace tavik_nn
