// The reference frame on lavapipe, from an engine created the way the program
// creates it (the default services, validation with synchronization checks):
// a hundred headless frames whose lit image and hit mask match the CPU
// references.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>

#include "tavik/tavik.hpp"
#include "tavik/testing/validated_engine.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_logging/logging.hpp"
#include "tavik_reference_frame/reference_frame.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_loop/render_loop.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"
#include "tavik_render_loop/window_handler.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"

namespace tavik_reference_frame {
namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;
constexpr char kAppName[] = "tavik-reference-frame-gpu-tests";

using Rgba = std::array<std::uint8_t, 4>;
namespace vk_support = tavik_render_backend_vulkan::test_support;

// An engine made as the program makes it, with one development value in the
// per-user "dev.yaml": the unread engine toggle.
std::optional<tavik::Tavik> create_engine(std::optional<tavik_render_loop::PresentPlatform> platform) {
  const std::filesystem::path& home = tavik::test_support::process_home("reference-frame-home");
  std::filesystem::create_directories(home / "Vandrel" / "Tavik");
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the engine starts and reads it.
  std::ofstream(home / "Vandrel" / "Tavik" / "dev.yaml") << "153fb9205e2819f8: false\n";
  return tavik::test_support::create_validated_engine(kAppName, home, platform);
}

std::filesystem::path log_file() { return tavik::test_support::log_file(kAppName); }

// Descriptor reports of resources a pass does not bind are the checker's
// reading of the bindless arrays (validation_reports.hpp); every other
// validation error fails the test, a hazard on what a pass binds among them.
std::vector<std::string> logged_errors(std::uintmax_t from) {
  // from is a byte offset into the log. The tests pass the log's size as it was after the engine
  // was created, so earlier lines are not counted.
  return tavik::test_support::logged_errors(
      kAppName, from, [](const std::string& line) { return vk_support::reports_bindless_reading(line); });
}

std::vector<Rgba> texels(std::span<const std::byte> bytes, std::uint32_t width, std::uint32_t height) {
  // Rows in the read-back start at multiples of 256 bytes. A width of 64 fills 256 bytes exactly,
  // while 96 texels take 384 bytes and are padded to 512; the loops step over that padding.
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
  // The reference must have at least as many texels as the image, because its size is not checked.
  std::size_t count = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(int(image[i][c]) - int(reference[i][c])) > tolerance) {
        ++count;
        // A texel counts once, however many of its channels differ.
        break;
      }
    }
  }
  return count;
}

using tavik::test_support::open_shaders;

// Copies the first count words, so bytes must hold at least count * 4 bytes. Copying avoids
// relying on the alignment of the mapped memory.
std::vector<std::uint32_t> words(std::span<const std::byte> bytes, std::size_t count) {
  std::vector<std::uint32_t> out(count);
  std::memcpy(out.data(), bytes.data(), count * 4);
  return out;
}

// Checks a frame's read-back against the CPU references; gives the image.
std::vector<Rgba> expect_matches_references(const rg::ReadbackContents& contents, const Mesh& mesh, std::uint32_t width,
                                            std::uint32_t height) {
  // FrameRenderer::render queues one buffer, the hit mask, and one texture, the lit image, so each
  // is at position 0. The mask has no row padding and is compared word for word.
  const std::vector<std::uint32_t> mask = words(contents.buffers.at(0)->mapped_contents(), std::size_t{width} * height);
  const std::vector<std::uint32_t> reference_mask = reference_hit_mask(mesh, width, height);
  // Two empty masks would match perfectly, so the reference's coverage is checked as well. With 64
  // by 48 there are 3072 pixels, and between 308 and 1535 of them must be hit.
  std::size_t covered = 0;
  std::size_t mask_mismatches = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    covered += reference_mask[i];
    mask_mismatches += mask[i] != reference_mask[i] ? 1 : 0;
  }
  // The mesh fills part of the image; a ray exactly on an edge may go either way.
  EXPECT_GT(covered, mask.size() / 10);
  EXPECT_LT(covered, mask.size() / 2);
  EXPECT_LE(mask_mismatches, 2U);

  // The reference is computed with the camera for this width and height, so the same check works
  // after a resize.
  std::vector<Rgba> image = texels(contents.textures.at(0)->mapped_contents(), width, height);
  const std::vector<Rgba> reference = reference_image(mesh, width, height);
  // Half-float normals move a channel by a step or two; silhouette texels
  // may be covered on one side only.
  EXPECT_LE(differing(image, reference, 2), 4U);
  return image;
}

// Runs the render loop without a window for a hundred frames and reads back the last one. The
// callback gathers its findings in an Outcome, and the checks follow once the loop has returned
// it.
TEST(ReferenceFrameGpuTest, AHundredHeadlessFramesMatchTheCpuReferences) {
  auto engine = create_engine(tavik_render_loop::PresentPlatform::None);
  ASSERT_TRUE(engine);
  // The default services read "dev.yaml" and log into the per-user directory.
  EXPECT_TRUE(tavik::Tavik::development_values_loaded());
  EXPECT_FALSE(tavik::kUnreadToggle153f.get());
  ASSERT_TRUE(std::filesystem::exists(log_file()));
  ASSERT_FALSE(engine->devices().empty());
  // Taken after start-up, so the check at the end covers what is logged from here on.
  const std::uintmax_t log_start = std::filesystem::file_size(log_file());
  const std::shared_ptr<backend::Device> device = engine->devices().front();
  auto shaders = open_shaders(device);
  ASSERT_TRUE(shaders);

  struct Outcome {
    std::vector<std::uint64_t> fence_values;
    // Addresses kept for counting distinct objects; they are never dereferenced, as a texture may
    // be gone by the time they are checked.
    std::set<const backend::Texture*> lit_objects;
    std::optional<rg::ReadbackContents> contents;
  };
  tavik_render_loop::InputWindowHandler handler;
  auto result = tavik_render_loop::RenderLoop::start(
      engine->render_loop(),
      tavik_render_loop::WindowDesc{
          .title = "headless", .mode = tavik_render_loop::WindowMode::Sized, .width = kWidth, .height = kHeight},
      handler, [&](tavik_render_loop::EventReceiver receiver, tavik_render_loop::WindowCommandSender) {
        Outcome outcome;
        FrameRenderer renderer(device, shaders);
        std::optional<std::uint64_t> readback;
        while (outcome.fence_values.size() < 100) {
          auto frame = receiver.receive(device, device->graphics_queue());
          // When the loop has no more frames to give, the outcome is short and the comparison of
          // fence values fails.
          if (!frame) break;
          // With 99 values stored, this is the hundredth frame, the one whose results are read
          // back.
          const bool last = outcome.fence_values.size() == 99;
          const auto submitted =
              renderer.render(*frame->swapchain, frame->back_buffer_index, frame->sync, last ? &readback : nullptr);
          // Each received frame is answered with done before the next receive, and the answer
          // carries the request to recreate the swapchain.
          receiver.done(submitted.recreate_swapchain);
          outcome.fence_values.push_back(submitted.fence_value);
          outcome.lit_objects.insert(submitted.lit);
        }
        if (readback) outcome.contents = renderer.take_readback(*readback);
        // The GPU may still be using the renderer's resources if no read-back was taken, so wait
        // before the renderer is destroyed at the end of the callback.
        renderer.wait_for_gpu();
        return outcome;
      });
  ASSERT_TRUE(result.has_value());
  // Every frame must signal exactly one new fence value, giving 1 to 100 without gaps or repeats.
  std::vector<std::uint64_t> expected(100);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(result->fence_values, expected);
  // Transient textures come back from the pools: a hundred frames take turns
  // with the few objects that the frames in flight still hold.
  EXPECT_LE(result->lit_objects.size(), 3U);
  // A null pointer would count as just one more object in the check above, so it is ruled out
  // separately.
  EXPECT_FALSE(result->lit_objects.contains(nullptr));
  ASSERT_TRUE(result->contents);
  expect_matches_references(*result->contents, Mesh::octahedron(), kWidth, kHeight);
  for (const std::string& error : logged_errors(log_start)) ADD_FAILURE() << error;
}

// The screen's pixels in the rectangle at the top-left corner, read by ImageMagick.
std::vector<Rgba> screenshot(const std::string& display, std::uint32_t width, std::uint32_t height,
                             const std::string& name) {
  const std::filesystem::path out = std::filesystem::current_path() / "test-output";
  std::filesystem::create_directories(out);
  const std::string shot = (out / (name + ".png")).string();
  const std::string raw = (out / (name + ".rgba")).string();
  // Captures the whole root window, so the result shows what is really on the screen, including
  // anything that covers the test window.
  const auto imported =
      tavik_foundation::testing::run_process({"/usr/bin/import", "-display", display, "-window", "root", shot});
  EXPECT_TRUE(imported.succeeded()) << imported.standard_error;
  // Cuts the rectangle out of the top-left corner and writes bare 8-bit RGBA without a header,
  // which can be read straight into Rgba values.
  const auto converted = tavik_foundation::testing::run_process(
      {"convert", shot, "-crop", fmt::format("{}x{}+0+0", width, height), "+repage", "-depth", "8", "rgba:" + raw});
  EXPECT_TRUE(converted.succeeded()) << converted.standard_error;
  std::ifstream in(raw, std::ios::binary);
  std::vector<Rgba> pixels(std::size_t{width} * height);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
  // A failed conversion or a screen smaller than the rectangle gives too few bytes; the remaining
  // pixels would stay zero and cause a confusing mismatch later.
  EXPECT_EQ(static_cast<std::size_t>(in.gcount()), pixels.size() * 4) << "short screenshot " << raw;
  return pixels;
}

// Counts matching lines after byte offset from; a line that contains the text twice still counts
// once.
std::size_t count_log_lines(std::uintmax_t from, const std::string& text) {
  std::ifstream in(log_file());
  in.seekg(static_cast<std::streamoff>(from));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Drives a real window through a fixed sequence: at frame 100 it captures the screen, then it
// resizes the window, captures again once a frame arrives in the new size, and asks the window to
// close. The render callback takes each step by looking at what the outcome already holds.
TEST(ReferenceFrameWindowTest, AnSdlWindowShowsTheLitMeshIsResizedAndClosingItEndsTheLoop) {
  tavik_render_backend_vulkan::test_support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  // The display and video driver variables are set before this call, so that the engine finds the
  // virtual screen when it looks for a way to present.
  auto engine = create_engine(std::nullopt);
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->render_loop().present_target(), tavik_render_loop::PresentTarget::Windows);
  ASSERT_FALSE(engine->devices().empty());
  const std::uintmax_t log_start = std::filesystem::file_size(log_file());
  const std::shared_ptr<backend::Device> device = engine->devices().front();
  auto shaders = open_shaders(device);
  ASSERT_TRUE(shaders);

  constexpr std::pair<std::uint32_t, std::uint32_t> kFirst{kWidth, kHeight};
  // Both sizes are 4:3, so the mesh covers about the same share of the image in each.
  constexpr std::pair<std::uint32_t, std::uint32_t> kResized{96, 72};
  const std::string title = "reference-frame-window-test";
  // The screen and the read-back of one and the same frame, so they can be compared exactly.
  struct Shown {
    std::vector<Rgba> screen;
    std::optional<rg::ReadbackContents> contents;
  };
  struct Outcome {
    int frames = 0;
    std::optional<Shown> first;
    std::optional<Shown> resized;
    bool closed = false;
  };
  tavik_render_loop::InputWindowHandler handler;
  auto result = tavik_render_loop::RenderLoop::start(
      engine->render_loop(),
      tavik_render_loop::WindowDesc{.title = title,
                                    .mode = tavik_render_loop::WindowMode::Sized,
                                    .width = kFirst.first,
                                    .height = kFirst.second,
                                    .swapchain_mode = 1},
      handler, [&](tavik_render_loop::EventReceiver receiver, tavik_render_loop::WindowCommandSender) {
        Outcome outcome;
        FrameRenderer renderer(device, shaders);
        // Also marks progress: while it is empty, the resize has not been carried out. If the
        // search finds no window, the string stays empty and the next frame tries again.
        std::string window_id;
        // Shows one frame with a read-back, waits for it, and takes the screen.
        const auto show = [&](const tavik_render_loop::RenderFrame& frame, const std::string& name) {
          std::optional<std::uint64_t> readback;
          const auto size = frame.swapchain->size();
          const auto submitted = renderer.render(*frame.swapchain, frame.back_buffer_index, frame.sync, &readback);
          Shown shown;
          // Waiting for the GPU here comes before the screenshot. No newer frame can replace this
          // one meanwhile, because the next is rendered by this same thread after show returns.
          shown.contents = renderer.take_readback(*readback);
          shown.screen = screenshot(server.display(), size.first, size.second, name);
          return std::pair{std::move(shown), submitted.recreate_swapchain};
        };
        // Bounded, so a loop that never ends fails instead of hanging.
        for (int frame_number = 0; frame_number < 3000; ++frame_number) {
          auto frame = receiver.receive(device, device->graphics_queue());
          if (!frame) break;
          ++outcome.frames;
          const auto size = frame->swapchain->size();
          bool recreate = false;
          // By now the window has been moved to the top-left corner, where screenshot cuts out its
          // rectangle.
          if (outcome.frames == 100 && size == kFirst) {
            auto [shown, out_of_date] = show(*frame, "reference-frame-first");
            outcome.first = std::move(shown);
            recreate = out_of_date;
          } else if (outcome.first && window_id.empty()) {
            // The window changes size under a swapchain made for the old one,
            // and this frame is still presented to that swapchain.
            window_id = tavik_foundation::testing::run_process({"xdotool", "search", "--name", title}).standard_output;
            // With --sync the command returns once the window has its new size, so the render
            // below is sure to meet the old swapchain.
            const auto resized = tavik_foundation::testing::run_process(
                {"xdotool", "search", "--name", title, "windowsize", "--sync", "%@", std::to_string(kResized.first),
                 std::to_string(kResized.second)});
            EXPECT_TRUE(resized.succeeded()) << resized.standard_error;
            recreate = renderer.render(*frame->swapchain, frame->back_buffer_index, frame->sync).recreate_swapchain;
          } else if (outcome.first && !outcome.resized && size == kResized) {
            // Reached when a swapchain of the new size has arrived, which depends on an earlier
            // frame's request to recreate it being passed to done.
            auto [shown, out_of_date] = show(*frame, "reference-frame-resized");
            outcome.resized = std::move(shown);
            recreate = out_of_date;
            // The close request is sent after the capture, since the window may vanish at any time
            // afterwards. The loop then ends when receive gives no frame. std::stoul stops at the
            // line break that ends the command's output.
            outcome.closed =
                tavik_render_loop::test_support::send_close_request(server.display(), std::stoul(window_id));
          } else {
            // The third pass through the loop, by which time earlier frames have been presented to
            // the window that the search looks for.
            if (frame_number == 2) {
              tavik_foundation::testing::run_process(
                  {"xdotool", "search", "--name", title, "windowmove", "%@", "0", "0"});
            }
            recreate = renderer.render(*frame->swapchain, frame->back_buffer_index, frame->sync).recreate_swapchain;
          }
          // Every branch ends here, so each frame is answered once with its own recreate result.
          receiver.done(recreate);
        }
        renderer.wait_for_gpu();
        return outcome;
      });
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(result->frames, 100);
  // Reaching the bound of 3000 means that receive never stopped giving frames.
  EXPECT_LT(result->frames, 3000) << "closing the window did not end the loop";
  EXPECT_TRUE(result->closed);
  // One new swapchain for the new size.
  EXPECT_EQ(
      count_log_lines(log_start, fmt::format("Recreating swapchain with size {}×{}", kResized.first, kResized.second)),
      1U);
  const Mesh mesh = Mesh::octahedron();
  // Pointers avoid copying the captures. shown therefore needs one dereference to reach the
  // optional and a second to reach its value.
  for (const auto& [shown, size] : {std::pair{&result->first, kFirst}, std::pair{&result->resized, kResized}}) {
    ASSERT_TRUE(*shown);
    ASSERT_TRUE((*shown)->contents);
    const std::vector<Rgba> image = expect_matches_references(*(*shown)->contents, mesh, size.first, size.second);
    // The window shows exactly the frame's lit image.
    EXPECT_EQ(differing((*shown)->screen, image, 0), 0U) << size.first << "x" << size.second;
  }
  for (const std::string& error : logged_errors(log_start)) ADD_FAILURE() << error;
}

}  // namespace
}  // namespace tavik_reference_frame
