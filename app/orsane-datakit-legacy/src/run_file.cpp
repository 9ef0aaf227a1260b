/*
 * Turns the bytes of a run archive into the bytes of a data kit. `read_orsane_file` loads the file
 * under a size limit and hands it to `read_run_bytes`, which lets `decode_legacy_run` tell the two
 * layouts apart. An archive with frame times is decoded, converted and written out as a new kit,
 * while other archives come back with their bytes unchanged and `converted` false. Failures travel
 * up as a `RunFileError`, whose chain runs from the outermost context to the innermost cause.
 */
#include "orsane_datakit_legacy/run_file.hpp"

#include <utility>

#include <fmt/format.h>
#include <tavik_profiler/profiler.hpp>
#include <tavik_zip/reader.hpp>
#include <tavik_zip/zstd_frame.hpp>

#include "orsane_datakit_legacy/convert.hpp"
#include "tavik_foundation/file_read.hpp"

namespace orsane_datakit_legacy {
namespace {

using orsane_highscore_api::ClientHighscoreData;
using orsane_highscore_api::HighscoreFrametimes;

// Ties an open profiler scope to a C++ block, so the early error returns of a function close it
// too. Copying is deleted because two copies would close the same handle twice.
class ProfileScope {
 public:
  explicit ProfileScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~ProfileScope() { tavik_profiler::close_scope(handle_); }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

RunFileError zip_error(const tavik_zip::ZipError& error) { return RunFileError(error.message); }

std::expected<std::vector<std::uint8_t>, RunFileError> read_entry(const tavik_zip::ZipReader& zip,
                                                                  std::string_view name) {
  const tavik_zip::EntryInfo* entry = zip.find(name);
  if (entry == nullptr)
    return std::unexpected(RunFileError(fmt::format("specified file not found in archive: {}", name)));
  auto bytes = zip.read(*entry);
  if (!bytes) return std::unexpected(zip_error(bytes.error()));
  return std::move(*bytes);
}

// The size limit is handed to the decompressor, so a small frame cannot ask for an arbitrarily
// large buffer. `context` names the failing step in front of the library's message.
std::expected<tavik_foundation::UninitializedBytes, RunFileError> decompress(std::span<const std::uint8_t> frame,
                                                                             std::string_view context) {
  auto plain = tavik_zip::decompress_zstd(frame, kMaxDecompressedEntryBytes);
  if (!plain) return std::unexpected(zip_error(plain.error()).context(std::string(context)));
  return std::move(*plain);
}

}  // namespace

RunFileError RunFileError::context(std::string context) && {
  // Inserting at the front makes the context added last the outermost: adding "a" and then "b" to
  // "cause" reads "b: a: cause" in `full_text`.
  chain_.insert(chain_.begin(), std::move(context));
  return std::move(*this);
}

std::string RunFileError::full_text() const { return fmt::format("{}", fmt::join(chain_, ": ")); }

std::expected<std::optional<LegacyRun>, RunFileError> decode_legacy_run(std::span<const std::uint8_t> file) {
  auto zip = tavik_zip::ZipReader::open(file);
  if (!zip) return std::unexpected(zip_error(zip.error()));
  // This entry alone decides the layout. An archive without it is no error but an empty optional,
  // which tells `read_run_bytes` to keep the input.
  if (zip->find(kFrametimesEntry) == nullptr) return std::optional<LegacyRun>{};

  auto metadata_frame = read_entry(*zip, kClientMetadataEntry);
  if (!metadata_frame) return std::unexpected(std::move(metadata_frame.error()));
  auto metadata = decompress(*metadata_frame, kClientDataDecompress);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  // A view into the `metadata` buffer, which has to stay alive until parsing is done.
  const std::string_view json(reinterpret_cast<const char*>(metadata->data()), metadata->size());
  auto record = ClientHighscoreData::from_json(json);
  if (!record) {
    return std::unexpected(RunFileError(record.error().to_string()).context(std::string(kClientDataDeserialize)));
  }

  auto frametimes_frame = read_entry(*zip, kFrametimesEntry);
  if (!frametimes_frame) return std::unexpected(std::move(frametimes_frame.error()));
  auto frametimes_bytes = decompress(*frametimes_frame, kFrametimesDecompress);
  if (!frametimes_bytes) return std::unexpected(std::move(frametimes_bytes.error()));
  auto frametimes = HighscoreFrametimes::from_bytes(*frametimes_bytes);
  if (!frametimes) {
    // Gives the order step, message, cause, since each `context` call goes in front of the one
    // before.
    return std::unexpected(RunFileError(frametimes.error().cause)
                               .context(frametimes.error().message)
                               .context(std::string(kFrametimesDeserialize)));
  }
  return std::optional<LegacyRun>(LegacyRun{std::move(*record), std::move(*frametimes)});
}

std::expected<RunFile, RunFileError> read_run_bytes(std::vector<std::uint8_t> file) {
  // Decoding only borrows the bytes, so `file` may be moved into the result below once this call
  // has returned.
  auto legacy = decode_legacy_run(file);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  if (!legacy->has_value()) return RunFile{std::move(file), false};

  auto kit = convert_legacy_run((*legacy)->record, (*legacy)->frametimes);
  if (!kit) return std::unexpected(std::move(kit.error()));
  auto bytes = kit->write();
  if (!bytes) return std::unexpected(RunFileError(bytes.error().message()));
  return RunFile{std::move(*bytes), true};
}

std::expected<RunFile, RunFileError> read_orsane_file(const std::filesystem::path& path) {
  // Being a static local, the scope is registered on the first call and its id reused by later
  // ones.
  static const tavik_profiler::ScopeId scope = tavik_profiler::register_scope("read_orsane_file", __FILE__, __LINE__);
  const ProfileScope profile(scope);

  auto bytes = tavik_foundation::read_regular_file_bytes(path, kMaxRunFileBytes);
  if (!bytes)
    return std::unexpected(RunFileError(fmt::format("could not read {}: {}", path.string(), bytes.error().text)));
  return read_run_bytes(std::move(*bytes));
}

}  // namespace orsane_datakit_legacy
