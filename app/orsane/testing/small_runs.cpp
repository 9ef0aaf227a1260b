#include "orsane_program/testing/small_runs.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace orsane_program::testing {

namespace {

constexpr std::uint32_t kLargestSide = 16384;

std::optional<std::uint32_t> side(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (value == 0 || value > kLargestSide) return std::nullopt;
  return value;
}

orsane_core::RunSettings at_size(orsane_core::RunSettings settings, orsane_core::Resolution size) {
  settings.values.render_resolution = size;
  return settings;
}

}  // namespace

std::expected<orsane_core::Resolution, std::string> parse_render_resolution(std::string_view text) {
  const std::size_t cross = text.find('x');
  const auto width = cross == std::string_view::npos ? std::nullopt : side(text.substr(0, cross));
  const auto height = cross == std::string_view::npos ? std::nullopt : side(text.substr(cross + 1));
  if (!width || !height) {
    return std::unexpected(fmt::format("{} must be WIDTHxHEIGHT with each side from 1 to {}, not \"{}\"",
                                       kRenderResolutionVariable, kLargestSide, text));
  }
  return orsane_core::Resolution{*width, *height};
}

std::expected<std::optional<orsane_core::Resolution>, std::string> small_run_size_from_environment() {
  const char* text = std::getenv(kRenderResolutionVariable);
  if (text == nullptr) return std::nullopt;
  return parse_render_resolution(text);
}

void apply_small_runs(orsane_app::ScreenFrame& frame, orsane_core::Resolution size, SmallRunSelection& selection) {
  if (!frame.select_settings) return;
  const auto select = frame.select_settings;
  if (!frame.selected_settings && !selection.defaults_given) {
    // The selection RUN BENCHMARK runs before any screen made one.
    selection.defaults_given = true;
    if (auto defaults = orsane_core::resolve_settings(orsane_core::RequestedSettings{}, frame.device)) {
      select(at_size(*defaults, size));
    }
  }
  frame.select_settings = [select, size, &selection](const orsane_core::RunSettings& settings) {
    selection.chosen = settings;
    select(at_size(settings, size));
  };
  frame.selected_settings = selection.chosen;
}

std::unique_ptr<orsane_app::ProgramScreens> with_small_runs(std::unique_ptr<orsane_app::ProgramScreens> screens,
                                                            std::optional<orsane_core::Resolution> size) {
  if (!size) return screens;
  return std::make_unique<SmallRunScreens>(std::move(screens), *size);
}

}  // namespace orsane_program::testing
