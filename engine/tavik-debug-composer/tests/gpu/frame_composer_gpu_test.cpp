// The frame's debug composer and the render graph's buffer inspector on
// lavapipe: crafted textures viewed, compared, overlaid, subtracted and
// inspected for NaN, infinite and negative texels; a screenshot copied, read back and
// saved; a buffer captured through compilation, shown in the window and dumped byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>
#include <tavik_foundation/testing/working_directory.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tavik_debug_composer/debug_composer.hpp"
#include "tavik_debug_composer/render_graph_debug_ui.hpp"
#include "tavik_debug_composer/screenshot.hpp"
#include "tavik_debug_composer/testing/identify.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_debug_composer {
namespace {

namespace api = rg::gpu_testing::api;
using FrameComposerRgba = std::array<std::uint8_t, 4>;

// Four texels of RGBA8 are 16 bytes. `crafted` uses this as the height in all cases and as the
// width unless one is passed, so the expected columns in the tests below, such as the split at x =
// 2, depend on its being 4.
constexpr std::uint32_t kFrameComposerSize = 4;

// The tests build input textures with `crafted` or `solid`, import them into a graph and mostly
// hand that graph to `show`, which runs a whole frame and returns the pixels. The screenshot and
// inspector tests use the same device but drive the command buffer or the compile step themselves.
class FrameComposerGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // A kSize x kSize texture of `format` whose texel (x, y) has the bytes `texel(x, y)`.
  std::shared_ptr<api::Texture> crafted(
      const char* name, api::TextureFormat format,
      const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)>& texel,
      std::uint32_t width = kFrameComposerSize) {
    api::TextureCreateDesc desc;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.format = format;
    desc.width = width;
    // The height does not follow `width`: the screenshot test passes 1366 and gets a 1366 x 4
    // texture.
    desc.height = kFrameComposerSize;
    return texture_from_texels(name, desc, texel);
  }
  // Writes the same four bytes into each texel, so an expected colour holds for the whole image
  // and a test need not care about position.
  std::shared_ptr<api::Texture> solid(const char* name, FrameComposerRgba colour) {
    return crafted(name, api::TextureFormat::R8g8b8a8Unorm, [&](std::uint32_t, std::uint32_t) {
      return std::vector<std::uint8_t>(colour.begin(), colour.end());
    });
  }

  // Composes, runs the frame and reads back every texel of what the frame shows.
  std::vector<FrameComposerRgba> show(rg::RenderGraph graph, const DebugComposer& composer,
                                      rg::RenderGraphTexture main_output,
                                      std::span<const rg::RenderGraphTexture* const> textures) {
    // `compose` adds its passes to `graph` and returns the texture that the frame would show.
    // Width and copy size are taken from that result and not from the main output that was moved
    // in.
    rg::RenderGraphTexture shown = compose(graph, composer, shaders(), std::move(main_output), textures);
    const std::uint32_t width = shown.desc.width;
    // The size of mip 0 as the texture's own description gives it is used instead of width *
    // height * 4, because rows in the copy can be padded. The memory is CPU-visible since the
    // contents are read through a mapping below.
    rg::RenderGraphBuffer copy = graph.create_buffer("composed", shown.desc.mip_level_size_in_bytes(0),
                                                     {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    rg::PassBuilder(graph, "copy out").copy_texture_to_buffer(shown, copy);
    // The read-back has to be registered while the graph can still be changed, since the next line
    // moves the graph into compilation. The id is what finds the contents again after the run.
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    // A frame without read-back contents gives an empty vector, which is why the tests that index
    // the result assert its size first.
    if (!contents) return {};
    return rgba8_texels(contents->buffers.at(0)->mapped_contents(), width, kFrameComposerSize, 256);
  }
};

TEST_F(FrameComposerGpuTest, ViewShowsTheTextureAndItsDecodedNormals) {
  rg::RenderGraph graph = new_graph();
  // The main output is black, so a frame that ignored the mode and showed the main output would
  // not match the expected colour.
  rg::RenderGraphTexture main = graph.import_texture(solid("main", {0, 0, 0, 255}));
  rg::RenderGraphTexture a = graph.import_texture(solid("a", {200, 100, 50, 255}));
  const std::array<const rg::RenderGraphTexture*, 1> textures{&a};
  DebugComposer composer;
  composer.mode = DebugComposeMode::ViewTexture;
  // Indices into the list count from one: 1 selects `textures[0]`.
  composer.texture_indices = {1, 0};
  for (const FrameComposerRgba& texel : show(std::move(graph), composer, std::move(main), textures)) {
    EXPECT_EQ(texel, (FrameComposerRgba{200, 100, 50, 255}));
  }

  // The first graph was moved into `show`, and `main` with it, so the second frame needs a fresh
  // graph and its own imports. The composer is reused and keeps its mode and indices.
  graph = new_graph();
  main = graph.import_texture(solid("main", {0, 0, 0, 255}));
  rg::RenderGraphTexture normals = graph.import_texture(solid("normals", {0, 255, 128, 255}));
  const std::array<const rg::RenderGraphTexture*, 1> normal_textures{&normals};
  // Decoding is switched per slot; slot A is the one that the first texture index fills.
  composer.decode_normal[kSlotA] = true;
  for (const FrameComposerRgba& texel : show(std::move(graph), composer, std::move(main), normal_textures)) {
    // n * 0.5 + 0.5 of (0, 1, 0.502).
    EXPECT_NEAR(texel[0], 128, 1);
    EXPECT_EQ(texel[1], 255);
    // Blue 128 reads as 128 / 255 = 0.502, becomes 0.502 * 0.5 + 0.5 = 0.751 and is stored as
    // about 191.5, hence the tolerance of one. Without decoding it would still be 128.
    EXPECT_NEAR(texel[2], 192, 1);
  }
}

TEST_F(FrameComposerGpuTest, CompareSplitsTheTwoTexturesAtTheSplit) {
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphTexture main = graph.import_texture(solid("main", {0, 0, 0, 255}));
  rg::RenderGraphTexture a = graph.import_texture(solid("a", {255, 0, 0, 255}));
  rg::RenderGraphTexture b = graph.import_texture(solid("b", {0, 0, 255, 255}));
  const std::array<const rg::RenderGraphTexture*, 2> textures{&a, &b};
  DebugComposer composer;
  composer.mode = DebugComposeMode::CompareTextures;
  composer.texture_indices = {1, 2};
  // Half of four columns puts the split at x = 2. Columns 0 and 1 lie left of it and show the
  // first texture, column 2 is covered by the white line, and column 3 shows the second texture.
  composer.compare_split = 0.5f;
  const std::vector<FrameComposerRgba> texels = show(std::move(graph), composer, std::move(main), textures);
  // The loop below indexes the vector, and `show` returns an empty one when the read-back fails.
  ASSERT_EQ(texels.size(), kFrameComposerSize * kFrameComposerSize);
  for (std::uint32_t y = 0; y < kFrameComposerSize; ++y) {
    EXPECT_EQ(texels[y * kFrameComposerSize + 0], (FrameComposerRgba{255, 0, 0, 255}));
    EXPECT_EQ(texels[y * kFrameComposerSize + 1], (FrameComposerRgba{255, 0, 0, 255}));
    EXPECT_EQ(texels[y * kFrameComposerSize + 2], (FrameComposerRgba{255, 255, 255, 255})) << "the split line";
    EXPECT_EQ(texels[y * kFrameComposerSize + 3], (FrameComposerRgba{0, 0, 255, 255}));
  }
}

TEST_F(FrameComposerGpuTest, OverlayBlendsByTheOpacity) {
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphTexture main = graph.import_texture(solid("main", {0, 0, 0, 255}));
  rg::RenderGraphTexture base = graph.import_texture(solid("base", {200, 0, 0, 255}));
  rg::RenderGraphTexture over = graph.import_texture(solid("over", {0, 0, 200, 255}));
  const std::array<const rg::RenderGraphTexture*, 2> textures{&base, &over};
  DebugComposer composer;
  composer.mode = DebugComposeMode::OverlayTexture;
  composer.texture_indices = {1, 2};
  // The result is base * (1 - 0.25) + over * 0.25: red 200 * 0.75 = 150 and blue 200 * 0.25 = 50.
  // Swapped textures would give 50 and 150, so the order of the indices is tested too.
  composer.opacity_multiplier = 0.25f;
  for (const FrameComposerRgba& texel : show(std::move(graph), composer, std::move(main), textures)) {
    EXPECT_NEAR(texel[0], 150, 1);
    EXPECT_EQ(texel[1], 0);
    EXPECT_NEAR(texel[2], 50, 1);
  }
}

TEST_F(FrameComposerGpuTest, DiffModesSubtractInTheChosenOrder) {
  // With a = (200, 100, 50) and b = (50, 150, 50), a - b is (150, -50, 0). Absolute keeps the size
  // of each difference, while the two signed modes clamp the negative channel to zero. Blue is
  // equal in both and must vanish. Alpha stays 255 although the inputs' alphas are equal, so it is
  // not subtracted.
  const struct {
    DiffMode mode;
    FrameComposerRgba expected;
  } cases[] = {{DiffMode::Absolute, {150, 50, 0, 255}},
               {DiffMode::AMinusB, {150, 0, 0, 255}},
               {DiffMode::BMinusA, {0, 50, 0, 255}}};
  for (const auto& c : cases) {
    // `show` consumes the graph, so each case builds its own graph and imports its textures anew.
    rg::RenderGraph graph = new_graph();
    rg::RenderGraphTexture main = graph.import_texture(solid("main", {0, 0, 0, 255}));
    rg::RenderGraphTexture a = graph.import_texture(solid("a", {200, 100, 50, 255}));
    rg::RenderGraphTexture b = graph.import_texture(solid("b", {50, 150, 50, 255}));
    const std::array<const rg::RenderGraphTexture*, 2> textures{&a, &b};
    DebugComposer composer;
    composer.mode = DebugComposeMode::DiffTextures;
    composer.diff_mode = c.mode;
    composer.texture_indices = {1, 2};
    const std::vector<FrameComposerRgba> texels = show(std::move(graph), composer, std::move(main), textures);
    ASSERT_EQ(texels.size(), kFrameComposerSize * kFrameComposerSize);
    for (const FrameComposerRgba& texel : texels) {
      for (int channel = 0; channel < 4; ++channel) EXPECT_NEAR(texel[channel], c.expected[channel], 1);
    }
  }
}

TEST_F(FrameComposerGpuTest, InspectionColoursNanInfinityAndNegativeTexels) {
  // Half floats: x = 0 NaN, 1 infinity, 2 minus one, 3 one half, in the green channel.
  const std::array<std::uint16_t, 4> halves{0x7E00, 0x7C00, 0xBC00, 0x3800};
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphTexture main = graph.import_texture(solid("main", {0, 0, 0, 255}));
  rg::RenderGraphTexture values = graph.import_texture(
      crafted("values", api::TextureFormat::R16g16b16a16Sfloat, [&](std::uint32_t x, std::uint32_t) {
        // Red and blue hold one half and alpha holds one, so a single odd channel must be enough
        // to colour the texel.
        std::array<std::uint16_t, 4> texel{0x3800, halves[x], 0x3800, 0x3C00};
        std::vector<std::uint8_t> bytes(8);
        // Copies the four 16-bit values in the host's byte order, eight bytes for one texel.
        std::memcpy(bytes.data(), texel.data(), 8);
        return bytes;
      }));
  const std::array<const rg::RenderGraphTexture*, 1> textures{&values};
  DebugComposer composer;
  composer.mode = DebugComposeMode::InspectNanInfNeg;
  composer.texture_indices = {1, 0};
  const std::vector<FrameComposerRgba> texels = show(std::move(graph), composer, std::move(main), textures);
  ASSERT_EQ(texels.size(), kFrameComposerSize * kFrameComposerSize);
  for (std::uint32_t y = 0; y < kFrameComposerSize; ++y) {
    EXPECT_EQ(texels[y * kFrameComposerSize + 0], (FrameComposerRgba{255, 0, 0, 255})) << "NaN";
    EXPECT_EQ(texels[y * kFrameComposerSize + 1], (FrameComposerRgba{0, 255, 0, 255})) << "infinity";
    EXPECT_EQ(texels[y * kFrameComposerSize + 2], (FrameComposerRgba{0, 0, 255, 255})) << "negative";
    const FrameComposerRgba plain = texels[y * kFrameComposerSize + 3];
    // The fourth column is one half in all three colours, which would show as about 128 if passed
    // through. A value below 64 shows that ordinary texels are dimmed so that the marked ones
    // stand out.
    EXPECT_TRUE(plain[0] == plain[1] && plain[1] == plain[2] && plain[0] < 64) << "a finite texel stays a dim grey";
  }
}

TEST_F(FrameComposerGpuTest, ScreenshotOfA1366WideOutputIsA1366ColumnPng) {
  // `cwd` is declared after `dir` and is therefore destroyed before it, so the working directory
  // object is gone by the time the temporary folder's destructor runs.
  tavik_foundation::testing::TempDir dir("tavik-screenshot-gpu");
  // The program writes "images" below the working directory.
  const tavik_foundation::testing::WorkingDirectory cwd(dir.path());
  // The casts wrap at 256, so column 1365 holds 85. This test checks the size of the picture; the
  // pixel values of a saved file are checked in the screenshot unit tests.
  const auto texel = [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255};
  };
  // The copy on the GPU is expected to work for both formats, but the BGRA texture must not end up
  // as a file. The order matters, because the second case looks into the folder that the first one
  // created.
  const struct {
    api::TextureFormat format;
    bool saved;
  } cases[] = {{api::TextureFormat::R8g8b8a8Unorm, true}, {api::TextureFormat::B8g8r8a8Unorm, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.name());
    // A row of 1366 RGBA8 texels is 5464 bytes, a width whose rows are padded in the copy, so the
    // writer has to drop bytes at the end of each row.
    const std::shared_ptr<api::Texture> texture = crafted("frame output", c.format, texel, 1366);
    std::shared_ptr<api::Buffer> buffer;
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    buffer = record_screenshot_copy(texture, device(), *dma);
    // The DMA encoder is handed back to its command buffer before that command buffer is moved
    // into the list and submitted.
    command_buffer->end_dma(std::move(dma));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // Waits for the GPU to finish, since `save_screenshot` reads the buffer on the CPU.
    queue->submit(std::move(list), {})->wait();
    EXPECT_EQ(buffer->size_in_bytes(), texture->desc().mip_level_size_in_bytes(0));

    DebugComposer composer;
    composer.save_requested = true;
    save_screenshot(composer, texture, buffer);
    EXPECT_FALSE(composer.save_requested) << "the request is cleared whether or not the file could be written";
    std::vector<std::filesystem::path> files;
    // A `directory_iterator` on a folder that does not exist throws, so the existence check keeps
    // a missing folder equal to an empty list.
    if (std::filesystem::exists("images")) {
      for (const auto& entry : std::filesystem::directory_iterator("images")) files.push_back(entry.path());
    }
    if (!c.saved) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().ends_with(".png"));
    // The name comes from the time of the save, which the test cannot know, so it compares the
    // length with that of a sample name: 19 characters. A suffix for a name already taken would
    // make it longer.
    EXPECT_EQ(files[0].filename().string().size(), std::string("261216_15352643.png").size());
    EXPECT_EQ(testing::identify(files[0]), "1366 4");
    // Both cases share one working directory, and the BGRA case that follows expects to find no
    // file in it.
    std::filesystem::remove(files[0]);
  }
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, which then fails the comparison with the expected bytes.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(FrameComposerGpuTest, InspectorCapturesABufferThroughCompilationAndDumpsItByteForByte) {
  tavik_foundation::testing::TempDir dir("tavik-buffer-inspector-gpu");
  std::vector<std::uint32_t> words(64);
  // Gives 1, 4, 7, 10 and so on, so a shifted or repeated word would be noticed; 64 words make a
  // capture of 256 bytes.
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = i * 3 + 1;
  // Replaces the 4 at bytes 4 to 7. The byte table must then show 0c in its fifth column, and the
  // decoded selection must read 12.
  words[1] = 12;
  const std::shared_ptr<api::Buffer> source = device().create_buffer_with_data(
      "a/b:c", api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
      std::as_bytes(std::span(words)));

  RenderGraphDebugComposer composer([&](std::string_view name) { return shaders().get_pipeline(name); });
  // Buffers are hidden by the default filters, and the buffer's row has to be in the list when the
  // window is drawn in the second frame.
  composer.filters.shown.fill(true);
  composer.inspector.dump_directory = dir.path();
  tavik_interface::testing::HeadlessUi ui;

  // Frame 1: the request is compiled into a copy and a read-back.
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphBuffer imported = graph.import_buffer(source);
  std::string label;
  // The name under which the graph lists the buffer is looked up by its handle's index instead of
  // being assumed equal to "a/b:c". Selection, request and dump all use the label found here.
  for (const auto& [name, index] : graph.resource_debug_name_to_index_map()) {
    if (index == imported.handle.index()) label = name;
  }
  composer.selected_resource = SelectedResource{label, 0, 0, false, rg::RenderGraphResourceType::Buffer};
  // A capture goes through states. The request must be set before compilation, which finds the
  // named buffer, adds the copy and moves the state to Pending; drawing the window in a later
  // frame takes the data and returns it to Idle. A name that is not found ends in NotFound.
  composer.inspector.capture.state = rg::BufferInspectorRequest::State::Requested;
  composer.inspector.capture.name = label;
  rg::CompiledRenderGraph compiled =
      rg::compile_handle_agnostic(std::move(graph), {imported.handle.current()}, &composer);
  EXPECT_EQ(composer.inspector.capture.state, rg::BufferInspectorRequest::State::Pending);
  // The search ignores case, so this matches "readback" in the pass name. The text is also looked
  // for in the second frame's store.
  compiled.store.pass_search = "READBACK";
  bool passes_open = true;
  // The window has to be drawn before `run`, which takes the compiled graph by move.
  const std::string passes = ui.frame([&] { draw_render_passes_window(ui.context(), passes_open, compiled); });
  EXPECT_NE(passes.find("Pass Group [0]"), std::string::npos) << passes;
  EXPECT_NE(passes.find("Buffer inspector readback copy pass"), std::string::npos) << passes;
  run(std::move(compiled));

  // Frame 2: the window takes the read-back and shows it.
  graph = new_graph();
  // The same buffer is imported into a new graph, because the first graph was consumed by
  // compilation.
  rg::RenderGraphBuffer again = graph.import_buffer(source);
  std::string text;
  // The composer is passed to compilation again, now with a Pending capture. The callback receives
  // the executed graph, and drawing the composer's window there is what collects the bytes.
  run(rg::compile_handle_agnostic(std::move(graph), {again.handle.current()}, &composer),
      [&](rg::ExecutedRenderGraph& executed) {
        EXPECT_EQ(executed.store().pass_search, "READBACK") << "the search text travels with the store";
        bool open = true;
        text = ui.frame([&] { composer.draw(ui.context(), open, executed); });
      });
  // The checks below dereference `captured`, so the test stops here if the window took nothing.
  ASSERT_TRUE(composer.inspector.captured) << text;
  EXPECT_EQ(composer.inspector.capture.state, rg::BufferInspectorRequest::State::Idle);
  ASSERT_EQ(composer.inspector.captured->size(), 256u);
  EXPECT_EQ(std::memcmp(composer.inspector.captured->data(), words.data(), 256), 0);
  EXPECT_NE(text.find("Number of resources: 1"), std::string::npos) << text;
  // Words are shown byte by byte in memory order, lowest byte first: 1 is 01 00 00 00, and the 12
  // that follows starts with 0c.
  EXPECT_NE(text.find("| 0x000 | 01 | 00 | 00 | 00 | 0c |"), std::string::npos) << "the byte table: " << text;
  // The number of rows is length / 16 + 1, here 256 / 16 + 1 = 17, so the last row begins at
  // 0x100, just past the final byte.
  EXPECT_NE(text.find("| 0x100 |"), std::string::npos) << "256 bytes make 17 rows";

  // Bytes 4 up to but not including 8 are word 1, which was set to 12. The third number is the
  // anchor from which a selection grows.
  composer.inspector.selection = ByteSelection{4, 8, 4};
  const DecodedSelection decoded = decode_selection(*composer.inspector.captured, composer.inspector.selection, false);
  EXPECT_EQ(decoded.u32, "u32: 12");
  // The label may hold characters that a file name cannot, so the test reads the file back through
  // the returned path and does not build the name itself.
  const auto dumped = dump_buffer(*composer.inspector.captured, label, dir.path());
  ASSERT_TRUE(dumped) << dumped.error();
  EXPECT_EQ(file_bytes(*dumped), std::string(reinterpret_cast<const char*>(words.data()), 256));
}

// A request for an unknown name must not stop the frame: the graph still compiles and runs, and
// the request ends as NotFound instead of staying Requested. Compilation alone decides this, as no
// window is drawn.
TEST_F(FrameComposerGpuTest, InspectorFailsForANameTheGraphDoesNotHold) {
  RenderGraphDebugComposer composer([&](std::string_view name) { return shaders().get_pipeline(name); });
  composer.inspector.capture.state = rg::BufferInspectorRequest::State::Requested;
  composer.inspector.capture.name = "nothing of that name";
  rg::RenderGraph graph = new_graph();
  rg::RenderGraphTexture main = graph.import_texture(solid("main", {0, 0, 0, 255}));
  run(rg::compile_handle_agnostic(std::move(graph), {main.handle.current()}, &composer));
  EXPECT_EQ(composer.inspector.capture.state, rg::BufferInspectorRequest::State::NotFound);
}

}  // namespace
}  // namespace tavik_debug_composer
