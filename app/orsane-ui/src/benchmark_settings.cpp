/*
 * Draws the settings screens of a benchmark run and of photo mode with ImGui and turns what the
 * user chose into a validated run. A row edits a BenchmarkSettingsSelection in place through
 * edit_setting, which then applies the knock-on changes and collects window requests in a
 * SettingEffects; the screens post those requests once their rows are drawn. The benchmark screen
 * keeps an official and a custom selection per kind, photo mode a single one, and both share the
 * row list, the footer and the resolution list built here. Pressing start sends the selection
 * through requested_settings and resolve_settings, and the start event is posted only if that
 * succeeds. Selections must exist before a screen draws: fill or on_show creates them, and the
 * lookups panic otherwise.
 */
#include "orsane_ui/benchmark_settings.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "orsane_commandline/benchmark_kind.hpp"
#include "orsane_core/features.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/start_screen.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

namespace app = orsane_app;
using orsane_core::BenchmarkSpeed;
using orsane_core::GraphicsQuality;
using orsane_core::PathTracerBounces;
using orsane_core::PathTracerSpp;
using orsane_core::RunKind;
using orsane_core::SettingSwitch;
using orsane_core::UpscalerKind;
using orsane_core::UpscalingTargetResolution;
using orsane_core::WindowMode;
using S = SettingKind;

namespace {

constexpr std::string_view kBenchmarkSettingsLogTarget = "orsane::ui::benchmark_settings_group";
// The largest standard resolution: every standard one is offered up to it.
constexpr Resolution kResolutionLimit{3840, 2160};
// The smallest window a resolution change asks for.
constexpr Resolution kSmallestWindow{1280, 720};

// The entries are not fully in order, as 1920x1200 stands before 1920x1080. offered_resolutions
// sorts its own list, but standard_resolutions hands out this order unchanged.
constexpr std::array<Resolution, 14> kStandardResolutions{{{640, 360},
                                                           {854, 480},
                                                           {960, 540},
                                                           {1280, 720},
                                                           {1280, 800},
                                                           {1440, 900},
                                                           {1600, 900},
                                                           {1680, 1050},
                                                           {1920, 1200},
                                                           {1920, 1080},
                                                           {2560, 1600},
                                                           {2560, 1440},
                                                           {2880, 1800},
                                                           {3840, 2160}}};

// The render scales the row offers.
constexpr std::array<float, 8> kScales{0.5F, 0.6F, 0.7F, 0.8F, 0.9F, 1.0F, 1.5F, 2.0F};

// Orders by width first and looks at the height only when the widths are equal, so 1680x1050 comes
// before 1920x1080, which comes before 1920x1200. It is a strict order, as std::sort requires: a
// resolution never comes before itself.
bool before(Resolution a, Resolution b) { return a.width != b.width ? a.width < b.width : a.height < b.height; }

// std::unique drops only neighbouring duplicates, so the sort has to come first.
void sort_unique(std::vector<Resolution>& list) {
  std::sort(list.begin(), list.end(), before);
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::string tr(std::string_view key) { return orsane_i18n::translate(key); }

// Uses the enumerator's value as an index, so a key array must follow the numbering of its type. A
// value past the end gives empty text rather than a read outside the array.
template <typename T, std::size_t N>
std::string key_text(const std::array<std::string_view, N>& keys, T value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? tr(keys[index]) : std::string();
}

std::string quality_text(GraphicsQuality quality) {
  constexpr std::array<std::string_view, 3> kKeys{"quality_level.medium", "quality_level.high", "quality_level.ultra"};
  return key_text(kKeys, quality);
}

// Presets 0, 1 and 2 read as medium, high and ultra, and 3 reads as custom. Any greater number
// gives empty text.
std::string preset_text(std::uint8_t preset) {
  constexpr std::array<std::string_view, 4> kKeys{"quality_level.medium", "quality_level.high", "quality_level.ultra",
                                                  "quality_level.custom"};
  return key_text(kKeys, preset);
}

// The keys are picked by the enumerator's value, so the one with value 0 reads as unavailable, not
// as off.
std::string toggle_text(SettingSwitch value) {
  constexpr std::array<std::string_view, 3> kKeys{"setting_toggle.unavailable", "setting_toggle.off",
                                                  "setting_toggle.on"};
  return key_text(kKeys, value);
}

std::string upscaler_text(UpscalerKind kind) {
  constexpr std::array<std::string_view, 10> kKeys{
      "upscaler_kind.fsr4",   "upscaler_kind.fsr3",  "upscaler_kind.fsr2",   "upscaler_kind.fsr1",
      "upscaler_kind.xess",   "upscaler_kind.nss",   "upscaler_kind.dlss_f", "upscaler_kind.dlss_k",
      "upscaler_kind.dlss_m", "upscaler_kind.dlss_l"};
  return key_text(kKeys, kind);
}

// A family's qualities by index, and the order the row shows them: best image first.
struct QualityScale {
  // The position of a name here is the number that upscaler_quality stores for this family.
  std::vector<std::string_view> names;
  // Indices into names; the stepper of the quality row walks them in this order.
  std::vector<std::uint8_t> shown;
};
// FSR1 counts its qualities from best to worst while the other families count from worst to best,
// so a quality number means nothing without its kind. Quality 0 is ultra_quality for FSR1 but
// ultra_performance for XeSS. Kinds without a case of their own share the four-step default scale.
QualityScale quality_scale(UpscalerKind kind) {
  switch (kind) {
    case UpscalerKind::Fsr1: return {{"ultra_quality", "quality", "balanced", "performance"}, {0, 1, 2, 3}};
    case UpscalerKind::Xess:
      return {{"ultra_performance", "performance", "balanced", "quality", "ultra_quality", "ultra_quality_plus"},
              {5, 4, 3, 2, 1, 0}};
    case UpscalerKind::Nss: return {{"performance", "balanced", "quality"}, {2, 1, 0}};
    default: return {{"ultra_performance", "performance", "balanced", "quality"}, {3, 2, 1, 0}};
  }
}

// For NSS a quality of 5 is first brought down to 2 and reads as quality. For the other families a
// number past the scale gives empty text, such as 6 for XeSS, whose last index is 5.
std::string upscaler_quality_text(UpscalerKind kind, std::uint8_t quality) {
  const QualityScale scale = quality_scale(kind);
  // Past the end of NSS's scale every index reads as its best.
  if (kind == UpscalerKind::Nss && quality >= scale.names.size()) quality = 2;
  return quality < scale.names.size() ? tr(fmt::format("upscaler_quality.{}", scale.names[quality])) : std::string();
}

std::string resolution_text(const Resolution& r) { return fmt::format("{}x{}", r.width, r.height); }

// This is a range test on the order of the enumerators. Whatever is declared between ShadowQuality
// and NrcQuality counts as a graphics quality, so moving or inserting an enumerator there changes
// which edits turn the preset to custom.
bool graphics_quality_setting(SettingKind setting) { return setting >= S::ShadowQuality && setting <= S::NrcQuality; }

template <typename List, typename T>
bool contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

app::AppEvent window_event(orsane_app::WindowRequest request) {
  app::AppEvent event = app::AppEvent::of(app::AppEventKind::WindowRequest);
  event.request = request;
  return event;
}

// The settings the screen lists for `kind` on `platform`, in the settings' own order.
std::vector<SettingKind> listed_settings(const orsane_core::BenchmarkDefinition& definition,
                                         orsane_core::PlatformKind platform) {
  std::vector<SettingKind> settings;
  for (const SettingKind setting : definition.adjustable) {
    // requested_settings applies the same two tests, so a run asks only for settings that the user
    // could see in the list. The two places have to change together.
    if (orsane_core::setting_available(static_cast<std::uint8_t>(setting)) &&
        definition.is_adjustable(setting, platform))
      settings.push_back(setting);
  }
  // Sorting by enumerator makes the row order independent of the order in which the definition
  // names its adjustable settings.
  std::sort(settings.begin(), settings.end());
  return settings;
}

// The space and line between two rows of a settings list.
void row_separator(float scale) {
  ImGui::Dummy(ImVec2(0.0F, 6.0F * scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0F, 6.0F * scale));
}

// The kind a settings screen configures, carried by its screen.
BenchmarkKind screen_kind(const ScreenFrame& app) {
  const auto byte = app.flow->app_state.get().flag;
  // The byte is checked before the cast, so a number above the last accepted kind panics instead
  // of becoming an enumerator that does not exist. A kind declared after this one needs the bound
  // moved.
  if (byte > static_cast<std::uint8_t>(BenchmarkKind::UpscalingBrenholdImageQuality))
    tavik_panic("variant should be initialized");
  return static_cast<BenchmarkKind>(byte);
}

// The first choice of a kind's settings: the definition's own, within what the device allows.
BenchmarkSettingsSelection initial_selection(BenchmarkKind kind, const ScreenFrame& app) {
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  BenchmarkSettingsSelection selection;
  selection.values = definition.defaults();
  // The limits and the upscaler choice adjust the definition's defaults in place, so they come
  // before anything is derived from the values.
  selection.values.apply_definition_limits(definition, app.device.capabilities);
  selection.values.preselect_upscaler(definition, app.device.upscalers);
  // Read only after the adjustments above, so the offered list is built around the resolution the
  // selection really holds. Passing it as both base and extra adds it just once, because
  // duplicates are removed.
  const Resolution base = selection.values.render_resolution;
  selection.available_resolutions = offered_resolutions(base, kResolutionLimit, base);
  return selection;
}

// The current run's settings, whose window mode, scale and resolution the
// screens start from when they show.
orsane_core::SettingDefaults current_run(const ScreenFrame& app) {
  // Until a run has been selected there is nothing to start from, so the device defaults stand in.
  return app.selected_settings ? app.selected_settings->values : orsane_core::SettingDefaults::for_device();
}
// The resolution is left out on purpose of the copy: callers set it together with the list of
// offered resolutions, which must contain it.
void take_window(const orsane_core::SettingDefaults& current, BenchmarkSettingsSelection& selection) {
  selection.values.window_mode = current.window_mode;
  selection.values.render_resolution_scale = current.render_resolution_scale;
}
// The window's own size, which joins the resolutions offered.
Resolution window_size(const ScreenFrame& app, Resolution otherwise) {
  // Clamping at zero comes before the conversion, because a negative float has no defined
  // conversion to an unsigned integer. Fractions are cut off, so a width of 1279.9 becomes 1279.
  const Resolution window{static_cast<std::uint32_t>(std::max(0.0F, app.area_max.x - app.area_min.x)),
                          static_cast<std::uint32_t>(std::max(0.0F, app.area_max.y - app.area_min.y))};
  // A window with no width or no height would offer a useless entry, so the caller's fallback is
  // used for both sides.
  return window.width > 0 && window.height > 0 ? window : otherwise;
}

// What the footer's buttons did this frame.
struct FooterClicks {
  bool start = false;
  bool back = false;
};

// How a screen's footer buttons look.
struct FooterLooks {
  ButtonLook start = outline_look();
  ButtonLook back = outline_look();
  ButtonLook reset = outline_look();
};

// The footer of the settings screens: the start button at the right; Back
// and, while the graphics differ from the defaults of the device's platform,
// "Reset to default" (which restores them) at the left.
FooterClicks settings_footer(std::string_view start_key, orsane_core::SettingDefaults& values,
                             orsane_core::PlatformKind platform, bool navigation_active, const FooterLooks& looks,
                             Rect& start, Rect& back, std::optional<Rect>& reset) {
  const float scale = points();
  const StartMenuMeasures measures = start_menu_measures();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // ImGui gives the content region relative to the window, so the window position is added to get
  // screen coordinates. The measures are unscaled and need the factor here, whereas primary_button
  // receives them as they are.
  const float bottom = window->Pos.y + ImGui::GetWindowContentRegionMax().y - measures.button.y * scale;
  const float left = window->Pos.x + ImGui::GetWindowContentRegionMin().x;
  const float right = window->Pos.x + ImGui::GetWindowContentRegionMax().x;
  const float gap = measures.gap * scale;

  ImGui::SetCursorScreenPos(ImVec2(right - measures.button.x * scale, bottom));
  const ButtonResponse start_button = primary_button(tr(start_key), measures.button, true, looks.start);
  start = start_button.rect;
  take_navigation_focus_if_free(navigation_active);

  ImGui::SetCursorScreenPos(ImVec2(left, bottom));
  const ButtonResponse back_button = primary_button(tr("back"), measures.button, true, looks.back);
  back = back_button.rect;

  std::uint8_t preset = 0;
  const orsane_core::QualityBlock defaults = default_graphics(platform, preset);
  // Cleared before the button is considered, so a frame without the reset button leaves no
  // rectangle from an earlier frame behind.
  reset.reset();
  // Only the quality block decides whether the button shows; the preset number is not compared.
  if (values.quality != defaults) {
    ImGui::SetCursorScreenPos(ImVec2(left + measures.button.x * scale + gap, bottom));
    const ButtonResponse reset_button = primary_button(tr("reset_settings"), measures.button, true, looks.reset);
    reset = reset_button.rect;
    if (reset_button.clicked) {
      // The preset and its qualities are restored together so that the preset row names the block
      // in use. Values outside the quality block, such as the window mode or the upscaler, are
      // kept. The callers draw the rows before the footer, so the rows show the restored values
      // from the next frame on.
      values.preset = preset;
      values.quality = defaults;
    }
  }
  return {start_button.clicked, back_button.clicked};
}

}  // namespace

std::span<const Resolution> standard_resolutions() { return kStandardResolutions; }

// Returns a sorted list without duplicates that always contains base and extra, even when they lie
// beyond the limit, since only the standard entries are tested against it. With base 1920x1080,
// limit 3840x2160 and extra 1717x900 the result has fifteen entries: the fourteen standard ones,
// base among them, and 1717x900 right after 1680x1050.
std::vector<Resolution> offered_resolutions(Resolution base, Resolution limit, Resolution extra) {
  std::vector<Resolution> list{base};
  for (const Resolution& r : kStandardResolutions) {
    // Keeps a resolution equal to the limit and drops what sorts after it. With a limit of
    // 1920x1080, that size stays but 1920x1200 goes.
    if (!before(limit, r)) list.push_back(r);
  }
  sort_unique(list);
  list.push_back(extra);
  sort_unique(list);
  return list;
}

// Runs after the new value has been stored in values and handles only what follows from it:
// requests to the window or other fields that depend on it. Settings without a case have no such
// consequences.
void apply_setting_change(SettingKind setting, orsane_core::SettingDefaults& values, SettingEffects& effects) {
  switch (setting) {
    case S::WindowMode:
      effects.window_requests.push_back(
          orsane_app::window_request::SetFullscreen{values.window_mode == WindowMode::Fullscreen});
      // Leaving fullscreen also has to give the window its size, so the resolution step follows.
      // Switching to windowed therefore queues SetFullscreen with false and then SetSize, in that
      // order, while switching to fullscreen queues only the first request.
      [[fallthrough]];
    case S::RenderResolution:
      if (values.window_mode == WindowMode::Windowed) {
        const Resolution r = values.render_resolution;
        const bool large = r.width >= kSmallestWindow.width && r.height >= kSmallestWindow.height;
        // Both sides must reach the minimum, otherwise the whole size is replaced. 854x480 asks
        // for a 1280x720 window and so does 1600x700, while 1280x800 is kept. Only the window
        // request is raised; the render resolution stays as chosen.
        const Resolution size = large ? r : kSmallestWindow;
        effects.window_requests.push_back(orsane_app::window_request::SetSize{size.width, size.height});
      }
      break;
    case S::Preset:
      // A preset for which quality_preset returns no block leaves the current qualities untouched.
      if (auto block = orsane_core::quality_preset(values.preset)) values.quality = *block;
      break;
    // The old quality number belongs to the old family's scale and could mean something else in
    // the new one: 0 is the best of FSR1 but the lowest of XeSS. It is therefore replaced whenever
    // the upscaler changes.
    case S::Upscaler: values.upscaler_quality = orsane_core::default_quality(values.upscaler); break;
    default: break;
  }
}

// Draws the one row that belongs to the setting and lets its stepper write straight into the
// selection. If the value changed, apply_setting_change runs before returning, so the caller sees
// the dependent fields already updated. The window requests are only collected in effects, and the
// caller has to post them.
bool edit_setting(SettingKind setting, BenchmarkSettingsSelection& selection, BenchmarkKind kind,
                  const orsane_core::UpscalerSupport& upscalers, bool navigation_active, SettingEffects& effects,
                  StepperLayout* layout) {
  orsane_core::SettingDefaults& v = selection.values;
  // The untranslated key is the row's id, so it does not change with the language as the title
  // does.
  const std::string id(orsane_core::setting_key(setting));
  const std::string title = tr(orsane_core::setting_key(setting));
  const auto quality = [&](GraphicsQuality& field) {
    static constexpr std::array<GraphicsQuality, 3> kLevels{GraphicsQuality::Medium, GraphicsQuality::High,
                                                            GraphicsQuality::Ultra};
    return option_stepper<GraphicsQuality>(id, title, field, kLevels, quality_text, navigation_active, {}, layout);
  };
  bool changed = false;
  switch (setting) {
    case S::WindowMode: {
      static constexpr std::array<WindowMode, 2> kModes{WindowMode::Windowed, WindowMode::Fullscreen};
      changed = option_stepper<WindowMode>(
          id, title, v.window_mode, kModes,
          [](const WindowMode& m) {
            return tr(m == WindowMode::Windowed ? "window_mode.windowed" : "window_mode.fullscreen");
          },
          navigation_active, {}, layout);
      break;
    }
    case S::RenderResolution:
      // The list belongs to the selection because it depends on the window and the current run.
      // The code that fills it puts the selected resolution in as its base, so the current value
      // is among the options.
      changed = option_stepper<Resolution>(id, title, v.render_resolution, selection.available_resolutions,
                                           resolution_text, navigation_active, {}, layout);
      break;
    case S::ResolutionScale:
      changed = option_stepper<float>(
          id, title, v.render_resolution_scale, kScales, [](const float& s) { return fmt::format("{:.1f}x", s); },
          navigation_active, {}, layout);
      break;
    case S::BenchmarkSpeed: {
      static constexpr std::array<BenchmarkSpeed, 3> kSpeeds{BenchmarkSpeed::One, BenchmarkSpeed::Two,
                                                             BenchmarkSpeed::Four};
      changed = option_stepper<BenchmarkSpeed>(
          id, title, v.benchmark_speed, kSpeeds,
          [](const BenchmarkSpeed& s) {
            return std::string(s == BenchmarkSpeed::One ? "1x" : s == BenchmarkSpeed::Two ? "2x" : "4x");
          },
          navigation_active, {}, layout);
      break;
    }
    case S::Looping: {
      // This row reports only the rectangle of its control, so the other fields of the layout are
      // left as the caller passed them.
      Rect control;
      changed = looping_row(v.looping, navigation_active, &control);
      if (layout != nullptr) layout->control = control;
      break;
    }
    case S::Preset: {
      static constexpr std::array<std::uint8_t, 4> kPresets{0, 1, 2, orsane_core::kCustomPreset};
      changed = option_stepper<std::uint8_t>(id, title, v.preset, kPresets, preset_text, navigation_active, {}, layout);
      break;
    }
    case S::ShadowQuality: changed = quality(v.quality.shadow); break;
    case S::ReflectionQuality: changed = quality(v.quality.reflection); break;
    case S::GiQuality: changed = quality(v.quality.gi); break;
    case S::IcQuality: changed = quality(v.quality.ic); break;
    case S::NrcQuality: changed = quality(v.quality.nrc); break;
    case S::SamplesPerPixel: {
      static constexpr std::array<PathTracerSpp, 6> kSamples{PathTracerSpp::One,     PathTracerSpp::Two,
                                                             PathTracerSpp::Four,    PathTracerSpp::Eight,
                                                             PathTracerSpp::Sixteen, PathTracerSpp::TwentyFour};
      // Picked by the enumerator's value, not by the position in kSamples, so the texts must
      // follow the numbering of PathTracerSpp: value 3 reads as 8 and value 5 as 24.
      static constexpr std::array<std::string_view, 6> kTexts{"1", "2", "4", "8", "16", "24"};
      changed = option_stepper<PathTracerSpp>(
          id, title, v.quality.spp, kSamples,
          [](const PathTracerSpp& s) { return std::string(kTexts[static_cast<std::size_t>(s)]); }, navigation_active,
          {}, layout);
      break;
    }
    case S::Bounces: {
      static constexpr std::array<PathTracerBounces, 3> kBounces{PathTracerBounces::Two, PathTracerBounces::Three,
                                                                 PathTracerBounces::Eight};
      static constexpr std::array<std::string_view, 3> kTexts{"2", "3", "8"};
      changed = option_stepper<PathTracerBounces>(
          id, title, v.quality.bounces, kBounces,
          [](const PathTracerBounces& b) { return std::string(kTexts[static_cast<std::size_t>(b)]); },
          navigation_active, {}, layout);
      break;
    }
    case S::OpacityMicromap:
    case S::ShaderExecutionReordering: {
      // Both switches share one row type; the reference decides which of the two fields the
      // stepper edits.
      SettingSwitch& field = setting == S::OpacityMicromap ? v.opacity_micromaps : v.shader_execution_reordering;
      // An unavailable switch cannot be turned on here.
      static constexpr std::array<SettingSwitch, 2> kSwitch{SettingSwitch::Off, SettingSwitch::On};
      static constexpr std::array<SettingSwitch, 1> kUnavailable{SettingSwitch::Unavailable};
      // The two arrays differ in length and so in type. Converting one of them to a span
      // explicitly gives the conditional a common type.
      const std::span<const SettingSwitch> allowed =
          field == SettingSwitch::Unavailable ? std::span<const SettingSwitch>(kUnavailable) : kSwitch;
      changed = option_stepper<SettingSwitch>(id, title, field, allowed, toggle_text, navigation_active, {}, layout);
      break;
    }
    case S::Upscaler: {
      const auto allowed = orsane_core::BenchmarkDefinition::for_kind(kind).allowed_upscalers();
      // Which upscalers the row lists comes from the definition of the benchmark kind, while the
      // predicate looks up device support for each. The support table is indexed through
      // engine_index, not by the enumerator's own value.
      changed = option_stepper<UpscalerKind>(
          id, title, v.upscaler, allowed, upscaler_text, navigation_active,
          [&](const UpscalerKind& u) { return upscalers[orsane_core::engine_index(u)]; }, layout);
      break;
    }
    case S::UpscalerQuality: {
      // The options are quality numbers in display order, and they depend on the upscaler chosen
      // at this moment. For NSS they are 2, 1, 0, which read as quality, balanced and performance.
      const std::vector<std::uint8_t> shown = quality_scale(v.upscaler).shown;
      const UpscalerKind upscaler = v.upscaler;
      changed = option_stepper<std::uint8_t>(
          id, title, v.upscaler_quality, shown,
          [upscaler](const std::uint8_t& q) { return upscaler_quality_text(upscaler, q); }, navigation_active, {},
          layout);
      break;
    }
    case S::TargetResolution: {
      static constexpr std::array<UpscalingTargetResolution, 3> kTargets{
          UpscalingTargetResolution::R720p, UpscalingTargetResolution::R1080p, UpscalingTargetResolution::R1440p};
      // Holds five texts although the row offers three targets, because the text is picked by the
      // enumerator's value and not by the position in kTargets.
      static constexpr std::array<std::string_view, 5> kTexts{"1280x720", "1600x900", "1920x1080", "2560x1440",
                                                              "1170x540"};
      changed = option_stepper<UpscalingTargetResolution>(
          id, title, v.target_resolution, kTargets,
          [](const UpscalingTargetResolution& t) { return std::string(kTexts[static_cast<std::size_t>(t)]); },
          navigation_active, {}, layout);
      break;
    }
  }
  if (changed) apply_setting_change(setting, v, effects);
  return changed;
}

// A setting not named here counts as having an editor, so a new one that photo mode should not
// show must be added to the list.
bool photo_mode_has_editor(SettingKind setting) {
  switch (setting) {
    case S::BenchmarkSpeed:
    case S::Looping:
    case S::Upscaler:
    case S::UpscalerQuality:
    case S::TargetResolution: return false;
    default: return true;
  }
}

// Returns false without drawing anything or touching the layout when photo mode has no editor for
// the setting. Otherwise the result and the effects are those of edit_setting.
bool edit_photo_mode_setting(SettingKind setting, BenchmarkSettingsSelection& selection, bool navigation_active,
                             SettingEffects& effects, StepperLayout* layout) {
  if (!photo_mode_has_editor(setting)) return false;
  // The kind and the upscalers matter only to the upscaler rows, which photo mode has not.
  return edit_setting(setting, selection, BenchmarkKind::RayTracingInline, orsane_core::UpscalerSupport{},
                      navigation_active, effects, layout);
}

// The benchmark kind matters only for opacity micromaps; shader execution reordering depends on
// the device alone.
bool setting_row_enabled(SettingKind setting, BenchmarkKind kind, const orsane_core::DeviceCapabilities& capabilities) {
  switch (setting) {
    case S::OpacityMicromap: return orsane_core::device_has_opacity_micromaps(kind, capabilities);
    case S::ShaderExecutionReordering: return capabilities.supports_shader_execution_reordering;
    default: return true;
  }
}

// Draws the photo mode rows and records their layout when rows is given. New layouts are appended,
// so the caller empties the vector before each frame.
void photo_mode_setting_rows(bool enabled, std::span<const SettingKind> settings, BenchmarkSettingsSelection& selection,
                             BenchmarkKind kind, const orsane_core::DeviceCapabilities& capabilities,
                             bool navigation_active, SettingEffects& effects, std::vector<SettingRowLayout>* rows) {
  const float scale = points();
  // Disabled blocks nest in ImGui, and an inner block cannot enable what an outer one has
  // disabled. The per-row state below also includes this flag, so the recorded layout agrees with
  // what is drawn.
  ImGui::BeginDisabled(!enabled);
  bool custom_preset = false;
  bool first = true;
  for (const SettingKind setting : settings) {
    // A setting without an editor has no row, so no separator either.
    if (!photo_mode_has_editor(setting)) continue;
    if (!first) row_separator(scale);
    first = false;
    SettingRowLayout row{setting, enabled && setting_row_enabled(setting, kind, capabilities), {}};
    ImGui::BeginDisabled(!row.editable);
    // The edit must stay on the left of the condition because it is also what draws the row. With
    // the operands swapped, rows outside the graphics range would never appear.
    if (edit_photo_mode_setting(setting, selection, navigation_active, effects, &row.stepper) &&
        graphics_quality_setting(setting))
      custom_preset = true;
    ImGui::EndDisabled();
    if (rows != nullptr) rows->push_back(std::move(row));
  }
  ImGui::EndDisabled();
  // Once a single quality was edited by hand, the block need not match a named preset any more, so
  // the preset is marked as custom after the rows are done.
  if (custom_preset) selection.values.preset = orsane_core::kCustomPreset;
}

// Returns the qualities and writes the matching preset number through the reference, so a caller
// that restores the defaults can set both together.
orsane_core::QualityBlock default_graphics(orsane_core::PlatformKind platform, std::uint8_t& preset) {
  const orsane_core::SettingDefaults defaults =
      orsane_core::SettingDefaults::for_device(orsane_core::setting_defaults::device_class(platform), platform);
  preset = defaults.preset;
  return defaults.quality;
}

// Copies into the request only what the definition lets the user adjust on this platform. Other
// fields keep the initial state of RequestedSettings, which leaves them for resolve_settings to
// decide.
orsane_core::RequestedSettings requested_settings(BenchmarkKind kind, RunKind type,
                                                  const BenchmarkSettingsSelection& selection,
                                                  orsane_core::PlatformKind platform) {
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  const orsane_core::SettingDefaults& v = selection.values;
  orsane_core::RequestedSettings r;
  r.kind = kind;
  r.run_type = type;
  for (const SettingKind setting : definition.adjustable) {
    // What the platform hides or locks is the definition's to choose: asked
    // for, the resolution would refuse the whole run.
    if (!orsane_core::setting_available(static_cast<std::uint8_t>(setting)) ||
        !definition.is_adjustable(setting, platform))
      continue;
    switch (setting) {
      case S::WindowMode: r.window_mode = v.window_mode; break;
      case S::RenderResolution: r.render_resolution = v.render_resolution; break;
      case S::ResolutionScale: r.render_resolution_scale = v.render_resolution_scale; break;
      case S::BenchmarkSpeed: r.benchmark_speed = v.benchmark_speed; break;
      case S::Looping: r.looping = v.looping; break;
      case S::Preset: r.preset = v.preset; break;
      case S::ShadowQuality: r.shadow_quality = v.quality.shadow; break;
      case S::ReflectionQuality: r.reflection_quality = v.quality.reflection; break;
      case S::GiQuality: r.gi_quality = v.quality.gi; break;
      case S::IcQuality: r.ic_quality = v.quality.ic; break;
      case S::SamplesPerPixel: r.path_tracer_spp = v.quality.spp; break;
      case S::Bounces: r.path_tracer_bounces = v.quality.bounces; break;
      case S::NrcQuality: r.nrc_quality = v.quality.nrc; break;
      case S::OpacityMicromap: r.opacity_micromaps = v.opacity_micromaps; break;
      case S::ShaderExecutionReordering: r.shader_execution_reordering = v.shader_execution_reordering; break;
      // The request carries the upscaler and its quality as one pair, so either setting fills in
      // both halves. When both are adjustable, the second assignment writes the same pair again.
      case S::Upscaler:
      case S::UpscalerQuality: r.upscaler = std::pair{v.upscaler, v.upscaler_quality}; break;
      case S::TargetResolution: r.target_resolution = v.target_resolution; break;
    }
  }
  return r;
}

bool BenchmarkSettingsGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == app::ScreenKind::BenchmarkSettingsScreen;
}

void BenchmarkSettingsGroup::update(ScreenFrame& app) {
  // The three maps are filled together, so an empty custom_ stands for all of them. Later frames
  // skip this and keep what the user chose.
  if (custom_.empty()) fill(app);
}

// Both run types of a kind start from the same selection and are edited separately afterwards. The
// official map takes its copy before the custom map moves from the local value; the other way
// round it would copy a moved-from object.
void BenchmarkSettingsGroup::fill(const ScreenFrame& app) {
  for (const BenchmarkKind kind : orsane_commandline::kAllBenchmarkKinds) {
    BenchmarkSettingsSelection selection = initial_selection(kind, app);
    settings_type_[kind] = RunKind::Official;
    official_[kind] = selection;
    custom_[kind] = std::move(selection);
  }
}

// Returns the selection of whichever run type is active for the kind, so a reference obtained
// before a switch of type still points at the previous one. Panics if fill has not yet run.
BenchmarkSettingsSelection& BenchmarkSettingsGroup::selection(BenchmarkKind kind) {
  auto& selections = settings_type(kind) == RunKind::Official ? official_ : custom_;
  const auto found = selections.find(kind);
  if (found == selections.end()) tavik_panic("variant should be initialized");
  return found->second;
}

RunKind BenchmarkSettingsGroup::settings_type(BenchmarkKind kind) const {
  const auto found = settings_type_.find(kind);
  if (found == settings_type_.end()) tavik_panic("variant should be initialized");
  return found->second;
}

// The lookup is made only for its panic on an unknown kind. Without it the assignment below would
// quietly create an entry that has no selections to go with it.
void BenchmarkSettingsGroup::set_settings_type(BenchmarkKind kind, RunKind type) {
  (void)settings_type(kind);
  settings_type_[kind] = type;
}

// Only the custom selections follow the current window; the official ones keep the resolution of
// their definition. Since base is always part of the offered list, the value set here is one the
// stepper can show.
void BenchmarkSettingsGroup::refresh_resolutions(Resolution base, Resolution limit, Resolution extra) {
  for (auto& [kind, selection] : custom_) {
    selection.available_resolutions = offered_resolutions(base, limit, extra);
    selection.values.render_resolution = base;
  }
}

// Brings the custom selections of all kinds back to the window mode, scale and resolution of the
// current run, while their qualities and other choices survive. It fills the maps itself if
// needed, so it does not rely on update having run first.
void BenchmarkSettingsGroup::on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  for (const ImGuiID id : scroll_area_ids_) reset_scroll(id);
  if (custom_.empty()) fill(app);
  const orsane_core::SettingDefaults current = current_run(app);
  for (auto& [kind, selection] : custom_) take_window(current, selection);
  refresh_resolutions(current.render_resolution, kResolutionLimit, window_size(app, current.render_resolution));
  // Stays set until ui has drawn the screen once, so the focus is requested one time per showing.
  take_focus_ = true;
}

// The panel comes before the footer because it may switch the run type or edit values. The footer
// then labels the start button and starts the run from the state of this same frame.
void BenchmarkSettingsGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  const BenchmarkKind kind = screen_kind(app);
  screen_card("benchmark_settings", Rect{app.area_min, app.area_max}, take_focus_, [&] {
    ImGui::TextUnformatted(button_text("benchmark_settings").c_str());
    ImGui::Spacing();
    settings_panel(app, kind);
    start_bar(app, kind);
  });
  take_focus_ = false;
}

void BenchmarkSettingsGroup::settings_panel(ScreenFrame& app, BenchmarkKind kind) {
  const float scale = points();
  const bool handheld = handheld_mode();
  // The official and the custom settings, one at a time.
  const std::array<std::string, 2> labels{tr("benchmark_settings_type.official"), tr("benchmark_settings_type.custom")};
  std::size_t type = settings_type(kind) == RunKind::Official ? 0 : 1;
  // The selector takes unscaled sizes, so the available width is divided by the scale.
  const float width = ImGui::GetContentRegionAvail().x / scale;
  // An empty optional keeps the tab movement from the selector while navigation is not active,
  // which differs from passing a movement of 0.
  const std::optional<std::int64_t> triggers =
      app.navigation_active ? std::optional<std::int64_t>(app.tab_delta) : std::nullopt;
  if (segmented_selector("settings_type", labels, type, ImVec2(width, handheld ? 25.0F : 45.0F), triggers,
                         &type_segments_))
    set_settings_type(kind, type == 0 ? RunKind::Official : RunKind::Custom);
  ImGui::Dummy(ImVec2(0.0F, 12.0F * scale));

  // Read again after the selector, so that a switch of type shows its own rows in this frame. The
  // selection below is fetched after it for the same reason.
  const RunKind active = settings_type(kind);
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  BenchmarkSettingsSelection& chosen = selection(kind);
  const StartMenuMeasures measures = start_menu_measures();
  // Height kept free below the scrolling list for the footer: one button and a gap of 12, both
  // scaled.
  const float bar = (measures.button.y + 12.0F) * scale;
  // Separate ids make two child windows, so the official and the custom list each keep their own
  // scroll position.
  const std::string scroll_id = active == RunKind::Official ? "scroll_area_official" : "scroll_area_custom";
  rows_.clear();
  bool custom_preset = false;
  SettingEffects effects;
  // ImGui reads a child height of zero or less as relative to the remaining space, which would let
  // the list cover the footer on a very small window. The minimum of 1 prevents that.
  if (ImGui::BeginChild(scroll_id.c_str(), ImVec2(0.0F, std::max(1.0F, ImGui::GetContentRegionAvail().y - bar)), false,
                        ImGuiWindowFlags_NavFlattened)) {
    // Inside the child this is the child's own id, which on_show needs to reset its scrolling. The
    // id comes up again each frame, so it is stored only if it is not yet known.
    const ImGuiID window = ImGui::GetCurrentWindow()->ID;
    if (!contains(scroll_area_ids_, window)) scroll_area_ids_.push_back(window);
    const std::vector<SettingKind> settings = listed_settings(definition, app.device.platform);
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const SettingKind setting = settings[i];
      if (i > 0) row_separator(scale);
      // In an official run only the settings that the definition marks can be edited; a custom run
      // opens all of them. In both cases the device must also support the setting.
      SettingRowLayout row{setting,
                           (active == RunKind::Custom || contains(definition.marked, setting)) &&
                               setting_row_enabled(setting, kind, app.device.capabilities),
                           {}};
      ImGui::BeginDisabled(!row.editable);
      StylePush grey;
      // Read-only rows show grey controls.
      if (!row.editable) grey.color(ImGuiCol_Button, palette::kGrey).color(ImGuiCol_FrameBg, palette::kGrey);
      const bool changed =
          edit_setting(setting, chosen, kind, app.device.upscalers, app.navigation_active, effects, &row.stepper);
      if (changed && graphics_quality_setting(setting)) custom_preset = true;
      ImGui::EndDisabled();
      rows_.push_back(std::move(row));
    }
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
  // condition.
  ImGui::EndChild();
  if (custom_preset) chosen.values.preset = orsane_core::kCustomPreset;
  // Posted in the order they were collected, which keeps a fullscreen change ahead of the size
  // that belongs to it.
  for (const auto& request : effects.window_requests) app.flow->post(window_event(request));
}

void BenchmarkSettingsGroup::start_bar(ScreenFrame& app, BenchmarkKind kind) {
  const bool official = settings_type(kind) == RunKind::Official;
  // The footer receives the active selection by reference, so its reset button changes the
  // official or the custom values, whichever are shown, and not the other set.
  const FooterClicks clicks =
      settings_footer(official ? "start_official" : "start_custom", selection(kind).values, app.device.platform,
                      app.navigation_active, FooterLooks{}, start_, back_, reset_);
  // The controller's back button and Escape leave from anywhere on the screen.
  if (clicks.back || app.back_requested) app.flow->post(app::AppEvent::of(app::AppEventKind::ShowBenchmarkOptions, 0));
  if (clicks.start) start(app, kind);
}

// A refused request leaves the previously selected settings in place and leads back to the start
// screen with the reason. Nothing is selected and no benchmark is started in that case.
void BenchmarkSettingsGroup::start(ScreenFrame& app, BenchmarkKind kind) {
  const RunKind type = settings_type(kind);
  const auto request = requested_settings(kind, type, selection(kind), app.device.platform);
  auto settings = orsane_core::resolve_settings(request, app.device);
  if (!settings) {
    const std::string message = settings.error().to_string();
    TAVIK_ERROR(kBenchmarkSettingsLogTarget, "Failed benchmark setting validation -> {}", message);
    // Told on the start screen the user lands on, not only in the log.
    app.flow->start_refusal = message;
    app.flow->post(app::AppEvent::of(app::AppEventKind::ShowStartScreen));
    return;
  }
  // The settings are handed over before the start event is posted, so they are in place when the
  // event is handled. The callback may be unset and is tested first.
  if (app.select_settings) app.select_settings(*settings);
  // A refusal from an earlier attempt would otherwise remain after a start that passed validation.
  app.flow->start_refusal.reset();
  app.flow->post(app::AppEvent::of(app::AppEventKind::StartBenchmark));
}

bool PhotoModeSettingsGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == app::ScreenKind::PhotoModeSettingsScreen;
}

// One selection serves whatever kind the screen carries. It is built from the kind of the first
// showing, and later showings renew only the window mode, the scale, the resolution and the
// offered list.
void PhotoModeSettingsGroup::on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  for (const ImGuiID id : scroll_area_ids_) reset_scroll(id);
  // The qualities and the preset stay as the user last chose them here.
  if (!selection_) selection_ = initial_selection(screen_kind(app), app);
  const orsane_core::SettingDefaults current = current_run(app);
  take_window(current, *selection_);
  const Resolution base = current.render_resolution;
  // The current resolution is the base of the list, so the value set on the next line is sure to
  // be among the options.
  selection_->available_resolutions = offered_resolutions(base, kResolutionLimit, window_size(app, base));
  selection_->values.render_resolution = base;
  take_focus_ = true;
}

void PhotoModeSettingsGroup::ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) {
  (void)context;
  // The selection is created in on_show, so that has to run before the first draw.
  if (!selection_) tavik_panic("variant should be initialized");
  const BenchmarkKind kind = screen_kind(app);
  screen_card("photomode_settings", Rect{app.area_min, app.area_max}, take_focus_, [&] {
    const float scale = points();
    header_ = logo_header(tr("photomode_settings"));
    ImGui::Dummy(ImVec2(0.0F, (handheld_mode() ? 5.0F : 20.0F) * scale));
    const float bar = (start_menu_measures().button.y + 12.0F) * scale;
    rows_.clear();
    SettingEffects effects;
    if (ImGui::BeginChild("scroll_area", ImVec2(0.0F, std::max(1.0F, ImGui::GetContentRegionAvail().y - bar)), false,
                          ImGuiWindowFlags_NavFlattened)) {
      const ImGuiID window = ImGui::GetCurrentWindow()->ID;
      if (!contains(scroll_area_ids_, window)) scroll_area_ids_.push_back(window);
      const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
      const std::vector<SettingKind> settings = listed_settings(definition, app.device.platform);
      // Why the last start was refused, above the rows it is about.
      if (refusal_) sized_label(*refusal_, 14.0F * scale, palette::kRed);
      // The recorded rows were emptied earlier in this frame, so they describe only what is drawn
      // now. Passing true leaves the device's capabilities as the only reason for a disabled row.
      photo_mode_setting_rows(true, settings, *selection_, kind, app.device.capabilities, app.navigation_active,
                              effects, &rows_);
    }
    ImGui::EndChild();
    for (const auto& request : effects.window_requests) app.flow->post(window_event(request));
    // Photo mode starts from an accent; Back and Reset show selected.
    const FooterLooks looks{accent_look(), toggle_look(true), tab_look(true)};
    // Drawn after the rows, so a start in this frame already uses the values edited in it.
    const FooterClicks clicks = settings_footer("start_custom", selection_->values, app.device.platform,
                                                app.navigation_active, looks, start_, back_, reset_);
    // The controller's back button and Escape leave from anywhere on the screen.
    if (clicks.back || app.back_requested)
      app.flow->post(app::AppEvent::of(app::AppEventKind::ShowBenchmarkOptions, 1));
    if (clicks.start) start(app, kind);
  });
  take_focus_ = false;
}

// Unlike the benchmark screen, a refusal does not leave this screen: the message is kept in
// refusal_ and shown above the rows until a later start passes. The request is always a custom
// run, as photo mode has no official settings.
void PhotoModeSettingsGroup::start(ScreenFrame& app, BenchmarkKind kind) {
  const auto request = requested_settings(kind, RunKind::Custom, *selection_, app.device.platform);
  auto settings = orsane_core::resolve_settings(request, app.device);
  if (!settings) {
    // Photo mode would start with the settings of some earlier run: the
    // screen stays and says why instead.
    refusal_ = settings.error().to_string();
    TAVIK_ERROR("orsane::ui::photomode_settings_group", "Photomode flush validation failed (should not happen): {}",
                *refusal_);
    return;
  }
  refusal_.reset();
  // As with a benchmark, the settings are selected before the event that starts photo mode is
  // posted.
  if (app.select_settings) app.select_settings(*settings);
  app.flow->post(app::AppEvent::of(app::AppEventKind::StartPhotoMode));
}

}  // namespace orsane_ui
