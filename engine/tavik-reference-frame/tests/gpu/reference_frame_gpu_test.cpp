// The reference frame on lavapipe, from an engine created the way the program
// creates it (the default services, validation with synchronization checks):
// a hundred headless frames whose lit image and hit mask match the CPU
// references.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "tavik/tavik.hpp"
#include "tavik_logging/logging.hpp"
#include "tavik_reference_frame/reference_frame.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"

namespace tavik_reference_frame {
namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;
constexpr char kAppName[] = "tavik-reference-frame-gpu-tests";

using Rgba = std::array<std::uint8_t, 4>;

// The engine of the whole test program: logging and telemetry are set up once per process.
tavik::Tavik& engine() {
  static tavik::Tavik* created = [] {
    const std::filesystem::path home = std::filesystem::current_path() / "reference-frame-home";
    std::filesystem::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const std::filesystem::path cache = std::filesystem::current_path() / "mesa-shader-cache";
    std::filesystem::create_directories(cache);
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    tavik::TavikCreateDesc desc;
    // The layer is loaded through the environment: the engine's own request
    // insists on a newer layer than the distribution's.
    desc.enable_validation = false;
    desc.enable_debug_util = true;
    desc.render_backends = {tavik::RenderBackend::Vulkan};
    desc.present_platform_override = tavik_render_loop::PresentPlatform::None;
    auto made = tavik::Tavik::create(kAppName, desc, tavik::default_services({}, {kAppName}));
    if (!made) return static_cast<tavik::Tavik*>(nullptr);
    return new tavik::Tavik(std::move(*made));
  }();
  return *created;
}

// The engine's log file (logging goes to the per-user data directory).
std::filesystem::path log_file() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Vandrel" / "Tavik" / ".logs" /
         tavik_logging::log_file_name(kAppName);
}

// The synchronization checker of the distribution's validation layer takes
// every entry of a bindless array that a pipeline uses as read by each draw.
// A raster pass that samples any texture therefore "reads" its own colour
// targets (they are sampled textures too) right after the render pass's clear
// wrote them. No shader here samples a texture it renders to, so exactly that
// report is not a hazard.
bool reports_unread_bindless_entry(const std::string& line) {
  return line.find("SYNC-HAZARD-READ-AFTER-WRITE") != std::string::npos &&
         line.find("type: VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE") != std::string::npos &&
         line.find("prior_usage: SYNC_COLOR_ATTACHMENT_OUTPUT_COLOR_ATTACHMENT_WRITE") != std::string::npos &&
         line.find("command: vkCmdBeginRenderPass") != std::string::npos;
}

// Error records logged after `from` (a byte offset into the log file), less the
// object lists the validation messages end with.
std::vector<std::string> logged_errors(std::uintmax_t from) {
  std::ifstream in(log_file());
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> errors;
  for (std::string line; std::getline(in, line);) {
    if (line.find("ERROR") == std::string::npos || line.find("] - ") != std::string::npos) continue;
    if (!reports_unread_bindless_entry(line)) errors.push_back(line);
  }
  return errors;
}

std::vector<Rgba> texels(std::span<const std::byte> bytes, std::uint32_t width, std::uint32_t height) {
  const std::size_t row_pitch = (std::size_t{width} * 4 + 255) / 256 * 256;
  std::vector<Rgba> out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      Rgba texel;
      for (int c = 0; c < 4; ++c) texel[c] = std::to_integer<std::uint8_t>(bytes[y * row_pitch + x * 4 + c]);
      out.push_back(texel);
    }
  }
  return out;
}

// Texels further than `tolerance` from the reference in any channel.
std::size_t differing(const std::vector<Rgba>& image, const std::vector<Rgba>& reference, int tolerance) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(int(image[i][c]) - int(reference[i][c])) > tolerance) {
        ++count;
        break;
      }
    }
  }
  return count;
}

TEST(ReferenceFrameGpuTest, AHundredHeadlessFramesMatchTheCpuReferences) {
  tavik::Tavik& tavik = engine();
  ASSERT_NE(&tavik, nullptr);
  ASSERT_FALSE(tavik.devices().empty());
  const std::uintmax_t log_start = std::filesystem::file_size(log_file());
  const std::shared_ptr<backend::Device> device = tavik.devices().front();
  auto shaders = tavik_shader_database::open_local_shader_database(TAVIK_TEST_SHADER_STORE, "engine", device);
  ASSERT_TRUE(shaders) << shaders.error().message;
  const auto scene = FrameScene::create(device);
  auto queue = device->graphics_queue();

  rg::RenderGraphPersistentStore store(*device);
  const rg::RenderGraphPersistentHandle history = store.allocate_persistent_handles(1)[0];
  std::vector<std::uint64_t> fence_values;
  std::shared_ptr<backend::Texture> previous_lit;
  std::size_t reused_lit = 0;
  std::optional<std::uint64_t> readback;
  for (int frame = 0; frame < 100; ++frame) {
    rg::RenderGraph graph(std::move(store));
    FrameOutputs outputs = declare_frame(graph, *device, *shaders->database, *scene, history, kWidth, kHeight);
    if (frame == 99) readback = graph.enqueue_readback(std::span(&outputs.hit_mask, 1), std::span(&outputs.lit, 1));
    rg::SubmittedExecution submitted = rg::compile(std::move(graph)).execute_and_submit(*device, *queue, {});
    const std::uint64_t value = submitted.executed.store().execution_counter();
    submitted.fence->wait();
    EXPECT_GE(submitted.fence->completed_value(), value);
    fence_values.push_back(value);
    const auto lit = submitted.executed.get_texture(outputs.lit);
    reused_lit += lit == previous_lit ? 1 : 0;
    previous_lit = lit;
    store = std::move(submitted.executed).release_store();
  }
  std::vector<std::uint64_t> expected(100);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(fence_values, expected);
  // Transient textures come back from the pools: every frame after the first reuses the lit image.
  EXPECT_EQ(reused_lit, 99U);

  ASSERT_TRUE(readback);
  rg::RenderGraph last(std::move(store));
  const auto contents = last.take_readback(*readback);
  ASSERT_TRUE(contents);
  const auto mask_bytes = contents->buffers.at(0)->mapped_contents();
  std::vector<std::uint32_t> mask(std::size_t{kWidth} * kHeight);
  std::memcpy(mask.data(), mask_bytes.data(), mask.size() * 4);
  const std::vector<std::uint32_t> reference_mask = reference_hit_mask(scene->mesh(), kWidth, kHeight);
  std::size_t covered = 0;
  std::size_t mask_mismatches = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    covered += reference_mask[i];
    mask_mismatches += mask[i] != reference_mask[i] ? 1 : 0;
  }
  // The mesh fills part of the image, and rays exactly on an edge may go either way.
  EXPECT_GT(covered, mask.size() / 10);
  EXPECT_LT(covered, mask.size() / 2);
  EXPECT_LE(mask_mismatches, 2U);

  const std::vector<Rgba> image = texels(contents->textures.at(0)->mapped_contents(), kWidth, kHeight);
  const std::vector<Rgba> reference = reference_image(scene->mesh(), kWidth, kHeight);
  // Half-float normals move a channel by at most a step or two; silhouette
  // texels may be covered on one side only.
  EXPECT_LE(differing(image, reference, 2), 4U);
  EXPECT_EQ(differing(image, reference, 255), 0U);
  store = std::move(last.store());
  queue.reset();
  for (const std::string& error : logged_errors(log_start)) ADD_FAILURE() << error;
}

}  // namespace
}  // namespace tavik_reference_frame
