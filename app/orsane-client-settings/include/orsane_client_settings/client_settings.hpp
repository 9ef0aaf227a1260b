#pragma once
// The user's own choices that outlive the program: "client-settings.json" in
// the per-user data directory, holding whether the program runs offline.
// Loaded once at start-up, saved whenever the user changes the choice. Saving
// replaces the file atomically (a temporary file renamed over it), so a crash
// never leaves half a file. A file that exists but cannot be read keeps the
// program offline: the user may have chosen offline, and going online against
// that choice is the worse mistake. Not thread-safe; used on the render thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orsane_client_settings {

inline constexpr std::string_view kFileName = "client-settings.json";
inline constexpr std::string_view kLogTarget = "orsane";
// The record is a few dozen bytes; a larger file is damaged.
inline constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

struct ClientSettings {
  bool offline = false;

  // "client-settings.json" in the per-user data directory.
  static std::filesystem::path path();

  // Never fails: a missing file gives the defaults, a damaged one offline mode (with a warning).
  static ClientSettings load();
  static ClientSettings load_from(const std::filesystem::path& file);
  // Never reports a failure to the caller; a failure is logged and the old file stays.
  void save() const;
  void save_to(const std::filesystem::path& file) const;
  static void set_offline(ClientSettings& settings, bool offline);

  // Two-space indentation, no line break after the closing brace.
  std::string to_json() const;
  // Any JSON layout; unknown keys ignored; also a one-element array holding the boolean.
  static std::expected<ClientSettings, std::string> from_json(std::string_view text);

  friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};

}  // namespace orsane_client_settings
