#pragma once
// Reading one stored run file: a current-layout file (a data kit archive) is
// handed back byte for byte; a file of the older layout (a zip with the
// zstd-compressed entries "client_metadata" and "frametimes") is decoded and
// converted into a data kit archive in memory. Used by the local run store,
// which writes converted bytes back. Never writes to disk, never logs; any
// thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_highscore_api/frame_times.hpp>
#include <orsane_highscore_api/run_record.hpp>

namespace orsane_datakit_legacy {

// A message with the chain of its causes, outermost first.
class RunFileError {
 public:
  explicit RunFileError(std::string message) : chain_{std::move(message)} {}
  // Wraps this error under `context`.
  RunFileError context(std::string context) &&;

  const std::string& outermost() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }
  // Every message, separated by ": ".
  std::string full_text() const;

 private:
  std::vector<std::string> chain_;
};

inline constexpr std::string_view kClientMetadataEntry = "client_metadata";
inline constexpr std::string_view kFrametimesEntry = "frametimes";

inline constexpr std::string_view kClientDataDecompress = "Client data decompress";
inline constexpr std::string_view kClientDataDeserialize = "Client data deserialize";
inline constexpr std::string_view kFrametimesDecompress = "Frametimes decompress";
inline constexpr std::string_view kFrametimesDeserialize = "Frametimes deserialize";

// A decompressed entry may not grow beyond this; a run's record and frame
// times stay far below it, a zstd bomb does not.
inline constexpr std::uint64_t kMaxDecompressedEntryBytes = std::uint64_t{1} << 30;
// A run file larger than this is not read (nor one that is no regular file).
inline constexpr std::uint64_t kMaxRunFileBytes = std::uint64_t{1} << 30;

struct LegacyRun {
  orsane_highscore_api::ClientHighscoreData record;
  orsane_highscore_api::HighscoreFrametimes frametimes;
};

// The decoded content of an older-layout file; nothing for a zip without a
// "frametimes" entry (a current-layout file, or a foreign zip). A file that is
// no zip fails with the archive's error.
std::expected<std::optional<LegacyRun>, RunFileError> decode_legacy_run(std::span<const std::uint8_t> file);

struct RunFile {
  std::vector<std::uint8_t> bytes;  // the run in the current layout
  bool converted = false;           // the bytes were made from an older-layout file
};

// The run in the current layout from the file's bytes, converting an older
// layout through `convert_legacy_run`.
std::expected<RunFile, RunFileError> read_run_bytes(std::vector<std::uint8_t> file);

// `read_run_bytes` over the whole file at `path`, refusing a path that is no
// regular file or holds more than `kMaxRunFileBytes`.
std::expected<RunFile, RunFileError> read_orsane_file(const std::filesystem::path& path);

}  // namespace orsane_datakit_legacy
