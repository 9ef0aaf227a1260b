/*
 * Trains a small sine network to reproduce a surface's reflectance and packs the result as a
 * neural material asset. `fit_neubtf` checks its arguments, turns the colour map into linear
 * texels, then runs batches of random texel, light and view samples through forward, backward and
 * an Adam step. Fresh samples then measure the error, and a second network that outputs zero fills
 * the offset slot. One seeded generator feeds the initial weights, the training samples and the
 * check samples in turn, so the order of those calls decides the result.
 */
#include "tavik_neubtf/neubtf_fit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tavik_foundation/half.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_neubtf {

namespace nm = tavik_neural_material_api;
namespace api = tavik_render_backend_api;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr std::uint32_t kMainInputs = 10;  // grid texel (4), l, v
constexpr std::uint32_t kMainOutputs = 3;
constexpr std::uint32_t kOffsetInputs = 7;  // grid texel (4), v
constexpr std::uint32_t kOffsetOutputs = 2;
constexpr std::uint32_t kOffsetHidden = 8;
// Directions closer to the horizon than this cosine are not sampled: their
// light or view contributes almost nothing and their reflectance ratio is steep.
constexpr float kMinCosine = 0.02f;
constexpr std::uint32_t kCheckSamples = 4096;

float dot(const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Float3 cross(const Float3& a, const Float3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Float3 normalized(const Float3& a) {
  const float length = std::sqrt(dot(a, a));
  return {a[0] / length, a[1] / length, a[2] / length};
}

// Packs the values as little-endian 32-bit words: 300 (0x012C) becomes the bytes 2C 01 00 00. N
// must be at least four times the number of values; a shorter list leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> word_block(std::initializer_list<std::uint32_t> values) {
  std::array<std::uint8_t, N> block{};
  std::size_t at = 0;
  for (const std::uint32_t v : values) {
    for (int b = 0; b < 4; ++b) block[at++] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return block;
}

nm::Bytes float_bytes(const std::vector<float>& values) {
  nm::Bytes bytes(values.size() * 4);
  // An empty vector may hold a null pointer, which memcpy does not accept even for zero bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// One level of four halves per texel, rows at the upload pitch.
nm::MipGridSampleAsset feature_grid(std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::array<float, 4>>& texels) {
  nm::MipGridSampleAsset grid;
  // Height comes before width here, while the albedo block built in `fit_neubtf` puts width first.
  // The last word is the level count.
  grid.parameters = word_block<16>({0, height, width, 1});
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  desc.width = width;
  desc.height = height;
  const std::uint64_t pitch = desc.format.aligned_row_pitch(width);
  // The pitch can exceed the 8 bytes per texel that a row uses, so the level starts zeroed and the
  // padding stays zero.
  nm::Bytes level(desc.mip_level_size_in_bytes(0), 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        const std::uint16_t h = tavik_foundation::half_from_float(texels[y * width + x][c]);
        // Channel c of texel x starts (x * 4 + c) * 2 bytes into its row: channel 2 of texel 1 is
        // at byte 12.
        std::memcpy(level.data() + y * pitch + (x * 4 + c) * 2, &h, 2);
      }
    }
  }
  grid.input_textures[0] = std::move(level);
  return grid;
}

// A four-layer SIREN with its Adam state: layers 0 to 2 compute
// sin(omega (W h + b)), layer 3 computes W h + b, as the shaders do.
class SirenFit {
 public:
  SirenFit(std::uint32_t in, std::uint32_t out, std::uint32_t hidden, float omega, std::mt19937& random)
      : omega_(omega) {
    // Each pair is {outputs, inputs}, that is rows then columns of the layer's matrix.
    const std::array<std::array<std::uint32_t, 2>, 4> shapes{
        {{hidden, in}, {hidden, hidden}, {hidden, hidden}, {out, hidden}}};
    for (std::size_t i = 0; i < 4; ++i) {
      rows_[i] = shapes[i][0];
      columns_[i] = shapes[i][1];
      // Dividing by omega cancels the factor inside the sine, so the sine's argument keeps a
      // similar spread whatever omega is. With 6 inputs and omega 2 the weights lie within 0.5 of
      // zero. Omega must not be zero.
      const float scale = std::sqrt(6.0f / static_cast<float>(columns_[i])) / omega;
      std::uniform_real_distribution<float> draw(-scale, scale);
      Layer& layer = layers_[i];
      layer.w.resize(std::size_t{rows_[i]} * columns_[i]);
      for (float& w : layer.w) w = draw(random);
      layer.b.assign(rows_[i], 0.0f);
      layer.gw.assign(layer.w.size(), 0.0f);
      layer.gb.assign(layer.b.size(), 0.0f);
      layer.mw.assign(layer.w.size(), 0.0f);
      layer.vw.assign(layer.w.size(), 0.0f);
      layer.mb.assign(layer.b.size(), 0.0f);
      layer.vb.assign(layer.b.size(), 0.0f);
    }
  }

  // Keeps each layer's input and pre-activation for `backward`.
  const std::vector<float>& forward(std::span<const float> input) {
    // The input must hold as many values as layer 0 has columns, since the loop below reads that
    // many without a check. The returned reference is to `output_`, which the next call
    // overwrites.
    inputs_[0].assign(input.begin(), input.end());
    for (std::size_t i = 0; i < 4; ++i) {
      const Layer& layer = layers_[i];
      std::vector<float>& z = sums_[i];
      z.resize(rows_[i]);
      for (std::uint32_t r = 0; r < rows_[i]; ++r) {
        float sum = layer.b[r];
        for (std::uint32_t k = 0; k < columns_[i]; ++k) sum += layer.w[r * columns_[i] + k] * inputs_[i][k];
        z[r] = sum;
      }
      // The sine of one layer is stored directly as the next layer's input, which is where
      // `backward` finds it.
      std::vector<float>& next = i < 3 ? inputs_[i + 1] : output_;
      next.resize(rows_[i]);
      for (std::uint32_t r = 0; r < rows_[i]; ++r) next[r] = i < 3 ? std::sin(omega_ * z[r]) : z[r];
    }
    return output_;
  }

  // Adds the gradient of the loss whose derivative by the outputs is `d_output`.
  void backward(std::span<const float> d_output) {
    // Works on the state of the latest `forward`, so each call must follow the forward pass of the
    // same sample. Gradients add up over a batch until `adam_step` clears them.
    std::vector<float> delta(d_output.begin(), d_output.end());
    // Visits layers 3, 2, 1, 0; testing before the decrement keeps the unsigned index from
    // wrapping.
    for (std::size_t i = 4; i-- > 0;) {
      Layer& layer = layers_[i];
      if (i < 3) {
        // The derivative of sin(omega z) by z is omega cos(omega z), which turns the gradient by
        // the layer's output into the gradient by its sum. Layer 3 is linear and needs no factor.
        for (std::uint32_t r = 0; r < rows_[i]; ++r) delta[r] *= omega_ * std::cos(omega_ * sums_[i][r]);
      }
      std::vector<float> previous(columns_[i], 0.0f);
      for (std::uint32_t r = 0; r < rows_[i]; ++r) {
        layer.gb[r] += delta[r];
        for (std::uint32_t k = 0; k < columns_[i]; ++k) {
          layer.gw[r * columns_[i] + k] += delta[r] * inputs_[i][k];
          // The gradient by this layer's input is the transposed matrix times delta; it becomes
          // delta for the layer before.
          previous[k] += layer.w[r * columns_[i] + k] * delta[r];
        }
      }
      delta = std::move(previous);
    }
  }

  // Steps count from 1: at 0 both corrections would be zero and the update would divide by them.
  // At step 1, m is 0.1 g and c1 is 0.1, so m / c1 is g again and the first move is close to
  // `rate` in size, whatever the gradient's scale.
  void adam_step(float rate, std::uint32_t step) {
    constexpr float kBeta1 = 0.9f, kBeta2 = 0.999f, kEpsilon = 1e-8f;
    const float c1 = 1.0f - std::pow(kBeta1, static_cast<float>(step));
    const float c2 = 1.0f - std::pow(kBeta2, static_cast<float>(step));
    const auto update = [&](std::vector<float>& p, std::vector<float>& g, std::vector<float>& m,
                            std::vector<float>& v) {
      for (std::size_t j = 0; j < p.size(); ++j) {
        m[j] = kBeta1 * m[j] + (1.0f - kBeta1) * g[j];
        v[j] = kBeta2 * v[j] + (1.0f - kBeta2) * g[j] * g[j];
        p[j] -= rate * (m[j] / c1) / (std::sqrt(v[j] / c2) + kEpsilon);
        // Clearing here starts the next batch from zero; the moments m and v carry over.
        g[j] = 0.0f;
      }
    };
    for (Layer& layer : layers_) {
      update(layer.w, layer.gw, layer.mw, layer.vw);
      update(layer.b, layer.gb, layer.mb, layer.vb);
    }
  }

  nm::SirenNetAsset asset() const {
    nm::SirenNetAsset net;
    // The words are input, output and hidden width, in that order; the main network writes {10, 3,
    // hidden}.
    net.parameters = word_block<12>({columns_[0], rows_[3], rows_[0]});
    for (std::size_t i = 0; i < 4; ++i) {
      net.weight_buffers[i] = float_bytes(layers_[i].w);
      net.bias_buffers[i] = float_bytes(layers_[i].b);
    }
    net.omega_buffer = float_bytes({omega_});
    return net;
  }

  // The output layer answers 0 for every input.
  void silence_output() {
    std::ranges::fill(layers_[3].w, 0.0f);
    std::ranges::fill(layers_[3].b, 0.0f);
  }

 private:
  struct Layer {
    // Weights and biases, then their summed gradients (g) and Adam's first (m) and second (v)
    // moments. Matrices are stored by rows: output r, input k is at r * columns + k.
    std::vector<float> w, b, gw, gb, mw, vw, mb, vb;
  };
  float omega_;
  std::array<Layer, 4> layers_;
  std::array<std::uint32_t, 4> rows_{};
  std::array<std::uint32_t, 4> columns_{};
  // `inputs_[i]` is what layer i read and `sums_[i]` its W h + b before the sine.
  std::array<std::vector<float>, 4> inputs_;
  std::array<std::vector<float>, 4> sums_;
  std::vector<float> output_;
};

// Uniform over the hemisphere around n, above kMinCosine.
class HemisphereSampler {
 public:
  explicit HemisphereSampler(const Float3& n) : n_(normalized(n)) {
    // The helper axis must not be nearly parallel to the normal, or the cross product would shrink
    // towards zero and could not be normalized. For n = (0, 1, 0) the x axis is taken, giving t =
    // (0, 0, 1) and s = (1, 0, 0).
    const Float3 helper = std::fabs(n_[1]) < 0.9f ? Float3{0.0f, 1.0f, 0.0f} : Float3{1.0f, 0.0f, 0.0f};
    t_ = normalized(cross(helper, n_));
    s_ = cross(n_, t_);
  }
  Float3 draw(std::mt19937& random) const {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Equal steps in height cover equal areas of a sphere, so a uniform z gives uniform
    // directions. A draw of 0.5 gives z = 0.51.
    const float z = kMinCosine + (1.0f - kMinCosine) * unit(random);
    const float phi = 2.0f * kPi * unit(random);
    const float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
    const float x = r * std::cos(phi), y = r * std::sin(phi);
    return {x * t_[0] + y * s_[0] + z * n_[0], x * t_[1] + y * s_[1] + z * n_[1], x * t_[2] + y * s_[2] + z * n_[2]};
  }
  const Float3& normal() const { return n_; }

 private:
  Float3 n_, t_, s_;
};

// One training sample: the network's input, the target ratio and its weight (the light's cosine).
struct Sample {
  std::array<float, kMainInputs> input{};
  Float3 target{};
  float weight = 0.0f;
};

Sample draw_sample(const AnalyticSurface& surface, const std::vector<std::array<float, 4>>& texels,
                   const HemisphereSampler& hemisphere, std::mt19937& random) {
  // The texel list must not be empty, as size() - 1 would wrap around.
  std::uniform_int_distribution<std::size_t> pick(0, texels.size() - 1);
  const std::array<float, 4>& texel = texels[pick(random)];
  const Float3 l = hemisphere.draw(random);
  const Float3 v = hemisphere.draw(random);
  Sample s;
  // This order is the network's input layout: texel, light, view.
  s.input = {texel[0], texel[1], texel[2], texel[3], l[0], l[1], l[2], v[0], v[1], v[2]};
  const Float3 base{texel[0], texel[1], texel[2]};
  const Float3 reflected = surface.reflectance(base, hemisphere.normal(), v, l);
  s.weight = dot(hemisphere.normal(), l);
  // The target leaves out the light's cosine, which the loss multiplies back in. The sampler keeps
  // the cosine near or above kMinCosine, so the division stays bounded.
  for (int c = 0; c < 3; ++c) s.target[c] = reflected[c] / s.weight;
  return s;
}

// The floor keeps the highlight from becoming infinitely narrow: every roughness up to 0.1 gives
// 0.01. At alpha 0 the distribution would be 0 / 0 where the half vector meets the normal.
float ggx_alpha(float roughness) { return std::max(roughness * roughness, 0.01f); }

// Approximates the specular lobe's total reflection as a scale and an offset for f0, without a
// lookup table. At roughness 1, a004 is 0.015 and the pair is about {0.4524, -0.0024}, so an f0 of
// 0.04 reflects about 0.016.
std::array<float, 2> fitted_fg(float cos_theta, float roughness) {
  const std::array<float, 4> c0{-1.0f, -0.0275f, -0.572f, 0.022f};
  const std::array<float, 4> c1{1.0f, 0.0425f, 1.04f, -0.04f};
  std::array<float, 4> r{};
  for (int i = 0; i < 4; ++i) r[i] = roughness * c0[i] + c1[i];
  const float a004 = std::min(r[0] * r[0], std::exp2(-9.28f * cos_theta)) * r[0] + r[1];
  return {-1.04f * a004 + r[2], 1.04f * a004 + r[3]};
}

float directional_albedo(float f0, float cos_theta, float roughness) {
  const std::array<float, 2> fg = fitted_fg(cos_theta, roughness);
  return f0 * fg[0] + fg[1];
}

}  // namespace

// The sRGB curve is linear near black: 10 / 255 = 0.039 takes the division, 11 / 255 = 0.043 the
// power.
float srgb_to_linear(std::uint8_t value) {
  const float c = static_cast<float>(value) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The result already includes the light's cosine. n, v and l must have unit length.
Float3 diffuse_specular_reflectance(const DiffuseSpecular& m, const Float3& base, const Float3& n, const Float3& v,
                                    const Float3& l) {
  const float nv = dot(n, v), nl = dot(n, l);
  // Besides returning black below the horizon, this keeps zero cosines out of the divisions in
  // `lambda` and `lobe`.
  if (nv <= 0.0f || nl <= 0.0f) return {0.0f, 0.0f, 0.0f};
  const float alpha = ggx_alpha(m.roughness);
  // 0.04 serves when no index above 1 is given; an index of 1.5 gives the same, (0.5 / 2.5)^2.
  float dielectric = 0.04f;
  if (m.ior > 1.0f) {
    const float r = (m.ior - 1.0f) / (m.ior + 1.0f);
    dielectric = r * r;
  }
  const Float3 f0 = m.conductor ? base : Float3{dielectric, dielectric, dielectric};
  const Float3 h = normalized({v[0] + l[0], v[1] + l[1], v[2] + l[2]});
  const float nh = std::max(dot(n, h), 0.0f);
  const float vh = std::max(dot(v, h), 0.0f);
  const Float3 nxh = cross(n, h);
  const float a2 = alpha * alpha;
  // For unit vectors this equals nh^2 (a2 - 1) + 1, but the cross product keeps precision when h
  // is almost n, where the subtraction would cancel.
  const float d_denominator = nh * nh * a2 + dot(nxh, nxh);
  const float distribution = a2 / (kPi * d_denominator * d_denominator);
  const auto lambda = [&](float c) { return 0.5f * (std::sqrt(1.0f + a2 * (1.0f - c * c) / (c * c)) - 1.0f); };
  const float g2 = 1.0f / (1.0f + lambda(nv) + lambda(nl));
  const float schlick = std::pow(1.0f - vh, 5.0f);
  // The usual divisor is 4 nv nl; nl is absent because it cancels against the light's cosine.
  const float lobe = distribution * g2 / (4.0f * nv);
  Float3 result{};
  for (int c = 0; c < 3; ++c) result[c] = (f0[c] + (1.0f - f0[c]) * schlick) * lobe;
  if (!m.conductor) {
    // Only light that the specular layer lets through on the way in and again on the way out
    // reaches the diffuse base.
    const float through = (1.0f - directional_albedo(dielectric, nv, m.roughness)) *
                          (1.0f - directional_albedo(dielectric, nl, m.roughness));
    for (int c = 0; c < 3; ++c) result[c] += base[c] * (nl / kPi * through);
  }
  return result;
}

std::expected<FittedNeuBtf, NeuBtfError> fit_neubtf(std::string name, const AnalyticSurface& surface,
                                                    const FitSettings& settings) {
  const AlbedoImage& albedo = surface.albedo;
  if (albedo.width == 0 || albedo.height == 0 || albedo.width > kMaxGridExtent || albedo.height > kMaxGridExtent) {
    return std::unexpected(
        NeuBtfError{fmt::format("{}: a {}x{} colour map cannot be fitted", name, albedo.width, albedo.height)});
  }
  // The texel loop and the final copy of the pixels rely on exactly four bytes per texel.
  if (albedo.pixels.size() != std::size_t{albedo.width} * albedo.height * 4) {
    return std::unexpected(
        NeuBtfError{fmt::format("{}: the colour map holds {} bytes, {}x{} RGBA8 needs {}", name, albedo.pixels.size(),
                                albedo.width, albedo.height, std::size_t{albedo.width} * albedo.height * 4)});
  }
  if (!surface.reflectance) return std::unexpected(NeuBtfError{fmt::format("{}: no reflectance to fit", name)});
  // Zero hidden units would divide by zero in the weight scale, and an empty batch would give no
  // gradient. Zero steps pass: the network then keeps its random start.
  if (settings.hidden == 0 || settings.hidden > kMaxNetWidth || settings.batch == 0) {
    return std::unexpected(
        NeuBtfError{fmt::format("{}: {} hidden units, batches of {}", name, settings.hidden, settings.batch)});
  }

  std::vector<std::array<float, 4>> texels(std::size_t{albedo.width} * albedo.height);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(albedo.pixels.data()) + 4 * i;
    // The image's alpha is dropped here and the fourth channel is a constant 1.
    texels[i] = {srgb_to_linear(p[0]), srgb_to_linear(p[1]), srgb_to_linear(p[2]), 1.0f};
  }

  std::mt19937 random(settings.seed);
  const HemisphereSampler hemisphere(surface.normal);
  SirenFit main(kMainInputs, kMainOutputs, settings.hidden, settings.omega, random);
  std::vector<float> gradient(kMainOutputs);
  for (std::uint32_t step = 1; step <= settings.steps; ++step) {
    for (std::uint32_t i = 0; i < settings.batch; ++i) {
      const Sample s = draw_sample(surface, texels, hemisphere, random);
      const std::vector<float>& y = main.forward(s.input);
      // The loss is the squared error of the lit colour, (cos (y - target))^2.
      for (std::uint32_t c = 0; c < kMainOutputs; ++c) {
        // Derivative of the squared error, averaged over the batch. A cosine of 0.5, a difference
        // of 0.2 and a batch of 1 give 2 * 0.25 * 0.2 = 0.1.
        gradient[c] = 2.0f * s.weight * s.weight * (y[c] - s.target[c]) / static_cast<float>(settings.batch);
      }
      main.backward(gradient);
    }
    // Cosine decay to a tenth of the starting rate.
    const float progress = static_cast<float>(step) / static_cast<float>(settings.steps);
    // The factor starts near 1, is 0.55 halfway and 0.1 at the last step.
    main.adam_step(settings.learning_rate * (0.1f + 0.45f * (1.0f + std::cos(kPi * progress))), step);
  }

  double error = 0.0, total = 0.0;
  for (std::uint32_t i = 0; i < kCheckSamples; ++i) {
    const Sample s = draw_sample(surface, texels, hemisphere, random);
    const std::vector<float>& y = main.forward(s.input);
    for (std::uint32_t c = 0; c < kMainOutputs; ++c) {
      // Negative outputs count as black here, although training sees them unclamped.
      const double lit = s.weight * std::max(y[c], 0.0f), expected = s.weight * s.target[c];
      error += (lit - expected) * (lit - expected);
      total += expected * expected;
    }
  }

  SirenFit offset(kOffsetInputs, kOffsetOutputs, kOffsetHidden, kOffsetOmega, random);
  // The hidden layers keep their random weights, but the zero output layer hides them.
  offset.silence_output();

  FittedNeuBtf fitted;
  // Root of squared error over squared signal, so 0.1 means a tenth of the reflected light. With
  // no signal at all there is nothing to divide by and the result is 0.
  fitted.relative_error = total > 0.0 ? static_cast<float>(std::sqrt(error / total)) : 0.0f;
  nm::NeuralMaterialAsset& asset = fitted.asset;
  // The name is moved only after the refusals above have had their use of it.
  asset.name = std::move(name);
  asset.main_texture = feature_grid(albedo.width, albedo.height, texels);
  asset.offset_texture = feature_grid(1, 1, {{0.0f, 0.0f, 0.0f, 0.0f}});
  nm::Bytes pixels(albedo.pixels.size());
  // The albedo keeps the source bytes as given, alpha included, unlike the linear texels in the
  // grid.
  std::memcpy(pixels.data(), albedo.pixels.data(), pixels.size());
  asset.data = nm::Standard{main.asset(), offset.asset(),
                            nm::AlbedoAsset{word_block<8>({albedo.width, albedo.height}), std::move(pixels)}};
  return fitted;
}

}  // namespace tavik_neubtf
