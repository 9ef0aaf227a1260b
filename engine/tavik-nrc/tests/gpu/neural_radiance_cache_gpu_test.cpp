// A cache owned by a test owner on lavapipe. The owner writes two-vertex
// training paths through a smooth analytic radiance field: the first vertex
// carries the field minus the second's share, so only a correct propagation
// gives every vertex the field as its target. After 100 frames of two
// optimisation steps the cache's answers at fixed inference vertices must be
// within 10 % of the field's mean, from an untrained cache far off. Cleared
// counters mean zero queries, which leave the answer as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "small_network.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc/nrc_vertex.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
namespace cfg = tavik_nrc_config;
using namespace tavik_nn::gpu_testing;

constexpr std::uint32_t kSize = 16;  // inference and training resolution
constexpr std::uint32_t kBounces = 2;

struct Point {
  std::array<float, 3> position;
  std::array<float, 3> direction;
};

// Radiance over the box [-2, 2]³ in any direction.
std::array<float, 3> field(const Point& p) {
  const float pi = std::numbers::pi_v<float>;
  const auto [x, y, z] = p.position;
  return {0.5f + 0.25f * std::sin(pi * x / 2) * std::cos(pi * y / 4) + 0.1f * p.direction[0], 0.4f + 0.075f * z,
          0.35f + 0.15f * std::sin(pi * (x + y) / 4)};
}

Point draw_point(std::mt19937& rng) {
  std::uniform_real_distribution<float> box(-2.0f, 2.0f), unit(0.0f, 1.0f);
  const float z = 2 * unit(rng) - 1, phi = 2 * std::numbers::pi_v<float> * unit(rng), r = std::sqrt(1 - z * z);
  return {{box(rng), box(rng), box(rng)}, {r * std::cos(phi), r * std::sin(phi), z}};
}

NrcVertex vertex_at(const Point& p) {
  NrcVertex v;
  v.position = p.position;
  v.direction = pack_direction(p.direction);
  v.normal = pack_direction({0.0f, 0.0f, 1.0f});
  v.diffuse_roughness = pack_unorm4({0.5f, 0.5f, 0.5f, 0.5f});
  v.specular = pack_unorm4({0.04f, 0.04f, 0.04f, 0.0f});
  return v;
}

// The direction as the kernels see it after packing.
std::array<float, 3> unpacked_direction(const std::array<float, 3>& d) {
  const std::uint32_t packed = pack_direction(d);
  const auto snorm = [](std::uint32_t bits) {
    return std::max(static_cast<float>(static_cast<std::int16_t>(bits & 0xffff)) / 32767.0f, -1.0f);
  };
  float x = snorm(packed), y = snorm(packed >> 16), z = 1 - std::abs(x) - std::abs(y);
  if (z < 0) {
    const float ox = (1 - std::abs(y)) * (x >= 0 ? 1.0f : -1.0f), oy = (1 - std::abs(x)) * (y >= 0 ? 1.0f : -1.0f);
    x = ox, y = oy;
  }
  const float length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z / length};
}

cfg::NrcConfig small_config() {
  cfg::NrcSettings settings = tavik_nrc::testing::small_network_settings();
  settings.auxiliary_encoding = cfg::NrcAuxiliaryEncodingType::CartesianInput;
  settings.network_ema_decay = 0.5f;
  settings.encoder_ema_decay = 0.5f;
  settings.self_training_dropout_rate = 0.0f;
  settings.training_path_percentage_per_dimension = 1.0f;
  settings.training_bins = {.num_training_bins = 2, .training_bins_size = 256};
  return cfg::NrcConfig::custom(settings);
}

class NeuralRadianceCacheGpuTest : public NnGpuTest {
 protected:
  // The cache follows `nrc-config` every frame: the test's configuration is the toggle's.
  void SetUp() override {
    NnGpuTest::SetUp();
    cfg::kNrcConfig.set(small_config());
  }
  void TearDown() override {
    cfg::kNrcConfig.set(cfg::NrcConfig::high());
    NnGpuTest::TearDown();
  }

  template <class T>
  void upload(const std::vector<T>& records, const rg::RenderGraphBuffer& destination) {
    std::vector<std::uint32_t> words(records.size() * sizeof(T) / 4);
    // No records: nothing to copy (an empty vector's data may be null).
    if (!words.empty()) std::memcpy(words.data(), records.data(), words.size() * 4);
    const rg::RenderGraphBuffer source =
        graph().create_buffer_from_data("test owner records", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                        std::span<const std::uint32_t>(words));
    rg::PassBuilder(graph(), "test owner writes").copy_buffer_to_buffer(source, destination);
  }
  void upload_count(std::uint32_t count, const rg::RenderGraphBuffer& counter) {
    upload(std::vector<std::uint32_t>{count}, counter);
  }

  // One owner frame: buffers, cleared counters, two-vertex paths at fresh points.
  NrcBindings owner_frame(NeuralRadianceCache& cache, std::mt19937& rng, const std::vector<Point>& queries) {
    NrcBindings bindings = cache.create_frame_buffers(graph(), NrcFrameMode::InferenceAndTraining, "test owner");
    NeuralRadianceCache::clear_inference_buffers(bindings, graph());
    NeuralRadianceCache::clear_training_counters(bindings, graph());
    const std::uint32_t paths = bindings.constants.num_training_paths;
    std::vector<NrcVertex> vertices;
    std::vector<NrcTrainingVertexInfo> infos;
    std::vector<std::uint32_t> terminating;
    for (std::uint32_t path = 0; path < paths; ++path) {
      Point first = draw_point(rng), second = draw_point(rng);
      first.direction = unpacked_direction(first.direction);
      second.direction = unpacked_direction(second.direction);
      const std::array<float, 3> throughput = {0.5f, 0.25f, 0.75f};
      const auto l0 = field(first), l1 = field(second);
      std::array<float, 3> emitted{};
      for (int k = 0; k < 3; ++k) emitted[k] = l0[k] - throughput[k] * l1[k];
      // Vertices in path order; the second names the first before it.
      const auto index = static_cast<std::uint32_t>(vertices.size());
      vertices.push_back(vertex_at(first));
      infos.push_back(training_info(emitted, throughput, kNoTrainingVertex));
      vertices.push_back(vertex_at(second));
      infos.push_back(training_info(l1, {0.0f, 0.0f, 0.0f}, index));
      terminating.push_back(index + 1);
    }
    upload(vertices, bindings.buffers[3]);
    upload_count(static_cast<std::uint32_t>(vertices.size()), bindings.buffers[4]);
    upload(infos, bindings.buffers[5]);
    upload(terminating, bindings.buffers[8]);
    std::vector<NrcVertex> query_vertices;
    for (const Point& q : queries) query_vertices.push_back(vertex_at(q));
    upload(query_vertices, bindings.buffers[0]);
    upload_count(static_cast<std::uint32_t>(queries.size()), bindings.buffers[1]);
    return bindings;
  }
};

double colour_error(const std::vector<float>& answer, const std::vector<Point>& queries) {
  double sum = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto r = field(queries[i]);
    for (int k = 0; k < 3; ++k) sum += std::abs(answer[i * 4 + k] - r[k]);
  }
  return sum / (3.0 * static_cast<double>(queries.size()));
}

TEST_F(NeuralRadianceCacheGpuTest, ATestOwnersPathsTeachTheCacheASmoothFieldItThenAnswers) {
  auto created =
      NeuralRadianceCache::create(NrcCreateInfo::from_toggle(kSize, kSize, false, 1, kBounces), graph(), device());
  ASSERT_TRUE(created.has_value()) << created.error();
  NeuralRadianceCache& cache = *created;
  ASSERT_EQ(cache.create_info().training_resolution, (Resolution{kSize, kSize}));
  ASSERT_EQ(cache.training_bins_size(), 256u);
  // The box [-2, 2]³ maps onto the unit cube.
  NrcSceneBounds box;
  box.min = {-2.0f, -2.0f, -2.0f};
  box.max = {2.0f, 2.0f, 2.0f};

  std::mt19937 rng(11);
  std::vector<Point> queries(kSize * kSize);
  for (Point& q : queries) {
    q = draw_point(rng);
    q.direction = unpacked_direction(q.direction);
  }
  double mean = 0;
  for (const Point& q : queries) {
    const auto r = field(q);
    mean += (r[0] + r[1] + r[2]) / 3.0;
  }
  mean /= static_cast<double>(queries.size());

  // Frames of training, then one frame that only asks.
  const auto run_frames = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      ASSERT_TRUE(cache.apply_config(graph(), device(), box, false, 1, kBounces).has_value());
      const NrcBindings bindings = owner_frame(cache, rng, queries);
      // The first frame of each batch also draws the propagation into its
      // textures, which must leave the training as it is.
      cache.train(graph(), shaders(), bindings, f == 0);
    }
  };
  const auto answer = [&] {
    EXPECT_TRUE(cache.apply_config(graph(), device(), box, false, 1, kBounces).has_value());
    const NrcBindings bindings = owner_frame(cache, rng, queries);
    const auto read =
        run_and_read({&cache.infer(graph(), shaders(), bindings, NrcQueryMode::Inference).output.resource});
    return read.empty() ? std::vector<float>{} : read[0];
  };
  run_frames(1);
  const double untrained = colour_error(answer(), queries);
  for (int batch = 0; batch < 4; ++batch) {
    run_frames(25);
    run_and_read({});
  }
  const double trained = colour_error(answer(), queries);
  EXPECT_EQ(cache.training_step(), 102u);
  EXPECT_GT(untrained, 0.3 * mean) << "an untrained cache misses the field";
  EXPECT_LT(trained, 0.1 * mean) << "query error " << trained << " (untrained " << untrained << "), field mean "
                                 << mean;
}

}  // namespace
}  // namespace tavik_nrc

namespace tavik_nrc {
namespace {

// What a frame's update rebuilds: nothing for an unchanged toggle, both
// networks and the training restart for a preset switch, and nothing for a
// configuration the device cannot run, which is refused naming it.
TEST_F(NeuralRadianceCacheGpuTest, ARunTimePresetChangeRebuildsTheNetworksAndAnUnrunnableOneIsRefused) {
  auto created =
      NeuralRadianceCache::create(NrcCreateInfo::from_toggle(kSize, kSize, false, 1, kBounces), graph(), device());
  ASSERT_TRUE(created.has_value()) << created.error();
  NeuralRadianceCache& cache = *created;
  const NrcSceneBounds empty;
  std::mt19937 rng(3);
  const std::vector<Point> queries(4, Point{{0, 0, 0}, {0, 0, 1}});
  cache.train(graph(), shaders(), owner_frame(cache, rng, queries));
  ASSERT_EQ(cache.training_step(), 2u);
  const NrcOperator* inference = &cache.inference_network();
  const NrcOperator* training = &cache.training_network();

  ASSERT_TRUE(cache.apply_config(graph(), device(), empty, false, 1, kBounces).has_value());
  ASSERT_TRUE(cache.apply_config(graph(), device(), empty, false, 1, kBounces).has_value());
  EXPECT_EQ(&cache.inference_network(), inference) << "an unchanged toggle rebuilds nothing";
  EXPECT_EQ(&cache.training_network(), training);
  EXPECT_EQ(cache.training_step(), 2u);
  ASSERT_TRUE(cache.apply_config(graph(), device(), empty, false, 4, kBounces).has_value());
  EXPECT_EQ(&cache.inference_network(), inference) << "spp without deferred inference rebuilds nothing";

  cfg::kNrcConfig.set(cfg::NrcConfig::high(cfg::MlpExecutionMode::CooperativeMatrix));
  const auto refused = cache.apply_config(graph(), device(), empty, false, 1, kBounces);
  ASSERT_FALSE(refused.has_value()) << "lavapipe has no cooperative matrices";
  EXPECT_EQ(refused.error(),
            "failed to apply `nrc-config`: `nrc-config` requests High (32-32x4-8) on Fused, cooperative matrices, "
            "which the device cannot run. `scalar` runs everywhere.");
  EXPECT_FALSE(cache.create_info().config.is_high()) << "the refused value is not kept";
  EXPECT_EQ(&cache.training_network(), training);

  cfg::kNrcConfig.set(cfg::NrcConfig::high());
  ASSERT_TRUE(cache.apply_config(graph(), device(), empty, false, 1, kBounces).has_value());
  EXPECT_TRUE(cache.create_info().config.is_high());
  EXPECT_NE(&cache.training_network(), training) << "a preset switch rebuilds the networks";
  EXPECT_EQ(cache.training_step(), 0u) << "and training restarts";
  EXPECT_EQ(cache.training_bins_size(), 8192u);
  EXPECT_EQ(cache.selection().count, 8192u);
  EXPECT_EQ(cache.create_info().training_resolution, (Resolution{16, 16}));

  // A deeper bounce limit rebuilds again, the selection follows it.
  training = &cache.training_network();
  ASSERT_TRUE(cache.apply_config(graph(), device(), empty, false, 1, 5).has_value());
  EXPECT_NE(&cache.training_network(), training);
  EXPECT_EQ(cache.selection().total, kSize * kSize * 5);
  EXPECT_FALSE(cache.apply_config(graph(), device(), empty, false, 1, 1).has_value())
      << "a bounce limit below 2 is refused";
  EXPECT_EQ(cache.create_info().max_training_bounces, 5u);
  run_and_read({});
}

// The clears every frame starts with: both training counters and the
// inference counter to 0, every inference vertex id to 0x7fffffff.
TEST_F(NeuralRadianceCacheGpuTest, EachFramesClearsResetTheCountersAndTheVertexIds) {
  auto created =
      NeuralRadianceCache::create(NrcCreateInfo::from_toggle(kSize, kSize, false, 1, kBounces), graph(), device());
  ASSERT_TRUE(created.has_value()) << created.error();
  const NrcBindings bindings = created->create_frame_buffers(graph(), NrcFrameMode::InferenceAndTraining, "clears");
  // Last frame's values.
  for (const std::size_t i : {1u, 4u, 6u}) upload_count(0x12345678u, bindings.buffers[i]);
  upload(std::vector<std::uint32_t>(kSize * kSize, 0x12345678u), bindings.buffers[2]);
  NeuralRadianceCache::clear_inference_buffers(bindings, graph());
  NeuralRadianceCache::clear_training_counters(bindings, graph());
  const auto as_tensor = [&](std::size_t i, std::uint32_t words) {
    rg::RenderGraphBuffer copy = graph().create_buffer("cleared", std::uint64_t{words} * 4,
                                                       {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
    rg::PassBuilder(graph(), "copy cleared").copy_buffer_to_buffer(bindings.buffers[i], copy);
    return tavik_nn::Tensor::transient(std::move(copy), tavik_nn::feature_shape(words, 2));
  };
  const tavik_nn::Tensor counters[] = {as_tensor(1, 1), as_tensor(4, 1), as_tensor(6, 1)};
  const tavik_nn::Tensor ids = as_tensor(2, kSize * kSize);
  const auto read = run_and_read({&counters[0].resource, &counters[1].resource, &counters[2].resource, &ids.resource});
  ASSERT_EQ(read.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read[i], (std::vector<float>{0.0f, 0.0f})) << "counter " << i;
  // 0x7fffffff: both halves of every word are NaNs (0xffff and 0x7fff); the old word held numbers.
  for (std::size_t i = 0; i < read[3].size(); ++i) EXPECT_TRUE(std::isnan(read[3][i])) << "vertex id half " << i;
}

}  // namespace
}  // namespace tavik_nrc

namespace tavik_nrc {
namespace {

// The passes of a first training frame: the weights are copied to the
// inference network before any optimisation step, `high` runs two steps, and
// the first moving average takes c1 = 0 and c2 = 1 / (1 − d).
TEST_F(NeuralRadianceCacheGpuTest, TheFirstTrainingFrameCopiesTheWeightsFirstAndAveragesWithoutHistory) {
  cfg::kNrcConfig.set(cfg::NrcConfig::high());
  auto created =
      NeuralRadianceCache::create(NrcCreateInfo::from_toggle(kSize, kSize, false, 1, kBounces), graph(), device());
  ASSERT_TRUE(created.has_value()) << created.error();
  std::mt19937 rng(1);
  const std::vector<Point> queries(4, Point{{0, 0, 0}, {0, 0, 1}});
  const NrcBindings bindings = owner_frame(*created, rng, queries);
  const std::size_t before = graph().passes().size();
  created->train(graph(), shaders(), bindings);
  std::vector<std::string> names;
  std::vector<std::vector<std::uint32_t>> constants;
  for (std::size_t i = before; i < graph().passes().size(); ++i) {
    const rg::PassRecord& pass = graph().passes()[i];
    names.emplace_back(pass.name.view());
    const auto words = pass.push_constants.words();
    constants.emplace_back(words.begin(), words.end());
  }
  const auto first = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  EXPECT_LT(first("Copy NRC weights"), first("NRC Gather and Extract Vertex Positions"));
  EXPECT_EQ(std::count(names.begin(), names.end(), "NRC Gather and Extract Vertex Positions"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Gather measured radiance forward"), 2);
  const std::size_t ema = first("NRC EMA");
  ASSERT_LT(ema, names.size());
  ASSERT_EQ(constants[ema].size(), 4u);
  EXPECT_EQ(std::bit_cast<float>(constants[ema][1]), 0.0f) << "c1";
  EXPECT_FLOAT_EQ(std::bit_cast<float>(constants[ema][2]), 1.0f / (1.0f - 0.99f)) << "c2";
  EXPECT_FLOAT_EQ(std::bit_cast<float>(constants[ema][3]), 0.99f) << "the network decay";
  EXPECT_EQ(created->training_step(), 2u);
  run_and_read({});
}

// Last in the file: the cache tests above draw their initial weights first.
// The training textures of one frame against the owner's own paths: layer 0
// is the vertex nearest the camera, so its target is the field at the first
// point and its share of it the radiance it adds; layer 1 is the path's end.
TEST_F(NeuralRadianceCacheGpuTest, ThePropagationTexturesShowEachPathsVerticesFromTheCameraOn) {
  auto created =
      NeuralRadianceCache::create(NrcCreateInfo::from_toggle(kSize, kSize, false, 1, kBounces), graph(), device());
  ASSERT_TRUE(created.has_value()) << created.error();
  NeuralRadianceCache& cache = *created;
  std::mt19937 rng(5);
  std::mt19937 replay = rng;
  const NrcBindings bindings = owner_frame(cache, rng, {});
  std::optional<NrcTrainingPictures> pictures = cache.train(graph(), shaders(), bindings, true);
  ASSERT_TRUE(pictures.has_value());
  ASSERT_EQ(pictures->textures.size(), 7u);
  const api::TextureFormat format = api::TextureFormat::R16g16b16a16Sfloat;
  const std::uint64_t slice = format.aligned_slice_size(kSize, kSize);
  // Pre-propagation radiance, post-propagation radiance, contribution.
  std::vector<tavik_nn::TensorResource> copies;
  for (std::size_t texture : {0u, 2u, 5u}) {
    auto copy = std::make_shared<rg::RenderGraphBuffer>(
        graph().create_buffer("texture copy", slice * kBounces,
                              {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage}));
    rg::PassBuilder(graph(), "copy texture").copy_texture_to_buffer(pictures->textures[texture], *copy);
    copies.push_back(tavik_nn::TransientTensorBuffer{std::move(copy)});
  }
  const auto read = run_and_read({&copies[0], &copies[1], &copies[2]});
  ASSERT_EQ(read.size(), 3u);

  std::vector<double> pre, post, share, expected_pre, expected_post, expected_share;
  const std::uint64_t pitch = format.aligned_row_pitch(kSize) / 2;
  for (std::uint32_t path = 0; path < kSize * kSize; ++path) {
    Point first = draw_point(replay), second = draw_point(replay);
    first.direction = unpacked_direction(first.direction);
    second.direction = unpacked_direction(second.direction);
    const std::array<float, 3> throughput = {0.5f, 0.25f, 0.75f};
    const auto l0 = field(first), l1 = field(second);
    for (std::uint32_t layer = 0; layer < kBounces; ++layer) {
      const std::uint64_t at = layer * slice / 2 + (path / kSize) * pitch + (path % kSize) * 4;
      for (int k = 0; k < 3; ++k) {
        pre.push_back(read[0][at + k]);
        post.push_back(read[1][at + k]);
        share.push_back(read[2][at + k]);
        const double emitted = l0[k] - throughput[k] * l1[k];
        expected_pre.push_back(layer == 0 ? emitted : l1[k]);
        expected_post.push_back(layer == 0 ? l0[k] : l1[k]);
        expected_share.push_back(layer == 0 ? emitted : throughput[k] * l1[k]);
      }
    }
  }
  const auto as_floats = [](const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); };
  expect_close(as_floats(pre), expected_pre, 2e-3, 4e-3, "pre-propagation radiance");
  expect_close(as_floats(post), expected_post, 2e-3, 4e-3, "post-propagation radiance");
  expect_close(as_floats(share), expected_share, 2e-3, 4e-3, "contribution");
}

// The encoded-input picture: each pixel shows four encoded position
// channels of the row its vertex id names, and pixels without one are zero.
TEST_F(NeuralRadianceCacheGpuTest, TheEncodedInputPictureShowsEachPixelsQueryRow) {
  auto created =
      NeuralRadianceCache::create(NrcCreateInfo::from_toggle(kSize, kSize, false, 1, kBounces), graph(), device());
  ASSERT_TRUE(created.has_value()) << created.error();
  NeuralRadianceCache& cache = *created;
  std::mt19937 rng(9);
  std::vector<Point> queries(10);
  for (Point& q : queries) q = draw_point(rng);
  const NrcBindings bindings = owner_frame(cache, rng, queries);
  // Pixel i names row 9 - i for the first ten pixels; the rest name none.
  std::vector<std::uint32_t> ids(kSize * kSize, 0x7fffffffu);
  for (std::uint32_t i = 0; i < 10; ++i) ids[i] = 9 - i;
  upload(ids, bindings.buffers[2]);
  // One training frame gives the grid its first (random, non-zero) values.
  (void)cache.train(graph(), shaders(), bindings);
  const api::TextureFormat format = api::TextureFormat::R16g16b16a16Sfloat;
  const NrcDebugOutput request{
      .texture = graph().create_texture("encoded inputs",
                                        rg::TextureDesc::storage(rg::TextureDimension::d2(kSize, kSize), format)),
      .first_channel = 2,
      .channels = 4,
      .display = 0};
  (void)cache.infer(graph(), shaders(), bindings, NrcQueryMode::Inference, &request);
  auto copy = std::make_shared<rg::RenderGraphBuffer>(
      graph().create_buffer("texture copy", format.aligned_slice_size(kSize, kSize),
                            {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage}));
  rg::PassBuilder(graph(), "copy texture").copy_texture_to_buffer(request.texture, *copy);
  const tavik_nn::TensorResource picture = tavik_nn::TransientTensorBuffer{std::move(copy)};
  const tavik_nn::Tensor& encoded = cache.inference_network().positional_encoding.inference_resources->output;
  const auto read = run_and_read({&picture, &encoded.resource});
  ASSERT_EQ(read.size(), 2u);
  const std::uint32_t width = encoded.shape.c;
  ASSERT_GE(width, 6u);
  std::vector<float> shown;
  std::vector<double> expected;
  const std::uint64_t pitch = format.aligned_row_pitch(kSize) / 2;
  for (std::uint32_t pixel = 0; pixel < kSize * kSize; ++pixel) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      shown.push_back(read[0][(pixel / kSize) * pitch + (pixel % kSize) * 4 + k]);
      expected.push_back(pixel < 10 ? read[1][(9 - pixel) * width + 2 + k] : 0.0);
    }
  }
  expect_close(shown, expected, 0.0, 0.0, "encoded inputs");
  double sum = 0;
  for (double e : expected) sum += std::abs(e);
  EXPECT_GT(sum, 0.0) << "the encoded positions are not all zero";
}

}  // namespace
}  // namespace tavik_nrc
