// The editor's interface in a real window under Xvfb: an engine created the
// way the program creates it (validation with synchronization checks), the
// menu bar and one framed window drawn by the interface renderer into a graph
// texture that is blitted to the swapchain, and a screenshot of the window
// whose strips and rectangles carry the style's colours where ImGui laid them out.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tavik/tavik.hpp"
#include "tavik/testing/validated_engine.hpp"
#include "tavik_editor_ui/temp_editor.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_interface/renderer.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/pass_execution.hpp"
#include "tavik_render_loop/render_loop.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"
#include "tavik_render_loop/window_handler.hpp"

namespace tavik_editor_ui {
namespace {

namespace rg = tavik_render_graph;
namespace backend = tavik_render_backend_api;
using Rgb = std::array<int, 3>;

// The window, the screenshot crop and the raw byte buffer all use this size, and the minimum pixel
// counts in the test's checks depend on it too.
constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 320;
// The device panel tests use the same name and therefore the same log file, which is why the test
// below remembers where its own part of the log starts.
constexpr char kInterfaceWindowAppName[] = "tavik-editor-ui-gpu-tests";
constexpr char kTitle[] = "editor-interface-window-test";
// What the interface draws over first, so every pixel of the frame is the interface's.
constexpr Rgb kBackground{40, 90, 160};
// The opaque fill and stroke can be compared with the screenshot without blending. With no
// rounding, the one-pixel stroke is a straight column along the window's left edge.
const tavik_interface::Frame kFrame{.fill = ImVec4(0.80F, 0.45F, 0.10F, 1.0F),
                                    .stroke = ImVec4(1.0F, 1.0F, 1.0F, 1.0F),
                                    .stroke_width = 1.0F,
                                    .rounding = 0.0F,
                                    .inner_margin = ImVec2(8, 8)};

std::filesystem::path log_file() { return tavik::test_support::log_file(kInterfaceWindowAppName); }

// Frame after frame: the interface output is drawn by the renderer into a
// graph texture in one pass, and a second pass blits that texture into the
// swapchain image; the graph orders the two.
class InterfacePresenter {
 public:
  InterfacePresenter(std::shared_ptr<backend::Device> device,
                     const tavik_shader_database::ShaderPipelineSource& shaders)
      : device_(std::move(device)), renderer_(*device_, shaders) {
    // Optional because each frame moves the store into a graph and puts it back afterwards.
    store_.emplace(*device_);
  }

  // Renders `output` into back buffer `index` and presents it; true when the swapchain is to be made again.
  bool render(tavik_render_loop::RenderLoopSwapchain& swapchain, std::uint32_t index,
              const std::shared_ptr<backend::SwapchainSync>& sync, tavik_interface::InterfaceFrameOutput output) {
    const auto [width, height] = swapchain.size();
    // The graph takes over the persistent store for this frame, and `store_` stays empty until the
    // executed graph releases it further down. Leaving `render` between those two points would
    // make the next call dereference an empty optional.
    rg::RenderGraph graph(std::move(*store_));
    store_.reset();
    rg::RenderGraphTexture target =
        graph.create_texture("Interface Target", rg::TextureDesc::create(rg::TextureDimension::d2(width, height),
                                                                         backend::TextureFormat::R8g8b8a8Unorm,
                                                                         backend::TextureUsage::RENDER_TARGET));
    // The output is held through a shared_ptr so that the callback, whose captures are const, can
    // still move it out. That also means the callback can draw it only once.
    tavik_interface::Renderer* renderer = &renderer_;
    rg::PassBuilder(graph, "Interface")
        .write(target)
        .custom(
            [renderer, output = std::make_shared<tavik_interface::InterfaceFrameOutput>(std::move(output))](
                std::span<const rg::Binding> bindings, std::span<const std::uint32_t>, rg::CustomPassContext& context) {
              // The binding comes from the pass's `write(target)` declaration, so it is the first
              // one and holds a ReadWrite. The present pass declares a read and gets a Read at the
              // same position. An ASSERT in these callbacks leaves only the callback, not
              // `render`.
              const auto& written = std::get<rg::binding::ReadWrite>(bindings.front());
              auto texture = rg::as_texture(*rg::resource_entry(context.resources, written.handle.index));
              ASSERT_TRUE(texture.has_value());
              renderer->render(context.device, context.command_buffer, nullptr, *texture, std::move(*output));
            });
    // May be null. In that case the frame is blitted to the plain back buffer texture and the
    // submission carries no swapchain sync.
    backend::Swapchain* device_swapchain = swapchain.device_swapchain();
    // The swapchain image is not declared to the graph, so this pass lists only its read of the
    // target. That read is what makes it depend on the interface pass. The callback captures
    // locals by reference and so relies on the graph being executed before `render` returns.
    rg::PassBuilder(graph, "Present Interface")
        .read(target)
        .root_marker(1)
        .custom(
            [&](std::span<const rg::Binding> bindings, std::span<const std::uint32_t>, rg::CustomPassContext& context) {
              const auto& read = std::get<rg::binding::Read>(bindings.front());
              auto texture = rg::as_texture(*rg::resource_entry(context.resources, read.handle.index));
              ASSERT_TRUE(texture.has_value());
              auto dma = context.command_buffer.begin_dma();
              if (device_swapchain != nullptr) {
                dma->final_blit_to_swapchain(*texture, *device_swapchain, index);
              } else {
                dma->final_blit(*texture, swapchain.back_buffer(index));
              }
              context.command_buffer.end_dma(std::move(dma));
            });
    auto queue = device_->graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    // Compiling consumes the graph, and executing it records both passes into the command buffer.
    // The work is handed to the queue only by the submit below, which also takes the signal from
    // this result.
    rg::ExecutionResult result = rg::compile(std::move(graph)).execute(*device_, *command_buffer);
    std::vector<std::unique_ptr<backend::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // Each frame replaces the previous fence, so `wait_for_gpu` waits for the newest submission.
    last_submission_ = rg::CompiledRenderGraph::submit(result.signal, std::move(list), *queue,
                                                       {.wait_fences = {},
                                                        .signal_fences = {},
                                                        .swapchain_sync = device_swapchain != nullptr ? sync : nullptr,
                                                        .frame_token = nullptr});
    // Hands the store back for the next frame, which needs it to build its graph.
    store_.emplace(std::move(result.executed).release_store());
    return swapchain.present(queue, index, *sync);
  }

  // Returns at once when nothing has been submitted yet. The test calls it before taking the
  // screenshot and again before the presenter is destroyed.
  void wait_for_gpu() {
    if (last_submission_) last_submission_->wait();
  }

 private:
  // Declared before `renderer_`, whose initializer dereferences it: members are initialized in
  // declaration order and destroyed in reverse.
  std::shared_ptr<backend::Device> device_;
  tavik_interface::Renderer renderer_;
  std::optional<rg::RenderGraphPersistentStore> store_;
  std::shared_ptr<backend::Fence> last_submission_;
};

// Where ImGui put the menu bar and the framed window in the last frame.
struct Layout {
  ImRect menu_bar;
  float menu_items_end = 0;  // right edge of the last menu bar item
  ImRect window;
  ImRect title_bar;
  // Decides which of ImGui's two title bar colours the screenshot is compared with.
  bool window_focused = false;
};

struct Screenshot {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgb> pixels;
  // Rows are stored top to bottom without padding: in a 480-wide image, (2, 1) is pixel 1 * 480 +
  // 2 = 482. There is no bounds check, so callers must stay within the size and `pixels` must be
  // filled.
  const Rgb& at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// The window's pixels, taken by ImageMagick from the X server; the PNG stays in the output folder.
Screenshot screenshot(const std::string& display, unsigned long window) {
  const std::filesystem::path out = std::filesystem::current_path() / "test-output";
  std::filesystem::create_directories(out);
  const std::string shot = (out / "editor-interface-window.png").string();
  const std::string raw = (out / "editor-interface-window.rgb").string();
  const auto imported = tavik_foundation::testing::run_process(
      {"/usr/bin/import", "-display", display, "-window", std::to_string(window), shot});
  EXPECT_TRUE(imported.succeeded()) << imported.standard_error;
  // Crops to the expected size from the top left corner and writes headerless 8-bit RGB, so the
  // file should hold 480 * 320 * 3 = 460'800 bytes.
  const auto converted = tavik_foundation::testing::run_process(
      {"convert", shot, "-crop", fmt::format("{}x{}+0+0", kWidth, kHeight), "+repage", "-depth", "8", "rgb:" + raw});
  EXPECT_TRUE(converted.succeeded()) << converted.standard_error;
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::size_t{kWidth} * kHeight * 3);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Screenshot image{kWidth, kHeight, {}};
  // A failed capture or conversion ends up here too, as a file that is missing or too short. The
  // image is returned without pixels, and the test checks the pixel count before it reads any.
  if (static_cast<std::size_t>(in.gcount()) != bytes.size()) {
    ADD_FAILURE() << "short screenshot " << raw;
    return image;
  }
  for (std::size_t i = 0; i < bytes.size(); i += 3) image.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return image;
}

// A style colour as the interface draws it: ImGui's bytes with the style's
// alpha, blended over `below` (the target holds sRGB-encoded values).
Rgb drawn(ImGuiCol colour, const Rgb& below) {
  const ImVec4 c = ImGui::ColorConvertU32ToFloat4(ImGui::GetColorU32(colour));
  Rgb out;
  for (int i = 0; i < 3; ++i) {
    const float value = (i == 0 ? c.x : i == 1 ? c.y : c.z) * 255.0F;
    // Ordinary alpha blending per channel, done on the encoded values: 200 at alpha 0.5 over 40
    // gives 100 + 20 = 120. The result is rounded to match an 8-bit target.
    out[i] = static_cast<int>(std::lround(value * c.w + static_cast<float>(below[i]) * (1 - c.w)));
  }
  return out;
}

ImVec2 shifted(ImVec2 point, float dx, float dy) { return ImVec2(point.x + dx, point.y + dy); }

bool near(const Rgb& a, const Rgb& b) {
  // Applies to each channel on its own: 40 matches 43 but not 44, however close the other two
  // channels are.
  constexpr int kTolerance = 3;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > kTolerance) return false;
  }
  return true;
}

struct Region {
  std::size_t pixels = 0;
  std::size_t matching = 0;
  // An empty region yields 0 instead of dividing by zero, so a check that demands a minimum
  // fraction fails on it.
  double fraction() const { return pixels == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(pixels); }
};

// Pixels with integer coordinates in [min, max) that pass `inside`, and how many of them are `expected`.
template <typename Inside>
Region count(const Screenshot& image, ImVec2 min, ImVec2 max, const Rgb& expected, Inside inside) {
  Region region;
  // The lower bound is rounded up and the upper one is exclusive: x from 90 to 350 covers 90..349,
  // and a start of 90.5 begins at 91. Both ends are clamped to the image, so a rectangle that
  // reaches outside it is cut off.
  for (auto y = static_cast<std::uint32_t>(std::max(0.0F, std::ceil(min.y))); y < std::min<float>(image.height, max.y);
       ++y) {
    for (auto x = static_cast<std::uint32_t>(std::max(0.0F, std::ceil(min.x))); x < std::min<float>(image.width, max.x);
         ++x) {
      if (!inside(x, y)) continue;
      ++region.pixels;
      region.matching += near(image.at(x, y), expected) ? 1 : 0;
    }
  }
  return region;
}
Region count(const Screenshot& image, ImVec2 min, ImVec2 max, const Rgb& expected) {
  return count(image, min, max, expected, [](std::uint32_t, std::uint32_t) { return true; });
}

TEST(EditorInterfaceWindowTest, AWindowShowsTheMenuBarAndAFramedWindow) {
  // Declared first so that it is destroyed last, after the engine and everything else that uses
  // its display.
  tavik_render_backend_vulkan::test_support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  // The environment must be set before this point, since SDL picks its video driver and display
  // when it starts. No present platform is passed, and the assertion on the present target below
  // confirms that the engine then presents to windows.
  auto engine = tavik::test_support::create_validated_engine(
      kInterfaceWindowAppName, tavik::test_support::process_home("editor-ui-home"), std::nullopt);
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->render_loop().present_target(), tavik_render_loop::PresentTarget::Windows);
  ASSERT_FALSE(engine->devices().empty());
  ASSERT_TRUE(std::filesystem::exists(log_file()));
  // Errors logged before this offset belong to other tests of the same process and are not counted
  // at the end.
  const std::uintmax_t log_start = std::filesystem::file_size(log_file());
  const std::shared_ptr<backend::Device> device = engine->devices().front();
  auto shaders = tavik::test_support::open_shaders(device);
  ASSERT_TRUE(shaders);

  // Has to come before `GetIO`, which works on the current ImGui context, and has to stay alive
  // for the checks after the loop, which read style colours from it.
  tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  ImGuiIO& io = ImGui::GetIO();
  // Without an ini file ImGui neither loads nor saves window placement, so an earlier run cannot
  // move the window away from its default position.
  io.IniFilename = nullptr;
  io.DeltaTime = 1.0F / 60.0F;
  io.DisplayFramebufferScale = ImVec2(1, 1);
  // The atlas is built once up front, as the platform layer does before the first frame.
  unsigned char* atlas = nullptr;
  int atlas_width = 0, atlas_height = 0;
  io.Fonts->GetTexDataAsRGBA32(&atlas, &atlas_width, &atlas_height);
  // Three flags in two categories: the menu bar is expected to report two items, one per category.
  TempEditor editor;
  editor.flag(EditorMenuCategory::Debug, "Luminance histogram");
  editor.flag(EditorMenuCategory::Debug, "Hybrid renderer");
  editor.flag(EditorMenuCategory::Rendering, "Post processing");
  // The layout checks expect exactly this position and size, so a change here must be repeated
  // there.
  tavik_interface::WindowOptions options{.default_pos = ImVec2(90, 70),
                                         .default_size = ImVec2(260, 170),
                                         .anchor = std::nullopt,
                                         .hscroll = false,
                                         .vscroll = false,
                                         .drag_to_scroll = false,
                                         .movable = true,
                                         .resizable = true,
                                         .title_bar = true};

  // Filled inside the loop callback and returned through `start`, so that the layout and pixel
  // checks run once the loop has ended. The optionals tell a value that was never recorded from a
  // recorded one.
  struct Outcome {
    int frames = 0;
    std::optional<Layout> layout;
    std::vector<MenuBarItem> items;
    std::optional<Screenshot> shot;
    bool closed = false;
  };
  // Compared with a count that starts at 1, since it is raised as soon as a frame is received.
  constexpr int kShotFrame = 30;
  tavik_render_loop::InputWindowHandler handler;
  auto result = tavik_render_loop::RenderLoop::start(
      engine->render_loop(),
      tavik_render_loop::WindowDesc{.title = kTitle,
                                    .mode = tavik_render_loop::WindowMode::Sized,
                                    .width = kWidth,
                                    .height = kHeight,
                                    .swapchain_mode = 1},
      handler, [&](tavik_render_loop::EventReceiver receiver, tavik_render_loop::WindowCommandSender) {
        Outcome outcome;
        // Lives only inside the callback, which is why the callback waits for the GPU before it
        // returns.
        InterfacePresenter presenter(device, *shaders);
        // Bounded, so a loop that never ends fails instead of hanging.
        for (int frame_number = 0; frame_number < 3000; ++frame_number) {
          // An empty result means there are no more frames. After the close request this is the
          // expected way out, well before the bound of 3000.
          auto frame = receiver.receive(device, device->graphics_queue());
          if (!frame) break;
          ++outcome.frames;
          const auto [width, height] = frame->swapchain->size();
          // Must be set before `NewFrame`, which lays out the main menu bar across this size.
          // Taking it from the swapchain keeps the layout in step with the image being drawn.
          io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
          ImGui::NewFrame();
          ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize,
                                                        IM_COL32(kBackground[0], kBackground[1], kBackground[2], 255));
          Layout layout;
          if (ImGui::BeginMainMenuBar()) {
            outcome.items = editor.menu_bar();
            // While the main menu bar is open, the current window is the bar itself, so its
            // rectangle has to be read before `EndMainMenuBar`.
            const ImGuiWindow* bar = ImGui::GetCurrentWindow();
            layout.menu_bar = bar->MenuBarRect();
            ImGui::EndMainMenuBar();
          }
          for (const MenuBarItem& item : outcome.items)
            layout.menu_items_end = std::max(layout.menu_items_end, item.max.x);
          context.window_with_frame("Framed window", nullptr, options, kFrame, [] {});
          tavik_interface::InterfaceFrameOutput output = context.end_frame();
          // ImGui keeps its windows after the frame has ended, so the rectangles read here are
          // those of the output about to be drawn.
          if (const ImGuiWindow* window = ImGui::FindWindowByName("Framed window")) {
            layout.window = window->Rect();
            layout.title_bar = window->TitleBarRect();
            layout.window_focused = ImGui::GetCurrentContext()->NavWindow == window;
          }
          outcome.layout = layout;
          bool recreate = presenter.render(*frame->swapchain, frame->back_buffer_index, frame->sync, std::move(output));
          if (outcome.frames == kShotFrame) {
            // The submitted frame must be finished before the X server is asked for the window's
            // pixels.
            presenter.wait_for_gpu();
            const std::string id =
                tavik_foundation::testing::run_process({"xdotool", "search", "--name", kTitle}).standard_output;
            EXPECT_FALSE(id.empty()) << "no window titled " << kTitle;
            if (!id.empty()) {
              // `xdotool` prints one window id per line, and `stoul` stops at the first newline,
              // so the first match is used. The picture is taken before the close request, while
              // the window still exists.
              outcome.shot = screenshot(server.display(), std::stoul(id));
              outcome.closed = tavik_render_loop::test_support::send_close_request(server.display(), std::stoul(id));
            }
          }
          // Every received frame is answered with this call, including the one that asked for the
          // window to close. It also passes on whether the swapchain has to be made again.
          receiver.done(recreate);
        }
        presenter.wait_for_gpu();
        return outcome;
      });
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(result->frames, kShotFrame);
  EXPECT_LT(result->frames, 3000) << "closing the window did not end the loop";
  EXPECT_TRUE(result->closed);
  ASSERT_TRUE(result->layout);
  ASSERT_TRUE(result->shot);
  // Fatal, because the region counts below index the pixels without checking.
  ASSERT_EQ(result->shot->pixels.size(), std::size_t{kWidth} * kHeight);
  const Layout& layout = *result->layout;
  const Screenshot& shot = *result->shot;

  // The menu bar spans the top of the window; its items come first.
  ASSERT_EQ(result->items.size(), 2U);
  EXPECT_EQ(layout.menu_bar.Min.x, 0.0F);
  EXPECT_EQ(layout.menu_bar.Min.y, 0.0F);
  EXPECT_EQ(layout.menu_bar.Max.x, static_cast<float>(kWidth));
  EXPECT_GT(layout.menu_bar.GetHeight(), 10.0F);
  const Rgb menu_bar = drawn(ImGuiCol_MenuBarBg, kBackground);
  // Starts 4 pixels after the last item and stays 2 pixels inside the bar, so neither label text
  // nor the bar's edges count against the 99 % match.
  const Region strip =
      count(shot, ImVec2(layout.menu_items_end + 4, 2), shifted(layout.menu_bar.Max, -2, -2), menu_bar);
  EXPECT_GT(strip.pixels, 1000U);
  EXPECT_GE(strip.fraction(), 0.99) << "menu bar strip";
  // The items' labels are drawn into the strip.
  const Region labels = count(shot, ImVec2(0, 0), ImVec2(layout.menu_items_end, layout.menu_bar.Max.y), menu_bar);
  EXPECT_LT(labels.fraction(), 0.95) << "menu bar labels";

  // The framed window: its title bar in the style's colour with the title
  // written on it, and its body in the frame's fill.
  ASSERT_GT(layout.window.GetWidth(), 0.0F);
  EXPECT_EQ(layout.window.Min.x, 90.0F);
  EXPECT_EQ(layout.window.Min.y, 70.0F);
  EXPECT_EQ(layout.window.GetWidth(), 260.0F);
  EXPECT_EQ(layout.window.GetHeight(), 170.0F);
  const Rgb title = drawn(layout.window_focused ? ImGuiCol_TitleBgActive : ImGuiCol_TitleBg, kBackground);
  const Region title_bar =
      count(shot, shifted(layout.title_bar.Min, 2, 2), shifted(layout.title_bar.Max, -2, -1), title);
  EXPECT_GT(title_bar.pixels, 1000U);
  // The two bounds work together: most of the bar has the plain title colour, but the title text
  // must take up more than 1 % of it.
  EXPECT_GE(title_bar.fraction(), 0.6) << "title bar";
  EXPECT_LT(title_bar.fraction(), 0.99) << "title bar without its title";
  const auto fill = [](const ImVec4& c) {
    return Rgb{static_cast<int>(std::lround(c.x * 255)), static_cast<int>(std::lround(c.y * 255)),
               static_cast<int>(std::lround(c.z * 255))};
  };
  const Region body = count(shot, ImVec2(layout.window.Min.x + 2, layout.title_bar.Max.y + 2),
                            shifted(layout.window.Max, -2, -2), fill(kFrame.fill));
  // The region is 260 - 4 = 256 pixels wide and 166 minus the title bar's height tall. More than
  // 30'000 pixels needs at least 118 rows, so the check holds for title bars up to 48 pixels high.
  EXPECT_GT(body.pixels, 30000U);
  EXPECT_GE(body.fraction(), 0.97) << "window body";
  // A single pixel column at x = 90, starting below the title bar because the stroke is compared
  // only along the body.
  const Region stroke = count(shot, shifted(layout.window.Min, 0, layout.title_bar.GetHeight() + 2),
                              ImVec2(layout.window.Min.x + 1, layout.window.Max.y - 2), fill(kFrame.stroke));
  EXPECT_GE(stroke.fraction(), 0.9) << "window's left stroke";

  // Everything else shows the background.
  const ImRect window = layout.window;
  // Leaves out the window with a margin of 2 pixels on each side, 264 * 174 = 45'936 pixels. If
  // 300 rows remain below the menu bar, 144'000 - 45'936 = 98'064 pixels are counted, above the
  // 80'000 required.
  const Region rest = count(shot, ImVec2(0, layout.menu_bar.Max.y + 1), ImVec2(kWidth, kHeight), kBackground,
                            [&](std::uint32_t x, std::uint32_t y) {
                              return !ImRect(shifted(window.Min, -2, -2), shifted(window.Max, 2, 2))
                                          .Contains(ImVec2(static_cast<float>(x), static_cast<float>(y)));
                            });
  EXPECT_GT(rest.pixels, 80000U);
  EXPECT_GE(rest.fraction(), 0.999) << "background";

  // Validation messages do not stop the loop. They are read back from the log, and each one logged
  // since `log_start` fails the test.
  for (const std::string& error : tavik::test_support::logged_errors(kInterfaceWindowAppName, log_start))
    ADD_FAILURE() << error;
}

}  // namespace
}  // namespace tavik_editor_ui
