#pragma once
// The application's crash-report tags: which build, which GPU and driver,
// which run settings and which application state, kept in the crash
// reporter's scope so every report carries them. On Linux there is no
// translation layer, so "wine.version" and "proton.version" are never set.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <orsane_core/run_settings.hpp>
#include <tavik_build_info/build_info.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/driver_info.hpp>
#include <tavik_telemetry/scope_tags.hpp>

namespace orsane_frame {

// "gpu." tags of the device and "commit" (the hash's first 7 characters).
// Optional values are set only when present; an absent one keeps an earlier value.
void set_gpu_tags(std::string_view backend_name, const tavik_render_backend_api::DriverInfo& info,
                  const tavik_build_info::BuildInfo& build);

// The same for the render device: its back end's name and its driver information.
// Start-up calls it once the device exists.
void set_gpu_tags(const tavik_render_backend_api::Device& device, const tavik_build_info::BuildInfo& build);

// The tag key of a run setting by its number (0 to 17); none for 4 (looping) and 5 (presets).
std::optional<std::string_view> setting_tag_key(std::uint8_t setting);

struct RunTagTexts {
  std::string renderer;
  std::string mode;
  std::string kind;
};

// "settings.renderer", "settings.mode", "settings.kind", then every
// per-setting key removed and set again for the settings the definition
// lists (in its order) that have a value text.
void set_settings_tags(const RunTagTexts& run, std::span<const std::uint8_t> listed_settings,
                       const std::function<std::optional<std::string>(std::uint8_t)>& value_text);

// The run's tags: renderer, mode and the effective benchmark kind, and the
// value text of every setting the kind's definition lists. Called when a
// run's information is collected.
void set_settings_tags(const orsane_core::RunSettings& settings);

// A value whose display text is mirrored into a tag on creation, assignment and refresh.
template <class T>
class TrackedState {
 public:
  using Text = std::function<std::string(const T&)>;
  TrackedState(std::string key, T value, Text text) : key_(std::move(key)), value_(std::move(value)), text_(text) {
    refresh();
  }
  TrackedState& operator=(T value) {
    value_ = std::move(value);
    refresh();
    return *this;
  }
  void refresh() const { tavik_telemetry::set_tag(key_, text_(value_)); }
  const T& get() const { return value_; }

 private:
  std::string key_;
  T value_;
  Text text_;
};

}  // namespace orsane_frame
