// The probe volume's update on lavapipe (validation and its synchronization
// checks on): eight probes of spacing 1 above a floor, beside a wall, under a
// uniform sky, traced inline and by the ray-tracing pipeline. On the first
// frame every hit is black and every miss sees the sky, so the irradiance of
// an atlas texel is the cosine-weighted fraction of sky around its direction
// and its visibility the lobe-weighted mean distance to the scene; each must
// lie within 3 standard errors (of the kernel's ray count) of a CPU estimate
// from 16,384 directions, plus the atlas formats' rounding. Border texels
// repeat their octahedral neighbours, and probes outside the world's bounds
// stay inactive and dark. Later frames blend by the hysteresis and light hits
// with the last irradiance; a scrolled grid keeps the data of the probes it
// still covers and starts the ones it moved in afresh. The debug spheres cover
// the frame where the probes are and leave it alone elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_irradiance_probes/irradiance_probes.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_irradiance_probes {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

using Triangle = std::array<glm::vec3, 3>;

// Sets the toggle and also enters ProbeSamples' standard error, so the tolerances follow the
// number of rays really traced. It is above the slider's 192, which limits only the panel.
constexpr std::uint32_t kRays = 256;
// The irradiance atlas stores encoded values; the tests raise them to this power before comparing
// them with light.
constexpr float kGamma = 5.0f;
// A camera here puts the probes at x, z in {0, 1} and y in {1, 2}.
constexpr Float3 kCamera{0.5f, 1.5f, 0.5f};
// The sky cubemap's one texel per face, as 8-bit unorm.
const std::array<std::uint8_t, 4> kSkyTexel{128, 192, 255, 255};
// About (0.502, 0.753, 1), the radiance of a ray that misses the scene.
const glm::vec3 kSky = glm::vec3(kSkyTexel[0], kSkyTexel[1], kSkyTexel[2]) / 255.0f;

// A floor at y = 0 and a wall at x = 1.6 from the floor to y = 1.5.
std::vector<Triangle> scene_triangles() {
  // Splits the quad along its a-c diagonal, so the corners must be given in order around the edge.
  const auto quad = [](glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d) {
    return std::array<Triangle, 2>{Triangle{a, b, c}, Triangle{a, c, d}};
  };
  std::vector<Triangle> triangles;
  for (const auto& q : {quad({-50, 0, -50}, {-50, 0, 50}, {50, 0, 50}, {50, 0, -50}),
                        quad({1.6f, 0, -3}, {1.6f, 1.5f, -3}, {1.6f, 1.5f, 4}, {1.6f, 0, 4})}) {
    triangles.insert(triangles.end(), q.begin(), q.end());
  }
  return triangles;
}

// Möller–Trumbore over every triangle; the nearest hit distance, or negative.
float cast(const std::vector<Triangle>& triangles, glm::vec3 origin, glm::vec3 direction) {
  // A negative value means no hit so far and is also what a complete miss returns.
  float best = -1.0f;
  for (const Triangle& tri : triangles) {
    const glm::vec3 e1 = tri[1] - tri[0];
    const glm::vec3 e2 = tri[2] - tri[0];
    const glm::vec3 p = glm::cross(direction, e2);
    const float det = glm::dot(e1, p);
    // The ray is parallel to the triangle's plane, or nearly so, and dividing by `det` would give
    // meaningless coordinates.
    if (std::abs(det) < 1e-9f) continue;
    const glm::vec3 s = origin - tri[0];
    const float u = glm::dot(s, p) / det;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(direction, q) / det;
    const float t = glm::dot(e2, q) / det;
    // Rejects points outside the triangle and hits behind the origin. The sign of `det` is not
    // tested, so triangles are hit from both sides.
    if (u < 0 || v < 0 || u + v > 1 || t <= 0) continue;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

// Maps a point of the square [-1, 1]² to a unit direction. The inner diamond is the half with z ≥
// 0, and the corners fold over to the other half: (0, 0) gives +z, while (1, 1) has z = -1, folds
// to x = y = 0 and gives -z.
glm::vec3 oct_decode(glm::vec2 e) {
  glm::vec3 n(e, 1.0f - std::abs(e.x) - std::abs(e.y));
  if (n.z < 0) {
    // Both components are computed before either is stored, as each one needs the other's old
    // value.
    const glm::vec2 folded =
        (1.0f - glm::abs(glm::vec2(n.y, n.x))) * glm::vec2(n.x >= 0 ? 1.0f : -1.0f, n.y >= 0 ? 1.0f : -1.0f);
    n.x = folded.x;
    n.y = folded.y;
  }
  return glm::normalize(n);
}

// The direction of interior texel (i, j) of a tile `tile` texels wide.
glm::vec3 texel_direction(std::uint32_t i, std::uint32_t j, std::uint32_t tile) {
  // Interior texels run from 1 to tile - 2, so the centre of texel i lies at i - 0.5 texels. In a
  // tile of 8, texel 1 maps to 0.5 / 6 and texel 6 to 5.5 / 6.
  const glm::vec2 uv = (glm::vec2(float(i), float(j)) - 0.5f) / float(tile - 2);
  return oct_decode(uv * 2.0f - 1.0f);
}

// The interior texel a border texel of a tile repeats.
std::array<std::uint32_t, 2> border_source(std::uint32_t x, std::uint32_t y, std::uint32_t tile) {
  const std::uint32_t last = tile - 1;
  const bool left = x == 0, right = x == last, top = y == 0, bottom = y == last;
  // Corners take the diagonally opposite interior corner and are handled first, since they would
  // also match the edge cases below. In a tile of 8, (0, 0) repeats (6, 6).
  if ((left || right) && (top || bottom)) return {left ? last - 1 : 1, top ? last - 1 : 1};
  // Edges are mirrored along their length: in a tile of 8, (2, 0) repeats (5, 1), and on the left
  // edge (0, 2) repeats (1, 5).
  if (top) return {last - x, 1};
  if (bottom) return {last - x, last - 1};
  if (left) return {1, last - y};
  return {last - 1, last - y};
}

// A CPU estimate of a lobe-weighted mean over the sphere and the standard
// error of the kernel's estimate of it from `kRays` directions.
struct Estimate {
  double mean = 0;
  double standard_error = 0;
};

// Casts a fixed set of directions from one probe once, then answers any number of weighted means
// from the stored distances, so each texel costs no further ray casts.
class ProbeSamples {
 public:
  ProbeSamples(const std::vector<Triangle>& triangles, glm::vec3 probe) {
    constexpr std::uint32_t kDirections = 16384;
    for (std::uint32_t i = 0; i < kDirections; ++i) {
      // Equal steps in z cut the sphere into bands of equal area, so every direction stands for
      // the same solid angle and the means need no area weight. The half-step offset keeps z off
      // the poles: it runs from 1 - 1/16384 to -1 + 1/16384.
      const float z = 1.0f - (2.0f * float(i) + 1.0f) / float(kDirections);
      // The max guards the root against a slightly negative argument from rounding.
      const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
      const float phi = 2.39996322973f * float(i);
      const glm::vec3 direction(r * std::cos(phi), r * std::sin(phi), z);
      directions_.push_back(direction);
      distances_.push_back(cast(triangles, probe, direction));
    }
  }

  // Over uniformly drawn directions ω with weight w(ω), the ratio estimate
  // Σ w f / Σ w has the variance E[w² (f - mean)²] / (R E[w]²).
  template <class Weight, class Value>
  Estimate estimate(Weight weight, Value value) const {
    // `weight` is given a direction and `value` a sample index. The mean has to be finished before
    // the second loop can measure the spread around it.
    double w_sum = 0, wf_sum = 0;
    for (std::size_t i = 0; i < directions_.size(); ++i) {
      const double w = weight(directions_[i]);
      w_sum += w;
      wf_sum += w * value(i);
    }
    const double mean = w_sum > 0 ? wf_sum / w_sum : 0;
    double spread = 0;
    for (std::size_t i = 0; i < directions_.size(); ++i) {
      const double w = weight(directions_[i]);
      spread += w * w * (value(i) - mean) * (value(i) - mean);
    }
    const double n = double(directions_.size());
    const double e_w = w_sum / n;
    // `spread / n` is the expectation in the numerator above and kRays is its R. If no direction
    // has weight, both results are 0 instead of a division by zero.
    return {mean, e_w > 0 ? std::sqrt(spread / n / (kRays * e_w * e_w)) : 0};
  }

  bool sees_sky(std::size_t i) const { return distances_[i] < 0; }
  // Negative for a direction that misses, so callers ask sees_sky first.
  float distance(std::size_t i) const { return distances_[i]; }

 private:
  // Parallel to `distances_`: index i names the same sample in both.
  std::vector<glm::vec3> directions_;
  std::vector<float> distances_;
};

// Builds the scene and the sky for each test and offers a full update with its results read back
// to the CPU. The shared toggles are set before any volume is made, because a volume reads its
// grid in its constructor.
class ProbeGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    // Both forms are required, since the estimate test runs each of them and trace_form would
    // otherwise quietly substitute one for the other.
    if (!device().capabilities().supports_inline_ray_tracing ||
        !device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray queries or ray-tracing pipelines";
    }
    kProbeCounts.set({2, 2, 2});
    kProbeSpacing.set(1.0f);
    kRaysPerProbe.set(kRays);
    kIrradianceGamma.set(kGamma);
    tlas_ = build_scene();
    make_sky();
  }
  // Puts the defaults back for later tests. The gamma needs no reset because kGamma equals its
  // default.
  void TearDown() override {
    kProbeCounts.set({24, 8, 24});
    kProbeSpacing.set(6.0f);
    kRaysPerProbe.set(64);
    kHysteresis.set(0.97f);
    *kDebugVisualizeProbes.write() = false;
    GpuFrameTest::TearDown();
  }

  std::shared_ptr<api::Buffer> upload(std::string_view name, std::span<const std::byte> bytes) {
    // Held by the fixture, so uploaded data stays alive until the GPU has finished with it.
    kept_.push_back(device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu}, bytes));
    return kept_.back();
  }
  std::shared_ptr<api::Buffer> gpu_buffer(std::string_view name, std::uint64_t size, api::BufferUsage usage) {
    return device().create_buffer(name, size, {.location = api::MemoryLocation::GpuOnly, .usage = usage});
  }

  // Builds the acceleration structures from the same triangles that the CPU estimate casts
  // against, so the two sides see one scene.
  std::shared_ptr<api::TopLevelAccelerationStructure> build_scene() {
    std::vector<glm::vec3> vertices;
    for (const Triangle& t : triangles_) vertices.insert(vertices.end(), t.begin(), t.end());
    std::vector<std::uint32_t> indices(vertices.size());
    // Triangles share no vertices, so the index buffer simply counts up.
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    api::TriangleGeometryCreateDesc desc;
    desc.vertex_count = vertices.size();
    desc.index_format = api::IndexFormat::Uint32;
    desc.index_count = indices.size();
    const auto vertex_buffer = upload("probe test vertices", std::as_bytes(std::span(vertices)));
    const auto index_buffer = upload("probe test indices", std::as_bytes(std::span(indices)));
    const std::array geometries{
        device().create_triangle_geometry("probe test scene", vertex_buffer, index_buffer, nullptr, desc, nullptr)};
    const auto blas_info = device().create_bottom_level_build_info(api::BuildFlags::FAST_TRACE, geometries, false);
    blas_ = device().create_bottom_level_acceleration_structure(
        "probe test blas", gpu_buffer("probe test blas", blas_info->build_sizes().acceleration_structure_size_in_bytes,
                                      api::BufferUsage::AccelerationStructure));
    // A row-major 3x4 identity, which leaves the triangles at their world positions as `cast`
    // assumes.
    const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // The instance refers to the bottom level by its GPU address alone, so `blas_` must be kept
    // alive by the fixture as long as the top level is in use.
    const std::array records{api::TlasInstance::make(identity, 0, 0xFF, 0, 0, blas_->gpu_address(false))};
    const auto instances = upload("probe test instances", std::as_bytes(std::span(records)));
    const auto tlas_info = device().create_top_level_build_info(api::BuildFlags::None, instances, 1, false);
    auto tlas = device().create_top_level_acceleration_structure(
        "probe test tlas", gpu_buffer("probe test tlas", tlas_info->build_sizes().acceleration_structure_size_in_bytes,
                                      api::BufferUsage::AccelerationStructure));
    // Both builds use this one buffer, so it is sized for the more demanding of them.
    const auto scratch = gpu_buffer(
        "probe test scratch",
        std::max(blas_info->build_sizes().scratch_size_in_bytes, tlas_info->build_sizes().scratch_size_in_bytes),
        api::BufferUsage::ScratchBuild);
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    auto encoder = command_buffer->begin_acceleration_structure();
    const std::array requests{api::BottomLevelBuildRequest{blas_, blas_info}};
    // The bottom level goes first because the top level is built over it.
    encoder->build_bottom_levels(requests, scratch);
    encoder->build_top_level({tlas, tlas_info}, scratch);
    command_buffer->end_acceleration_structure(std::move(encoder));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // The scratch buffer is released when this method returns, so the GPU must have finished the
    // builds by then.
    queue->submit(std::move(list), {})->wait();
    return tlas;
  }

  void make_sky() {
    api::TextureCreateDesc cube;
    cube.texture_type = api::TextureType::TypeCube;
    cube.format = api::TextureFormat::R8g8b8a8Unorm;
    cube.usage = api::TextureUsage::SAMPLED;
    std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{0});
    // Each face's image starts at a 512-byte multiple.
    const std::uint64_t face_stride = (cube.mip_level_size_in_bytes(0) + 511) / 512 * 512;
    // Writes the texel at the start of each face's image; a face of 4 bytes rounds up to a stride
    // of 512, so the copies land at 0, 512, 1024 and so on.
    for (std::uint64_t face = 0; face < 6; ++face) std::memcpy(&faces[face * face_stride], kSkyTexel.data(), 4);
    cubemap_ = device().create_texture_with_data("Sky cubemap", cube, faces);
  }

  // The imported and created resources belong to the graph passed in, so this runs anew for every
  // recorded frame.
  tavik_sky::SkyResources sky_in(rg::RenderGraph& graph) {
    const std::array<float, 10> disk{};
    return tavik_sky::SkyResources{
        .cubemap = graph.import_texture(cubemap_),
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
  }

  // CPU copies of one update's results. All vectors are empty if the update or its readback
  // failed, which the tests check through `irradiance`.
  struct Frame {
    IrradianceProbesConstants constants;
    std::vector<std::byte> irradiance;  // R11G11B10
    std::vector<std::byte> visibility;  // R16G16 float
    std::vector<std::uint32_t> state;
  };

  // An update of `probes` around `camera` in `graph`; x ≤ `active_max_x` + spacing is inside the world.
  std::optional<IrradianceProbesOutput> record_update(rg::RenderGraph& graph, IrradianceProbes& probes, TraceForm form,
                                                      float active_max_x, Float3 camera = kCamera) {
    // Has to precede the update, which takes its origin and scroll from here.
    probes.recenter(camera);
    // The inputs hold pointers to the handle and the sky, so both live in members rather than
    // temporaries, and they are replaced for each graph.
    tlas_handle_.emplace(graph.import_top_level(tlas_));
    sky_.emplace(sky_in(graph));
    IrradianceProbesInputs inputs;
    inputs.tlas = &*tlas_handle_;
    inputs.sky = &*sky_;
    inputs.world_bounds_min = {-50, 0, -50};
    inputs.world_bounds_max = {active_max_x, 3, 50};
    // The same value in every update, so the frame number is not a source of differences between
    // two runs.
    inputs.frame_value = 5;
    // The device supports both forms here, so the bit alone decides which one trace_form picks.
    inputs.permutation = form == TraceForm::Inline ? kRayQueryBit : 0;
    std::optional<IrradianceProbesOutput> output = probes.update(device().capabilities(), graph, shaders(), inputs);
    EXPECT_TRUE(output.has_value());
    return output;
  }

  // One update of `probes` (a new volume when none is given), read back.
  Frame run_update(TraceForm form, float active_max_x, IrradianceProbes* kept = nullptr, Float3 camera = kCamera) {
    // Keeps a volume made here alive until the readback is done. Its handles are new, so its first
    // update starts from reset atlases; passing `kept` instead carries the data of earlier frames
    // over.
    std::optional<IrradianceProbes> made;
    if (kept == nullptr) kept = &made.emplace(*store_);
    IrradianceProbes& probes = *kept;
    rg::RenderGraph graph = new_graph();
    std::optional<IrradianceProbesOutput> output = record_update(graph, probes, form, active_max_x, camera);
    if (!output) return {};
    // Copied out before the handles are moved from `output`.
    const IrradianceProbesConstants constants = output->constants;
    // This order fixes the readback: texture 0 is the irradiance and texture 1 the visibility.
    const std::array atlases{std::move(output->irradiance_atlas), std::move(output->visibility_atlas)};
    const std::uint64_t textures = graph.enqueue_readback(std::span(&output->probe_state, 1), atlases);
    std::optional<rg::ReadbackContents> contents = run_and_read_back(rg::compile(std::move(graph)), textures);
    if (!contents || contents->textures.size() != 2 || contents->buffers.size() != 1) {
      ADD_FAILURE() << "the atlases and the state were not read back";
      return {};
    }
    // Copies the mapped memory, so the frame stays valid after the readback buffers are gone.
    const auto bytes = [](const std::shared_ptr<api::Buffer>& buffer) {
      const auto span = buffer->mapped_contents();
      return std::vector<std::byte>(span.begin(), span.end());
    };
    Frame frame{constants, bytes(contents->textures[0]), bytes(contents->textures[1]), {}};
    const std::vector<std::byte> state = bytes(contents->buffers[0]);
    // One 32-bit word per probe: the eight probes give 32 bytes.
    frame.state.resize(state.size() / 4);
    std::memcpy(frame.state.data(), state.data(), frame.state.size() * 4);
    return frame;
  }

  std::vector<Triangle> triangles_ = scene_triangles();
  std::optional<rg::MutRenderGraphHandle> tlas_handle_;
  std::optional<tavik_sky::SkyResources> sky_;
  std::vector<std::shared_ptr<api::Buffer>> kept_;
  std::shared_ptr<api::BottomLevelAccelerationStructure> blas_;
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas_;
  std::shared_ptr<api::Texture> cubemap_;
};

// Where logical probe (x, y, z)'s tile starts in an atlas of `tile`-texel tiles.
std::array<std::uint32_t, 2> tile_origin(const IrradianceProbesConstants& c, std::array<std::uint32_t, 3> p,
                                         std::uint32_t tile) {
  // The slot on each axis after scrolling. A probe that stays in the grid changes its logical
  // index but keeps its slot.
  std::array<std::uint32_t, 3> s{};
  for (std::size_t a = 0; a < 3; ++a) {
    const auto count = static_cast<std::int64_t>(c.probe_counts[a]);
    // C++'s remainder takes the sign of the dividend, so the count is added and the remainder
    // taken again: with count 2, -1 gives -1, then 1. The sum is 64-bit so that a large offset
    // cannot overflow it.
    s[a] = static_cast<std::uint32_t>(((std::int64_t{p[a]} + c.scroll_offset[a]) % count + count) % count);
  }
  // The same layout as the atlas extents: x and y slots along the width, z down the height. In a
  // 2x2x2 grid, slot (1, 1, 0) of 8-texel tiles starts at x = 24.
  return {(s[0] + s[1] * c.probe_counts[0]) * tile, s[2] * tile};
}

// Returns the texel as stored, still gamma-encoded; callers raise it to kGamma.
glm::vec3 irradiance_at(const std::vector<std::byte>& atlas, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // Read-back rows are padded to an aligned pitch, so a row must not be assumed to be width * 4
  // bytes long.
  const std::uint64_t pitch = api::TextureFormat::R11g11b10Ufloat.aligned_row_pitch(width);
  std::uint32_t word = 0;
  std::memcpy(&word, atlas.data() + y * pitch + x * 4, 4);
  const std::array<float, 3> c = rg::gpu_testing::GpuFrameTest::unpack_r11g11b10(word);
  return {c[0], c[1], c[2]};
}

// Holds the mean distance in x and the mean squared distance in y.
glm::vec2 visibility_at(const std::vector<std::byte>& atlas, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::uint64_t pitch = api::TextureFormat::R16g16Sfloat.aligned_row_pitch(width);
  std::array<std::uint16_t, 2> halves{};
  std::memcpy(halves.data(), atlas.data() + y * pitch + x * 4, 4);
  return {tavik_foundation::float_from_half(halves[0]), tavik_foundation::float_from_half(halves[1])};
}

TEST_F(ProbeGpuTest, InlineAndPipelineProbesMatchACpuEstimateOfTheirIrradianceAndVisibility) {
  for (const TraceForm form : {TraceForm::Inline, TraceForm::Pipeline}) {
    SCOPED_TRACE(form == TraceForm::Inline ? "inline" : "pipeline");
    // Bounds ending at x = -0.5 leave the probes at x = 0 active and those at x = 1 inactive, so
    // one frame covers both cases.
    const Frame frame = run_update(form, -0.5f);
    ASSERT_FALSE(frame.irradiance.empty());
    const IrradianceProbesConstants& c = frame.constants;
    // On x the half extent is 0.5, so floor(0.5 - 0.5) = 0; on y floor(1.5 - 0.5) = 1.
    ASSERT_EQ(c.origin, (Float3{0, 1, 0}));
    const std::uint32_t irradiance_width = c.probe_counts[0] * c.probe_counts[1] * kIrradianceTile;
    const std::uint32_t visibility_width = c.probe_counts[0] * c.probe_counts[1] * kVisibilityTile;
    // Caps the CPU's distances: a miss counts as 1.5, and so does a hit at 3.
    const float max_distance = 1.5f;
    int checked = 0, dark = 0, lit = 0;
    for (std::uint32_t z = 0; z < 2; ++z) {
      for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 2; ++x) {
          const glm::vec3 probe = glm::vec3(c.origin[0], c.origin[1], c.origin[2]) + glm::vec3(x, y, z);
          const auto [ix, iy] = tile_origin(c, {x, y, z}, kIrradianceTile);
          const auto [vx, vy] = tile_origin(c, {x, y, z}, kVisibilityTile);
          const std::uint32_t index = x + 2 * (y + 2 * z);
          // `index` is the logical number used in messages, while the state buffer is addressed by
          // slot. The slot is recovered from the tile's position, with 2 * 2 = 4 tiles in an atlas
          // row.
          const std::uint32_t slot = ix / kIrradianceTile + iy / kIrradianceTile * 4;
          // Only x = 0 lies within a step of the bounds' x ≤ -0.5.
          EXPECT_EQ(frame.state.at(slot) & 1u, x == 0 ? 1u : 0u) << "probe " << index;
          const ProbeSamples samples(triangles_, probe);
          for (std::uint32_t j = 1; j + 1 < kIrradianceTile; ++j) {
            for (std::uint32_t i = 1; i + 1 < kIrradianceTile; ++i) {
              const glm::vec3 n = texel_direction(i, j, kIrradianceTile);
              const glm::vec3 encoded = irradiance_at(frame.irradiance, irradiance_width, ix + i, iy + j);
              const glm::vec3 gpu = glm::pow(encoded, glm::vec3(kGamma));
              // An inactive probe must be exactly black, so it gets no tolerance and is left out
              // of the counts below.
              if (x == 1) {
                EXPECT_EQ(gpu, glm::vec3(0.0f)) << "inactive probe " << index;
                continue;
              }
              // The weight is the clamped cosine to the texel's direction and the value is 1 for
              // sky. Hits add nothing because there is no earlier irradiance to light them on the
              // first frame.
              const Estimate sky = samples.estimate([&](glm::vec3 d) { return std::max(0.0f, glm::dot(n, d)); },
                                                    [&](std::size_t k) { return samples.sees_sky(k) ? 1.0 : 0.0; });
              for (int ch = 0; ch < 3; ++ch) {
                const double expected = sky.mean * kSky[ch];
                // 5 × the half step of a 5-bit mantissa after the gamma, and the sky's 8-bit rounding.
                const double tolerance = 3 * sky.standard_error * kSky[ch] + 0.08 * expected + 2e-3;
                EXPECT_NEAR(gpu[ch], expected, tolerance)
                    << "probe " << index << " texel " << i << ", " << j << " channel " << ch;
              }
              ++checked;
              (sky.mean < 0.2 ? dark : lit) += 1;
            }
          }
          if (x == 1) continue;
          // Visits texels 1, 4, 7, 10 and 13 on each axis, 25 per tile, as each estimate passes
          // twice over all 16,384 directions.
          for (std::uint32_t j = 1; j + 1 < kVisibilityTile; j += 3) {
            for (std::uint32_t i = 1; i + 1 < kVisibilityTile; i += 3) {
              const glm::vec3 n = texel_direction(i, j, kVisibilityTile);
              // The power of 50 narrows the cosine to a tight lobe, so the mean describes the
              // distance in roughly one direction.
              const Estimate mean = samples.estimate(
                  [&](glm::vec3 d) { return std::pow(std::max(0.0f, glm::dot(n, d)), 50.0f); },
                  [&](std::size_t k) {
                    return samples.sees_sky(k) ? max_distance : std::min(samples.distance(k), max_distance);
                  });
              const glm::vec2 gpu = visibility_at(frame.visibility, visibility_width, vx + i, vy + j);
              EXPECT_NEAR(gpu.x, mean.mean, 3 * mean.standard_error + 0.01 * mean.mean + 2e-3)
                  << "probe " << index << " visibility texel " << i << ", " << j;
              // A variance cannot be negative; the factor 0.99 allows for the rounding of the two
              // half floats.
              EXPECT_GE(gpu.y, gpu.x * gpu.x * 0.99f) << "the mean square is at least the squared mean";
            }
          }
        }
      }
    }
    // Four active probes with 6 * 6 interior texels each, which proves that the loops did not skip
    // their checks.
    EXPECT_EQ(checked, 4 * 36);
    // Together with the next check, makes sure that the scene yields both dim and bright texels,
    // so a constant atlas could not pass.
    EXPECT_GT(dark, 10) << "texels towards the floor";
    EXPECT_GT(lit, 10) << "texels towards the sky";
  }
}

TEST_F(ProbeGpuTest, BorderTexelsRepeatTheirOctahedralNeighbours) {
  // Bounds up to x = 10 contain the whole grid, so every probe is active and every tile has
  // content.
  const Frame frame = run_update(TraceForm::Inline, 10.0f);
  ASSERT_FALSE(frame.irradiance.empty());
  const IrradianceProbesConstants& c = frame.constants;
  const struct {
    const std::vector<std::byte>* atlas;
    std::uint32_t tile;
    api::TextureFormat format;
  } atlases[] = {{&frame.irradiance, kIrradianceTile, api::TextureFormat::R11g11b10Ufloat},
                 {&frame.visibility, kVisibilityTile, api::TextureFormat::R16g16Sfloat}};
  for (const auto& atlas : atlases) {
    const std::uint32_t width = c.probe_counts[0] * c.probe_counts[1] * atlas.tile;
    const std::uint64_t pitch = atlas.format.aligned_row_pitch(width);
    // Both formats take 4 bytes per texel, so one reader serves them, and borders are compared bit
    // for bit without decoding.
    const auto word = [&](std::uint32_t x, std::uint32_t y) {
      std::uint32_t w = 0;
      std::memcpy(&w, atlas.atlas->data() + y * pitch + x * 4, 4);
      return w;
    };
    for (std::uint32_t tile_x = 0; tile_x < width; tile_x += atlas.tile) {
      // Two rows of tiles, one for each z slot.
      for (std::uint32_t tile_y = 0; tile_y < 2 * atlas.tile; tile_y += atlas.tile) {
        std::uint32_t distinct = 0;
        for (std::uint32_t y = 0; y < atlas.tile; ++y) {
          for (std::uint32_t x = 0; x < atlas.tile; ++x) {
            const bool border = x == 0 || y == 0 || x + 1 == atlas.tile || y + 1 == atlas.tile;
            if (!border) {
              // Counts interior texels that differ from the first one. Without this, a tile of a
              // single colour would satisfy the border check.
              distinct += word(tile_x + x, tile_y + y) != word(tile_x + 1, tile_y + 1);
              continue;
            }
            const auto [sx, sy] = border_source(x, y, atlas.tile);
            ASSERT_EQ(word(tile_x + x, tile_y + y), word(tile_x + sx, tile_y + sy))
                << "tile at " << tile_x << ", " << tile_y << " texel " << x << ", " << y;
          }
        }
        EXPECT_GT(distinct, 0u) << "the interior varies with direction";
      }
    }
  }
}

// Follows one texel that faces the floor through two updates of the same volume. The first frame
// has black hits, and the second can light the floor with the irradiance of the first, so the
// hysteresis decides how much of that light is visible.
TEST_F(ProbeGpuTest, LaterFramesBlendByTheHysteresisAndLightHitsWithTheLastIrradiance) {
  // The interior texel of the irradiance tile that faces the floor most directly.
  std::array<std::uint32_t, 2> down{1, 1};
  // The direction with the smallest y wins; the mapping has no texel centred exactly on -y.
  for (std::uint32_t j = 1; j + 1 < kIrradianceTile; ++j) {
    for (std::uint32_t i = 1; i + 1 < kIrradianceTile; ++i) {
      if (texel_direction(i, j, kIrradianceTile).y < texel_direction(down[0], down[1], kIrradianceTile).y)
        down = {i, j};
    }
  }
  const auto floorward = [&](const Frame& frame) {
    const IrradianceProbesConstants& c = frame.constants;
    const auto [x, y] = tile_origin(c, {0, 0, 0}, kIrradianceTile);
    // Four tiles of 8 texels make the atlas 32 texels wide on this 2x2x2 grid.
    return glm::pow(irradiance_at(frame.irradiance, 4 * kIrradianceTile, x + down[0], y + down[1]), glm::vec3(kGamma));
  };
  for (const float hysteresis : {0.99f, 0.0f}) {
    SCOPED_TRACE(hysteresis);
    kHysteresis.set(hysteresis);
    // A new volume for each hysteresis, so the second case does not inherit the first one's atlas,
    // but the same volume for both frames within a case.
    IrradianceProbes probes(*store_);
    const Frame first = run_update(TraceForm::Inline, 10.0f, &probes);
    const Frame second = run_update(TraceForm::Inline, 10.0f, &probes);
    ASSERT_FALSE(first.irradiance.empty() || second.irradiance.empty());
    const glm::vec3 before = floorward(first);
    const glm::vec3 after = floorward(second);
    // The floor under the probe is black on the first frame: only grazing rays see the sky.
    EXPECT_LT(before.g, 0.05f * kSky.g);
    if (hysteresis > 0) {
      // 99 % of the first frame's encoded value stays: within the rounding of the atlas.
      EXPECT_NEAR(after.g, before.g, 0.02f * kSky.g + 0.1f * before.g);
    } else {
      // Replaced: the floor now reflects half the irradiance the probes gave it, much of the sky's.
      EXPECT_GT(after.g, before.g + 0.1f * kSky.g);
    }
  }
}

// Moves the camera one probe step and compares tiles before and after. The probe that stays must
// be found in its old slot, and the one that comes in must not inherit the contents of the slot it
// takes over.
TEST_F(ProbeGpuTest, AScrolledGridKeepsTheProbesItStillCoversAndStartsTheOnesItMovedIn) {
  // A high hysteresis leaves the kept probe almost unchanged and would also leave stale light in
  // the new probe's tile if its history were blended in.
  kHysteresis.set(0.99f);
  // The interior texel of the irradiance tile that faces +x most directly.
  std::array<std::uint32_t, 2> east{1, 1};
  for (std::uint32_t j = 1; j + 1 < kIrradianceTile; ++j) {
    for (std::uint32_t i = 1; i + 1 < kIrradianceTile; ++i) {
      if (texel_direction(i, j, kIrradianceTile).x > texel_direction(east[0], east[1], kIrradianceTile).x)
        east = {i, j};
    }
  }
  // Collects the decoded interior of the tile at logical (x, 0, 0), row by row. tile_origin
  // applies that frame's own scroll, so callers name probes by grid position.
  const auto tile = [&](const Frame& frame, std::uint32_t x) {
    std::vector<glm::vec3> texels;
    const auto [ox, oy] = tile_origin(frame.constants, {x, 0, 0}, kIrradianceTile);
    for (std::uint32_t j = 1; j + 1 < kIrradianceTile; ++j) {
      for (std::uint32_t i = 1; i + 1 < kIrradianceTile; ++i) {
        texels.push_back(
            glm::pow(irradiance_at(frame.irradiance, 4 * kIrradianceTile, ox + i, oy + j), glm::vec3(kGamma)));
      }
    }
    return texels;
  };
  IrradianceProbes probes(*store_);
  const Frame first = run_update(TraceForm::Inline, 10.0f, &probes);
  // One probe step along +x: the probe at x = 1 stays (now the grid's first), x = 2 comes in.
  const Frame second = run_update(TraceForm::Inline, 10.0f, &probes, {kCamera[0] + 1.0f, kCamera[1], kCamera[2]});
  ASSERT_FALSE(first.irradiance.empty() || second.irradiance.empty());
  ASSERT_EQ(second.constants.scroll_delta, (Int3{1, 0, 0}));
  // The scroll offset grew by 1, so logical x = 1 before and x = 0 after resolve to the same slot
  // and the same world position.
  const std::vector<glm::vec3> kept_before = tile(first, 1), kept_after = tile(second, 0);
  for (std::size_t t = 0; t < kept_before.size(); ++t) {
    EXPECT_NEAR(kept_after[t].g, kept_before[t].g, 0.02f * kSky.g + 0.1f * kept_before[t].g) << "kept texel " << t;
  }
  // The slot the new probe took held the probe at x = 0, whose east side the wall shades; the new one's is open.
  const std::size_t east_texel = (east[1] - 1) * (kIrradianceTile - 2) + (east[0] - 1);
  // With two slots on the axis, the probe at x = 2 wraps onto the slot that x = 0 had. The wall at
  // x = 1.6 stands east of the old probe but west of the new one.
  const float stale = tile(first, 0)[east_texel].g;
  const float fresh = tile(second, 1)[east_texel].g;
  // A tile that was 99 % stale would stay near the old value and miss this margin.
  EXPECT_GT(fresh, stale + 0.05f * kSky.g) << "the new probe starts from its own rays";
}

// A camera 3 m in front of the grid, looking along +z at its middle.
struct DebugView {
  // Square, which matches the aspect ratio of 1 in the projection.
  static constexpr std::uint32_t kSize = 64;
  glm::vec3 eye{0.5f, 1.5f, -3.0f};
  glm::mat4 world_to_view = glm::lookAtLH(eye, glm::vec3(0.5f, 1.5f, 0.5f), glm::vec3(0.0f, 1.0f, 0.0f));
  glm::mat4 view_to_clip = tavik_camera::reversed_infinite_projection(40.0f, 1.0f, 0.05f);

  std::array<std::byte, 528> record() const {
    tavik_camera::CameraGpuConstants camera;
    camera.world_to_view = world_to_view;
    camera.view_to_world = glm::inverse(world_to_view);
    // No jitter is applied, so both variants are the same matrix and a sphere lands on the pixel
    // that pixel_of predicts.
    camera.view_to_clip = camera.view_to_clip_no_jitter = view_to_clip;
    camera.clip_to_view = camera.clip_to_view_no_jitter = glm::inverse(view_to_clip);
    camera.world_to_clip = view_to_clip * world_to_view;
    camera.clip_to_world = glm::inverse(camera.world_to_clip);
    camera.position = eye;
    return camera.to_bytes();
  }
  // The pixel a world point lands on, row 0 at the top.
  std::array<std::uint32_t, 2> pixel_of(glm::vec3 point) const {
    // The point must lie in front of the camera and inside the frame, because a negative
    // coordinate has no defined conversion to unsigned.
    const glm::vec4 clip = view_to_clip * world_to_view * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    // Clip-space y points up while rows count down, so y is flipped: (-1, 1) gives pixel (0, 0)
    // and (0, 0) gives (32, 32).
    return {std::uint32_t((ndc.x * 0.5f + 0.5f) * kSize), std::uint32_t((0.5f - ndc.y * 0.5f) * kSize)};
  }
};

TEST_F(ProbeGpuTest, DebugSpheresShowEachProbesStateWhereItIsAndLeaveTheRestOfTheFrame) {
  *kDebugVisualizeProbes.write() = true;
  *kDebugMode.write() = ProbeDebugMode::State;
  const DebugView view;
  IrradianceProbes probes(*store_);
  rg::RenderGraph graph = new_graph();
  // As in the estimate test, these bounds leave x = 0 active and x = 1 inactive, so both states
  // are on screen.
  std::optional<IrradianceProbesOutput> output = record_update(graph, probes, TraceForm::Inline, -0.5f);
  ASSERT_TRUE(output.has_value());
  const rg::TextureDimension extent = rg::TextureDimension::d2(DebugView::kSize, DebugView::kSize);
  const rg::RenderGraphTexture colour = graph.create_texture(
      "frame colour", rg::TextureDesc::create(
                          extent, api::TextureFormat::R16g16b16a16Sfloat,
                          api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
  const rg::RenderGraphTexture depth =
      graph.create_texture("frame depth", rg::TextureDesc::depth(extent, api::TextureFormat::D32Float));
  // A known black background lets the checks below recognise the pixels that no sphere touched.
  rg::PassBuilder(graph, "Clear frame colour").clear_texture(colour);
  rg::PassBuilder(graph, "Clear frame depth").clear_texture(depth);
  // Recorded in the same graph as the update, whose output handles it takes, so the spheres show
  // this frame's state.
  probes.render_debug(graph, shaders(), {.camera_constants = view.record(), .colour = &colour, .depth = &depth},
                      *output);
  const std::uint64_t number = graph.enqueue_readback({}, std::span(&colour, 1));
  std::optional<rg::ReadbackContents> contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents && contents->textures.size() == 1);
  const auto bytes = contents->textures[0]->mapped_contents();
  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(DebugView::kSize);
  const auto rgb = [&](std::array<std::uint32_t, 2> p) {
    std::array<std::uint16_t, 4> halves{};
    // A pixel is four half floats, 8 bytes; the fourth is read but not compared.
    std::memcpy(halves.data(), bytes.data() + p[1] * pitch + p[0] * 8, 8);
    return glm::vec3(tavik_foundation::float_from_half(halves[0]), tavik_foundation::float_from_half(halves[1]),
                     tavik_foundation::float_from_half(halves[2]));
  };
  const IrradianceProbesConstants& c = output->constants;
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) {
      // The near probes (z = 0) in front of the far ones; x = 1 lies outside the world's bounds.
      const glm::vec3 centre(c.origin[0] + float(x), c.origin[1] + float(y), c.origin[2]);
      // Green marks an active probe and red an inactive one.
      const glm::vec3 expected = x == 0 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
      EXPECT_EQ(rgb(view.pixel_of(centre)), expected) << "probe " << x << ", " << y;
    }
  }
  // Each black pixel adds 1. The limit works out as 4096 * 9 / 10 = 3686 pixels.
  std::uint32_t untouched = 0;
  for (std::uint32_t y = 0; y < DebugView::kSize; ++y) {
    for (std::uint32_t x = 0; x < DebugView::kSize; ++x) untouched += rgb({x, y}) == glm::vec3(0.0f);
  }
  // Eight spheres of radius 0.15 at about 3 m cover a few percent of the frame.
  EXPECT_GT(untouched, DebugView::kSize * DebugView::kSize * 9 / 10);
  EXPECT_EQ(rgb({0, 0}), glm::vec3(0.0f));
}

}  // namespace
}  // namespace tavik_irradiance_probes
