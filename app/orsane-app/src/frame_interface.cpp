/*
 * Builds and draws the program's ImGui interface, one frame at a time. FrameInterface::update
 * feeds the input, opens the ImGui frame, lays out the scene views and draws the screens and
 * windows; render closes that frame and adds the render graph pass that draws it over the scene.
 * update has to run before render, and windows drawn while the graph is built, such as the
 * radiance cache's, belong between the two. The flags in editor_, looked up by menu category and
 * name, decide which windows are open, and the methods share them. Some state crosses frames: the
 * compiled passes kept after one frame are listed in the next, and the histogram gets a texture
 * slot only if the previous frame extracted luminance.
 */
#include "orsane_app/frame_interface.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <variant>

#include "orsane_app/app_flow.hpp"
#include "orsane_app/build.hpp"
#include "orsane_benchmark_settings/panels.hpp"
#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_developer_windows/developer_windows.hpp"
#include "orsane_developer_windows/engine_window_bodies.hpp"
#include "orsane_developer_windows/performance_group.hpp"
#include "orsane_result_files/profiling_scopes.hpp"
#include "tavik_debug_composer/debug_composer.hpp"
#include "tavik_debug_composer/render_graph_debug_ui.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_gtao/gtao.hpp"
#include "tavik_hybrid_renderer/settings_ui.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/global_memory.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_post/color_management.hpp"
#include "tavik_procedural_textures/water_wave_settings_editor.hpp"
#include "tavik_ray_traced_transmission/transmission.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/pass_execution.hpp"
#include "tavik_scene_runtime/wind_settings_editor.hpp"
#include "tavik_water_api/transmittance_editor.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace scopes = orsane_result_files::profiling_scopes;

namespace {

// The newest CPU and GPU frame times, as the frame-rate counter shows them;
// a fixed frame time stands for the GPU's. A zero GPU time is a frame without timings.
FrameClock screen_clock(const tavik_global_time::GlobalTime& time) {
  FrameClock clock;
  const tavik_global_time::FrameTimeHistory* cpu = time.cpu_history();
  // With no history, or one that holds no entry yet, the frame's own delta stands in, so the CPU
  // time is set in each case.
  clock.cpu = cpu != nullptr && cpu->newest() ? *cpu->newest() : time.delta_time();
  clock.fixed = time.fixed_frame_time().has_value();
  clock.elapsed = time.elapsed();
  if (clock.fixed) {
    clock.gpu = time.fixed_frame_time();
  } else if (const tavik_global_time::FrameTimeHistory* gpu = time.gpu_history(); gpu != nullptr) {
    // A count of zero is skipped, so clock.gpu stays as FrameClock starts it and no time of zero
    // is passed on as a measurement.
    if (const auto newest = gpu->newest(); newest && newest->count() > 0) clock.gpu = newest;
  }
  return clock;
}

// These strings are keys for editor_.flag as well as labels. The same category and string must be
// used wherever a window's state is read: the neural radiance cache's flag, for one, is read in
// update, radiance_cache_window and render, so a spelling that differs in one place would reach a
// different flag. Where the menu entry and the window title differ, as for the display luminance,
// there are two constants, and only the entry is the key.
constexpr const char* kSceneGroupWindow = "Scene Group";
constexpr const char* kSkyEditorEntry = "Sky & Sun Editor";
constexpr const char* kWaterSettingsEntry = "Water Settings Editor";
constexpr const char* kWaterWavesEntry = "Water Waves Settings Editor";
constexpr const char* kGradingExportEntry = "Grading Export Settings";
constexpr const char* kRenderSettingsWindow = "Render Settings";
constexpr const char* kCameraWindow = "Camera";
constexpr const char* kHybridRendererWindow = "Hybrid renderer";
constexpr const char* kPostSettingsWindow = "Post Settings";
constexpr const char* kDisplayLuminanceEntry = "Display luminance Editor";
constexpr const char* kUpscalerEntry = "Upscaler";
constexpr const char* kGiDebugWindow = "GI debug Settings";
constexpr const char* kSubsurfaceScatteringEntry = "Subsurface Scattering";
constexpr const char* kBloomEntry = "Bloom";
constexpr const char* kDisplayLuminanceWindow = "Display luminance";
constexpr const char* kLuminanceHistogramEntry = "Luminance histogram";
constexpr const char* kPathTracerSettingsEntry = "Path tracer Settings";
constexpr const char* kWavefrontPathTracerEntry = "Wavefront PT";
constexpr const char* kNeuralRadianceCacheEntry = "Neural radiance cache";
constexpr const char* kGtaoEntry = "Gtao";
constexpr const char* kRenderPassesEntry = "Render Graph - Render Passes";
constexpr const char* kTextureViewerEntry = "Debug Composer";
constexpr const char* kSplitViewEntry = "Split View";

// Both sliders say what they measure when the pointer rests on them, also
// while they are greyed out.
void nits_hover() {
  // Asks about the item submitted last, so the call has to follow its slider directly, with no
  // other widget between them.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("This value is specified in Nits.");
}

// The display's lowest and highest luminance in cd/m², which the post pass
// clamps HDR10 output to; other outputs do not use them, so the sliders are
// greyed out there.
void display_luminance_window(tavik_interface::ExtendedContext& context, bool* open, std::array<float, 2>& adjustment,
                              bool hdr_output) {
  context.window_with_frame(kDisplayLuminanceWindow, open, tavik_interface::debug_window_options(std::nullopt),
                            std::nullopt, [&] {
                              if (!hdr_output) ImGui::TextUnformatted("Applies to HDR10 output only.");
                              // Has to be matched by EndDisabled on the same path, whatever
                              // hdr_output is, because ImGui keeps disabled blocks on a stack. The
                              // ranges of the two sliders do not overlap (0 to 1 and 100 to 1000),
                              // so dragging cannot bring the minimum above the maximum.
                              ImGui::BeginDisabled(!hdr_output);
                              ImGui::SliderFloat("Min luminance", &adjustment[0], 0.0F, 1.0F);
                              nits_hover();
                              ImGui::SliderFloat("Max luminance", &adjustment[1], 100.0F, 1000.0F);
                              nits_hover();
                              ImGui::EndDisabled();
                            });
}
// What a renderer's settings window says while no renderer that has them draws the scene.
constexpr const char* kNoRendererText =
    "Nothing to edit here: the renderer drawing the scene has none of these settings. They show while a scene is "
    "drawn by a renderer that has them, as in a run.";

// ImGui tells windows apart by their title, so each caller passes its own entry's name; two
// placeholders open at once are then two windows and not one window filled twice. The caller's
// flag goes in as open, as it does for the real window.
void no_renderer_window(tavik_interface::ExtendedContext& context, const char* title, bool* open) {
  context.window_with_frame(title, open, tavik_interface::debug_window_options(std::nullopt), std::nullopt,
                            [] { ImGui::TextWrapped("%s", kNoRendererText); });
}

// The "About" window's body: the frame's render settings, then what this build says about itself.
void about_contents(const orsane_benchmark_settings::RenderSettingsFrame& frame) {
  orsane_benchmark_settings::render_settings_contents(frame);
  const tavik_build_info::BuildInfo& build = program_build_info();
  ImGui::Separator();
  // The formatted string is a temporary that lives until the end of this statement, which is long
  // enough: ImGui copies the text while the call runs.
  ImGui::Text("Version: %s", fmt::format("{}", build.version).c_str());
  ImGui::Text("Commit: %s%s (%s)", build.commit.c_str(), build.has_uncommitted_changes ? " with local changes" : "",
              build.commit_datetime.c_str());
  ImGui::Text("Branch: %s", build.branch.c_str());
  ImGui::Text("Built: %s, %s profile, %s", build.datetime.c_str(), build.profile.c_str(),
              build.build_environment.c_str());
}

// Each read consumes the builder and hands it back, so the result must be assigned again before
// the next texture. The textures are added in the order of the span, after the reads the builder
// already has, and an empty span returns the pass as it came.
rg::PassBuilder read_all(rg::PassBuilder pass, std::span<const rg::RenderGraphTexture> textures) {
  for (const rg::RenderGraphTexture& texture : textures) pass = std::move(pass).read(texture);
  return pass;
}

// The "Interface" pass: draws `output` over `scene_view` (and the split
// view's `further_views`) into `target`; with `luminance`, the histogram's
// extracted texture, it also reads that and leaves it in `slot` for the
// plot's paint callback before drawing.
void add_interface_pass(rg::RenderGraph& graph, const rg::RenderGraphTexture& scene_view,
                        const rg::RenderGraphTexture* luminance, const rg::RenderGraphTexture& target,
                        const std::shared_ptr<api::Buffer>& transforms,
                        std::shared_ptr<tavik_interface::Renderer> renderer,
                        std::shared_ptr<tavik_interface::InterfaceFrameOutput> output,
                        tavik_temporal_accumulation::LuminanceTextureSlot slot,
                        std::span<const rg::RenderGraphTexture> further_views) {
  // The order of the reads matters, because the callback finds the luminance by counting: the
  // scene view is first, the luminance second when there is one, and the further views come last.
  // A new read must go after the luminance, or the count of 2 below has to change with it.
  read_all(rg::PassBuilder(graph, "Interface").read(scene_view).read_optional(luminance), further_views)
      .write(target)
      .custom(
          [renderer = std::move(renderer), output = std::move(output), transforms, slot = std::move(slot)](
              std::span<const rg::Binding> bindings, std::span<const std::uint32_t>, rg::CustomPassContext& context) {
            // The second texture read is the luminance.
            std::size_t reads = 0;
            for (const rg::Binding& binding : bindings) {
              const auto* read = std::get_if<rg::binding::Read>(&binding);
              // The count goes up for Read bindings only, as the null test comes first. Without
              // luminance the second read can be a further view of the split view; the slot is
              // empty then, so that texture is not taken for the luminance. The slot is also empty
              // in the histogram's first open frame, when the luminance is read but has nowhere to
              // go.
              if (read == nullptr || ++reads != 2 || !slot) continue;
              auto entry = rg::resource_entry(context.resources, read->handle.index);
              if (!entry) tavik_panic("The luminance texture was not created");
              auto texture = rg::as_texture(*entry);
              if (!texture) tavik_panic("The luminance data is not a texture");
              *slot = *texture;
            }
            // Comes after the loop above, since render runs the plot's paint callback, which takes
            // its texture from the slot. The target is the first ReadWrite binding, and drawing
            // ends the callback at once.
            for (const rg::Binding& binding : bindings) {
              const auto* written = std::get_if<rg::binding::ReadWrite>(&binding);
              if (written == nullptr) continue;
              auto entry = rg::resource_entry(context.resources, written->handle.index);
              if (!entry) tavik_panic("The interface target was not created");
              auto texture = rg::as_texture(*entry);
              if (!texture) tavik_panic("The interface target is not a texture");
              // The output is moved out of the shared pointer, so it can be drawn once only;
              // running the callback a second time would find a moved-from frame.
              renderer->render(context.device, context.command_buffer, transforms, *texture, std::move(*output));
              return;
            }
            tavik_panic("The interface pass writes no target");
          });
}

constexpr std::string_view kLocale = "en";

}  // namespace

// The device and the shader source are kept by address, and the pipeline lookup given to
// window_bodies_ refers to the same source, so both must outlive this object. The body works on
// ImGui's current context, which is why the new context is made current before GetIO.
FrameInterface::FrameInterface(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders)
    : context_(tavik_interface::ExtendedContext::create()),
      renderer_(std::make_shared<tavik_interface::Renderer>(device, shaders)),
      window_bodies_(std::make_unique<orsane_developer_windows::EngineWindowBodies>(
          [&shaders](std::string_view name) { return shaders.get_pipeline(name); })),
      device_(&device),
      shaders_(&shaders),
      luminance_histogram_(tavik_temporal_accumulation::LuminanceHistogram::create(shaders)) {
  ImGui::SetCurrentContext(context_.context());
  ImGuiIO& io = ImGui::GetIO();
  // Without a file name ImGui neither loads nor saves window positions and sizes, so they last as
  // long as this context does.
  io.IniFilename = nullptr;
  // The screens are worked with the keyboard too: arrows and Tab move the
  // focus, Enter and Space press.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // A held key or d-pad repeats after 400 ms, then every 100 ms.
  io.KeyRepeatDelay = 0.4F;
  io.KeyRepeatRate = 0.1F;
  platform_output_.install(io);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Called for its effect: it builds the font atlas, which has to exist before the first NewFrame.
  // The pixels and the size it returns are not used here.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  const std::array<orsane_frame::ComparisonSlotName, 4> names = orsane_frame::comparison_slot_names();
  // The ids are reserved once and stay the same for the life of the object. comparison_images puts
  // each frame's images behind them, so no new ids are needed as the images change.
  for (std::size_t i = 0; i < names.size(); ++i) {
    comparison_slots_[i] = {names[i], tavik_interface::reserve_texture_id(*context_.context())};
  }
}

// Defined here, where the type behind window_bodies_ is complete, as the deleter of a unique_ptr
// needs when it destroys the object.
FrameInterface::~FrameInterface() = default;

// Turns the four comparison images into views in the order the layout takes them: top left, top
// right, bottom left, bottom right. All four images must be set, as each one's description is read
// without a null test.
std::array<ViewImage, 4> FrameInterface::comparison_images(const FrameWindows::Comparison& comparison) {
  std::array<ViewImage, 4> views;
  // Slot 0 shows in rect A (top left), 1 in B (top right), 2 in C (bottom
  // right) and 3 in D (bottom left).
  constexpr std::array<std::size_t, 4> kQuadrant{0, 1, 3, 2};
  for (std::size_t slot = 0; slot < comparison_slots_.size(); ++slot) {
    const std::shared_ptr<api::Texture>& image = comparison.images[slot];
    // The images are display-referred, as the scene view is.
    tavik_interface::set_reserved_texture(*context_.context(), comparison_slots_[slot].id, image,
                                          {.space = tavik_interface::SpaceMode::PreappliedColorSpaceTransform});
    // Slot 2 (C, bottom right) goes to view 3 and slot 3 (D, bottom left) to view 2, while slots 0
    // and 1 keep their places. Swapping the last two is its own inverse, so update can use the
    // same order 0, 1, 3, 2 to get from quadrants back to slots.
    views[kQuadrant[slot]] = {tavik_interface::to_imgui(comparison_slots_[slot].id),
                              static_cast<float>(image->desc().width), static_cast<float>(image->desc().height)};
  }
  return views;
}

// Leaves the ImGui frame open for render to close. A null input parks the pointer off screen, a
// null keyboard takes pointer and buttons from input instead of events, and a null content draws
// the Scene Group without a world. A comparison takes precedence over the split view. The returned
// layout holds the rectangles in which the scene views are shown.
InterfaceLayout FrameInterface::update(std::uint32_t width, std::uint32_t height, float delta_seconds,
                                       const tavik_input::InputState* input,
                                       const std::shared_ptr<api::Texture>& scene_view, SceneContent* content,
                                       const FrameWindows& windows, const tavik_ui_platform::UiFrameInput* keyboard,
                                       const ExecutedGraphView& graph) {
  ImGui::SetCurrentContext(context_.context());
  scale_ = interface_scale(width, height, scale_, orsane_core::toggles::kCompactInterface.get(), std::nullopt);
  ImGuiIO& io = ImGui::GetIO();
  // Keys, modifiers, text and focus from the window; the display, scale and
  // pointer (scaled to the display) are set below from the frame's own values.
  tavik_ui_platform::UiFrameInput frame_input;
  // A copy, because the events are changed below: their positions are scaled, and the screens
  // receive the list before ImGui does. The caller's input stays as it was.
  if (keyboard != nullptr) frame_input = *keyboard;
  // The window's pointer events are in its points, the interface lays out in the display's pixels.
  if (frame_input.display_width > 0.0F && frame_input.display_height > 0.0F) {
    const float across = static_cast<float>(width) / frame_input.display_width;
    const float down = static_cast<float>(height) / frame_input.display_height;
    for (tavik_ui_platform::UiInputEvent& event : frame_input.events) {
      if (auto* moved = std::get_if<tavik_ui_platform::input::MousePos>(&event)) {
        moved->x *= across;
        moved->y *= down;
      }
    }
  }
  ScreenPointer pointer;
  if (screens_ != nullptr) pointer = screens_->input(input, frame_input.events);
  // Without the window's input the feed gets null, unless events have been put into the list
  // since. This has to come after the screens have had the events and before the display size and
  // pointer are set, so that the values below are the ones that hold.
  input_feed_.apply(keyboard != nullptr || !frame_input.events.empty() ? &frame_input : nullptr, io);
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  // ImGui requires a time step above zero, so a delta of zero or less counts as a sixtieth of a
  // second.
  io.DeltaTime = delta_seconds > 0.0F ? delta_seconds : 1.0F / 60.0F;
  io.FontGlobalScale = scale_;
  if (input != nullptr) {
    // With the window's events the feed above sets the pointer and the
    // buttons, each button at most once a frame and the pointer where it
    // stood at that change. The collected state holds only where each ended:
    // on a slow frame a press and its release would fold into no click, and
    // a click would land where the pointer went after it.
    if (keyboard == nullptr) {
      io.MousePos = ImVec2(input->mouse_position[0], input->mouse_position[1]);
      for (std::size_t button = 0; button < input->mouse_buttons.size(); ++button) {
        io.MouseDown[button] = input->mouse_buttons[button];
      }
    }
    io.MouseWheel = input->mouse_wheel;
  } else {
    // ImGui's own value for no pointer. It replaces a position the feed may have set, so nothing
    // is hovered in a frame without input.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }
  // Runs after the pointer has been set above, so that nothing overwrites what it writes, and
  // before NewFrame, which turns the io values into this frame's hover and click state.
  apply_screen_pointer(pointer, io);
  ImGui::NewFrame();

  std::vector<std::shared_ptr<api::Texture>> images{scene_view};
  const bool split_view = split_view_requested() && std::ranges::all_of(windows.further_views, [](const auto& image) {
                            return image != nullptr;
                          });
  // The scene view stays first and the further views follow in their own order; register_views
  // gets them in that order. With a single further view missing, split_view is false and the scene
  // view is shown alone.
  if (split_view) images.insert(images.end(), windows.further_views.begin(), windows.further_views.end());
  InterfaceLayout layout;
  // Cleared each frame, so that the rectangles of a comparison that has ended do not reach the
  // screens' overlay.
  comparison_view_ = {};
  if (windows.comparison) {
    layout =
        Interface::update([this] { (void)editor_.menu_bar(); }, comparison_images(*windows.comparison), true, true);
    // The quadrants, top left to bottom right, show A, B, D and C.
    const auto rect = [&](std::size_t quadrant) {
      const ScreenRect& r = layout.scene_rects[quadrant];
      return orsane_frame::Rect{r.min.x, r.min.y, r.max.x, r.max.y};
    };
    comparison_view_.comparison_shown = true;
    // Listed by slot, not by quadrant: rect(3), the bottom right, is C's and so comes third. The
    // output size below is that of slot 0's image and stands for all four.
    comparison_view_.rects = {rect(0), rect(1), rect(3), rect(2)};
    const auto& main_output = windows.comparison->images[0]->desc();
    comparison_view_.output = orsane_frame::Size{main_output.width, main_output.height};
    comparison_view_.upscaler_type = windows.comparison->upscaler_type;
  } else {
    const std::vector<ViewImage> views = Interface::register_views(*context_.context(), images);
    layout = Interface::update([this] { (void)editor_.menu_bar(); }, views, split_view);
  }
  bool screens_shown = false;
  if (screens_ != nullptr && screen_frame_) {
    ScreenFrame frame = screen_frame_();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    frame.area_min = ImVec2(viewport->Pos.x, viewport->Pos.y);
    frame.area_max = ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y);
    // Moves the top of the screens' area down to where the first scene view begins. If that view
    // starts at y = 20, the area runs from 20 to the bottom of the viewport, across its full
    // width. Without a scene view the whole viewport is used.
    if (!layout.scene_rects.empty()) frame.area_min.y = layout.scene_rects.front().min.y;
    for (const ScreenRect& rect : layout.scene_rects) frame.scene_views.push_back({rect.min, rect.max});
    if (windows.time != nullptr) frame.clock = screen_clock(*windows.time);
    if (comparison_view_.comparison_shown) frame.upscaling_overlay = &comparison_view_;
    ORSANE_PROFILE_SCOPE(scopes::kFrame[9]);
    screens_->update(context_, frame);
    // Read after the screens' update, so a change of screen made during it already counts. The
    // result becomes keyboard_navigation below: false for the Free and Loading states and when
    // there is no flow.
    screens_shown = frame.flow != nullptr && frame.flow->app_state.get().kind != ScreenKind::Free &&
                    frame.flow->app_state.get().kind != ScreenKind::Loading;
  }

  // The flag is looked up each frame, also while the window is closed, because the lookup is what
  // lists the entry in the menu. It comes back as a reference and goes to the window as its open
  // state, so closing the window clears the menu's flag as well. The windows below follow the same
  // pattern.
  bool& scene_group_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Scene, kSceneGroupWindow);
  if (scene_group_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[0]);
    if (ImGui::Begin(kSceneGroupWindow, &scene_group_open)) {
      std::optional<SceneGroupWorld> world;
      if (content != nullptr) {
        auto table = content->streaming().table_of_contents();
        world.emplace(
            SceneGroupWorld{content->world(), content->scene(), content->next_context(), selection_, visualization_,
                            forced_lod_, content->world().mesh_instance_stats_view(), table ? table->get() : nullptr,
                            content->world().neighbours().blas_composer.get(),
                            [this, content] { content->draw_material_editor(context_, selection_); },
                            windows.wind_settings_editor ? std::function<void(bool*)>([this, &windows](bool* open) {
                              // Drawn once a frame: not here while the Scene menu has it open.
                              if (!editor_.flag(tavik_editor_ui::EditorMenuCategory::Scene,
                                                tavik_scene_runtime::procedural_mesh::kWindSettingsEditorTitle)) {
                                windows.wind_settings_editor(context_, open);
                              }
                            })
                                                         : std::function<void(bool*)>{}});
      }
      SceneGroup(world ? &*world : nullptr).ui_executed_render_graph();
    }
    // ImGui wants End for each Begin, also when Begin returns false for a collapsed window, so
    // this stays outside the inner condition.
    ImGui::End();
  }
  bool& sky_editor_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Scene, kSkyEditorEntry);
  if (sky_editor_open && windows.sky_editor) {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[1]);
    windows.sky_editor(context_, &sky_editor_open);
  }
  bool& water_settings_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Scene, kWaterSettingsEntry);
  if (water_settings_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[4]);
    // Both water windows share one flag, so clearing it from either of them closes both.
    tavik_ray_traced_transmission::draw_water_settings_editor(context_, &water_settings_open);
    tavik_water_api::draw_water_transmittance_editor(context_, &water_settings_open);
  }
  bool& water_waves_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Scene, kWaterWavesEntry);
  if (water_waves_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[5]);
    tavik_procedural_textures::WaterWaveSettings::draw_editor(context_, &water_waves_open);
  }
  bool& grading_export_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Scene, kGradingExportEntry);
  if (grading_export_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[6]);
    // Null once creating the editor has failed; no window is drawn then, although the entry stays
    // ticked.
    if (tavik_color_grading::RenderExportEditor* grading = open_grading_export()) {
      grading->show_settings_window(context_, &grading_export_open);
    }
  }
  // The wind's simulation panel.
  bool& wind_settings_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Scene,
                                          tavik_scene_runtime::procedural_mesh::kWindSettingsEditorTitle);
  if (wind_settings_open && windows.wind_settings_editor &&
      orsane_benchmark_settings::renderer_toggles::kProceduralMeshes.get()) {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[7]);
    windows.wind_settings_editor(context_, &wind_settings_open);
  }

  orsane_developer_windows::WindowBodies bodies{
      .about = [&windows] { about_contents(windows.render_settings); },
      .feature_toggles =
          [this](bool* open) { orsane_benchmark_settings::feature_toggles_editor_window(context_, open); },
      .render_graph_debug_composer = {},
      .mesh_light_cdf =
          [this, &windows](bool* open, std::string_view) {
            if (windows.mesh_light_cdf) windows.mesh_light_cdf(context_, open);
          },
      .log_panel = {}};
  // The debug composer's and the log panel's bodies were left empty above; fill gets the struct
  // before DeveloperWindows::ui uses it, so these two calls keep their order.
  window_bodies_->fill(bodies, context_, graph.rows, graph.store);
  orsane_developer_windows::DeveloperWindows::ui(context_, editor_, windows.hardware_metrics, bodies, kLocale);
  // The list is of the last frame's compiled graph: this frame's is compiled after its interface.
  bool& render_passes_open = editor_.flag(orsane_developer_windows::kCategory, kRenderPassesEntry);
  if (render_passes_open && orsane_developer_windows::developer_interface_shown()) {
    // The search text lives in the graph's store when there is one and otherwise in this object,
    // so the window also works in frames without a store.
    tavik_debug_composer::draw_render_passes_window(context_, render_passes_open, compiled_passes_,
                                                    graph.store != nullptr ? graph.store->pass_search : pass_search_);
  }

  // The frame's own developer windows, from the same debug menu.
  bool& render_settings_open = editor_.flag(orsane_developer_windows::kCategory, kRenderSettingsWindow);
  if (render_settings_open) {
    orsane_benchmark_settings::render_settings_window(context_, &render_settings_open, windows.render_settings);
  }
  bool& camera_open = editor_.flag(orsane_developer_windows::kCategory, kCameraWindow);
  if (camera_open && windows.camera) {
    ORSANE_PROFILE_SCOPE(scopes::kDevScene[8]);
    context_.window_with_frame(kCameraWindow, &camera_open, tavik_interface::debug_window_options(std::nullopt),
                               std::nullopt, windows.camera);
  }
  bool& post_settings_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kPostSettingsWindow);
  if (post_settings_open) {
    context_.window_with_frame(kPostSettingsWindow, &post_settings_open,
                               tavik_interface::debug_window_options(std::nullopt), std::nullopt,
                               [this] { post_editor_.ui(); });
  }
  bool& gi_debug_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kGiDebugWindow);
  if (gi_debug_open) {
    context_.window_with_frame(
        kGiDebugWindow, &gi_debug_open, tavik_interface::debug_window_options(std::nullopt), std::nullopt,
        [this] { tavik_global_illumination::GlobalIlluminationSystem::draw_debug_ui(gi_accumulation_count_); });
  }
  // Listed from the first frame; their windows are drawn while the frame's graph is built.
  (void)editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kNeuralRadianceCacheEntry);
  (void)editor_.flag(orsane_developer_windows::kCategory, kTextureViewerEntry);
  bool& wavefront_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kWavefrontPathTracerEntry);
  if (wavefront_open && windows.wavefront_path_tracer) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[2]);
    windows.wavefront_path_tracer(context_, &wavefront_open);
  } else if (wavefront_open) {
    no_renderer_window(context_, kWavefrontPathTracerEntry, &wavefront_open);
  }
  bool& gtao_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kGtaoEntry);
  if (gtao_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[3]);
    tavik_gtao::settings_window(context_, &gtao_open);
  }
  bool& subsurface_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kSubsurfaceScatteringEntry);
  if (subsurface_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[5]);
    // A renderer that has not made its skin blur yet (as on the screens before a run) begins no window.
    const int begun = ImGui::GetCurrentContext()->WindowsActiveCount;
    if (windows.subsurface_scattering) windows.subsurface_scattering(context_, &subsurface_open);
    if (subsurface_open && ImGui::GetCurrentContext()->WindowsActiveCount == begun) {
      no_renderer_window(context_, kSubsurfaceScatteringEntry, &subsurface_open);
    }
  }
  bool& bloom_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kBloomEntry);
  if (bloom_open && windows.bloom != nullptr) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[6]);
    tavik_interface::bloom_window(context_, &bloom_open, *windows.bloom);
  } else if (bloom_open) {
    no_renderer_window(context_, kBloomEntry, &bloom_open);
  }
  // The first frame after the histogram opens has extracted nothing yet and shows the empty message.
  bool& histogram_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kLuminanceHistogramEntry);
  // In the first open frame, update makes no slot, but render extracts the luminance and sets
  // luminance_extracted_. The second frame's update therefore makes a slot and hands it to the
  // plot, and that frame's interface pass fills it before drawing. The mark is cleared here each
  // frame, and render sets it again only while the histogram is open.
  luminance_slot_ = histogram_open && luminance_extracted_ ? std::make_shared<std::shared_ptr<api::Texture>>()
                                                           : tavik_temporal_accumulation::LuminanceTextureSlot{};
  luminance_extracted_ = false;
  // Kept for render, which is not given the windows but needs to know the output when it extracts
  // the luminance.
  hdr_output_ = windows.hdr_output;
  if (histogram_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[7]);
    luminance_histogram_.window(context_, &histogram_open, luminance_slot_);
  }
  bool& display_luminance_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kDisplayLuminanceEntry);
  if (display_luminance_open && windows.display_adjustment != nullptr) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[8]);
    display_luminance_window(context_, &display_luminance_open, *windows.display_adjustment, windows.hdr_output);
  }
  bool& hybrid_renderer_open = editor_.flag(orsane_developer_windows::kCategory, kHybridRendererWindow);
  if (hybrid_renderer_open) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[9]);
    tavik_interface::hybrid_renderer_window(
        context_, &hybrid_renderer_open,
        [&windows] {
          if (windows.vbuffer_settings) windows.vbuffer_settings();
        },
        [&windows] { tavik_hybrid_renderer::draw_settings_ui(windows.irradiance_probes); });
  }
  bool& upscaler_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kUpscalerEntry);
  if (upscaler_open && windows.upscaler) {
    ORSANE_PROFILE_SCOPE(scopes::kDevRendering[10]);
    windows.upscaler(context_, &upscaler_open);
  }
  bool& path_tracer_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kPathTracerSettingsEntry);
  if (path_tracer_open) tavik_path_tracer::PathTracerSettings::window(context_, &path_tracer_open);
  if (focus_sink_) {
    // The pointer stays the game's: only the keyboard's owner is told.
    tavik_ui_platform::UiFocusState focus;
    // Read after the windows have been submitted: whether an item is active and which cursor is
    // wanted are settled by this frame's widgets, and NewFrame resets the cursor.
    focus.widget_focused = ImGui::IsAnyItemActive() || io.WantTextInput;
    focus.wants_keyboard = io.WantCaptureKeyboard;
    focus.keyboard_navigation = screens_shown;
    focus.pointer_hidden = ImGui::GetMouseCursor() == ImGuiMouseCursor_None;
    focus_sink_->publish(focus);
  }
  return layout;
}

std::optional<std::array<ImVec2, 2>> FrameInterface::log_filter_field() const {
  return window_bodies_->log_filter_field();
}

const tavik_editor_ui::LogPanel& FrameInterface::log_panel() const { return window_bodies_->log_panel(); }

// Made on first use: its recorder starts threads of its own and its folder is
// the per-user data folder's, which a session without exports does not need.
tavik_color_grading::RenderExportEditor* FrameInterface::open_grading_export() {
  // A failure is remembered, so creation is tried once and the error logged once, not in each
  // frame the window is open. The toggle passed to create is read at that moment only.
  if (!grading_export_ && !grading_export_failed_) {
    auto created = tavik_color_grading::RenderExportEditor::create(tavik_post::color_management::kLmt.get());
    if (created) {
      grading_export_.emplace(std::move(*created));
    } else {
      TAVIK_ERROR("orsane_app", "The grading export cannot start: {}", created.error().report());
      grading_export_failed_ = true;
    }
  }
  return grading_export();
}

bool FrameInterface::wants_keyboard() const {
  ImGui::SetCurrentContext(context_.context());
  // True for text entry only. WantCaptureKeyboard would also hold during keyboard navigation,
  // which the constructor turns on, and so would claim keys while no text is being typed.
  return ImGui::GetIO().WantTextInput;
}

// Call between update and render, as it draws into the open ImGui frame. Returns whether the
// window reported a change; a closed entry or an empty function gives false.
bool FrameInterface::radiance_cache_window(
    const std::function<bool(tavik_interface::ExtendedContext& context, bool* open)>& window) {
  bool& open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kNeuralRadianceCacheEntry);
  if (!open) return false;
  ImGui::SetCurrentContext(context_.context());
  // Tells render that this frame's window has been dealt with, placeholder included, so render
  // does not draw the placeholder again.
  radiance_cache_drawn_ = true;
  // A renderer without a cache begins no window.
  const int windows = ImGui::GetCurrentContext()->WindowsActiveCount;
  const bool changed = window && window(context_, &open);
  if (ImGui::GetCurrentContext()->WindowsActiveCount == windows) {
    no_renderer_window(context_, kNeuralRadianceCacheEntry, &open);
  }
  return changed;
}

void FrameInterface::debug_texture_viewer(tavik_debug_composer::DebugComposer& composer,
                                          std::span<const rg::RenderGraphTexture* const> textures) {
  bool& open = editor_.flag(orsane_developer_windows::kCategory, kTextureViewerEntry);
  if (!open || !orsane_developer_windows::developer_interface_shown()) {
    // The composer is still given the frame's textures while its window is hidden, so its
    // selection is kept up to date with them. No ImGui call is made on this path.
    composer.update_selection(textures);
    return;
  }
  ImGui::SetCurrentContext(context_.context());
  composer.show_window(context_, textures, open);
}

// Null while the entry is closed, so the caller has to test the result before using the hooks.
rg::DebugComposerHooks* FrameInterface::debug_composer() {
  if (!editor_.flag(orsane_developer_windows::kCategory, "Render Graph Debug Composer")) return nullptr;
  return &window_bodies_->composer();
}

// Call once the frame's graph is compiled; the next update lists what is kept here. Groups are
// gathered only while the window is open and dropped when it is closed, so a reopened window
// starts empty instead of showing an old graph.
void FrameInterface::keep_compiled_passes(const rg::CompiledRenderGraph& graph) {
  if (editor_.flag(orsane_developer_windows::kCategory, kRenderPassesEntry)) {
    compiled_passes_ = graph.debug_pass_groups();
  } else {
    compiled_passes_.clear();
  }
}

bool FrameInterface::split_view_requested() {
  return editor_.flag(orsane_developer_windows::kCategory, kSplitViewEntry) &&
         orsane_developer_windows::developer_interface_shown();
}

void FrameInterface::render(rg::RenderGraph& graph, const rg::RenderGraphTexture& scene_view,
                            const rg::RenderGraphTexture& target, const std::shared_ptr<api::Buffer>& transforms,
                            std::span<const rg::RenderGraphTexture> further_views) {
  ImGui::SetCurrentContext(context_.context());
  // A frame without a scene renderer asked for no radiance cache window.
  bool& radiance_cache_open = editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kNeuralRadianceCacheEntry);
  // Has to come before end_frame, after which no window can be added. The mark is then cleared for
  // the next frame, whether or not the entry is open.
  if (radiance_cache_open && !radiance_cache_drawn_) {
    no_renderer_window(context_, kNeuralRadianceCacheEntry, &radiance_cache_open);
  }
  radiance_cache_drawn_ = false;
  if (focus_sink_) focus_sink_->publish_output(platform_output_.take(ImGui::GetIO()));
  // Ends the frame that update began, so render runs once for each update. The shared pointer
  // keeps the output alive until the graph executes the interface pass, which is after this method
  // has returned.
  auto output = std::make_shared<tavik_interface::InterfaceFrameOutput>(context_.end_frame());
  if (!editor_.flag(tavik_editor_ui::EditorMenuCategory::Rendering, kLuminanceHistogramEntry)) {
    add_interface_pass(graph, scene_view, nullptr, target, transforms, renderer_, std::move(output), {}, further_views);
    return;
  }
  // HDR10 output is drawn in BT.2020 primaries, every other output in BT.709's.
  const auto primaries = hdr_output_ ? tavik_temporal_accumulation::OutputPrimaries::Bt2020
                                     : tavik_temporal_accumulation::OutputPrimaries::Bt709;
  // Extracted before the interface pass is added, because that pass reads the texture. This also
  // happens in the first open frame, when luminance_slot_ is still empty; marking the extraction
  // is what lets the next update make a slot.
  const rg::RenderGraphTexture luminance =
      luminance_histogram_.extract_luminance(graph, *shaders_, *device_, scene_view, primaries, hdr_output_);
  luminance_extracted_ = true;
  add_interface_pass(graph, scene_view, &luminance, target, transforms, renderer_, std::move(output), luminance_slot_,
                     further_views);
}

}  // namespace orsane_app
