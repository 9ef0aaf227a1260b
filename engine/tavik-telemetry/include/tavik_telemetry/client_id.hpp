#pragma once
// Who is running: a session id, new for every process, and an install id kept
// in the file "tavik_install_id" (exactly its 16 bytes) of the per-user data
// directory. Both are random version-4 UUIDs.
//
// Thread safety: callable from any thread; the session id is made once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik_telemetry {

inline constexpr std::string_view kInstallIdFile = "tavik_install_id";

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  static Uuid random_v4();
  // Lower-case 8-4-4-4-12 hexadecimal text.
  std::string to_string() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct ClientId {
  Uuid session_id;
  Uuid install_id;
  // {"session_id": "...", "install_id": "..."}
  nlohmann::ordered_json to_json() const;
};

// Reads the install id from `directory`; a missing file, or one that is not
// exactly 16 bytes long, is replaced by a new id (a write failure is ignored:
// the new id serves this run).
ClientId client_id_in(const std::filesystem::path& directory);
// As above, in the per-user data directory.
ClientId client_id();

}  // namespace tavik_telemetry
