#pragma once
// The table of contents of one asset build: per asset type (a section) and
// asset name, the versions of its content id, oldest first. Everything that
// asks for an asset by name goes through it. A table is built once (decoded
// from "root.toc" or pushed by the asset server) and then only read: lookups
// are safe from any thread and take no lock. `HotReloadTableOfContent` maps
// source file names to the digest of their bytes ("hot_reload.toc").

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"

namespace tavik_table_of_contents {

using tavik_content_addressable_storage::BlobHash;
using tavik_content_addressable_storage::Bytes;
using tavik_content_addressable_storage::ByteSpan;
using tavik_content_addressable_storage::ContentStoreError;
using tavik_content_addressable_storage::VersionedCid;

// The format tag of the current table, stored as its 64 ASCII bytes.
inline constexpr std::string_view kTableOfContentVersion =
    "3d21deaafd77f1e7112473fdd7aab3d26449855dfaae5ff540e77af1c00ff53c";

// The asset types looked up by name, each with its printed type name and the
// key of its section (the trailing blanks belong to the keys).
enum class AssetSection : std::uint8_t {
  Models,
  Worlds,
  ShaderDatabase,
  NeuralMaterials,
  Hdris,
  ColorCubes,
};
inline constexpr std::size_t kAssetSectionCount = 6;

struct SectionInfo {
  std::string_view type_name;
  std::string_view key;
};
inline constexpr std::array<SectionInfo, kAssetSectionCount> kSections = {{
    {"tavik_model_api::ModelAsset", "models"},
    {"tavik_world_api::WorldAsset", "worlds"},
    {"tavik_shader_database_api::ShaderDatabaseAsset", "shader_db "},
    {"tavik_neural_material_api::NeuralMaterialAsset", "neural_materials"},
    {"tavik_hdri_asset::HdriAsset", "hdris"},
    {"tavik_color_grading_api::ColorCubeAsset", "color_cube "},
}};

using Section = std::map<std::string, VersionedCid, std::less<>>;
using Contents = std::map<std::string, Section, std::less<>>;

class TableOfContent {
 public:
  // The current format tag and no sections.
  TableOfContent() : TableOfContent(Bytes(kTableOfContentVersion.begin(), kTableOfContentVersion.end()), {}) {}
  TableOfContent(Bytes version, Contents contents) : version_(std::move(version)), contents_(std::move(contents)) {}
  // Copies share nothing; each copy reports a missing section once of its own.
  TableOfContent(const TableOfContent& other) : TableOfContent(other.version_, other.contents_) {}
  TableOfContent& operator=(const TableOfContent& other);

  const Bytes& version() const { return version_; }
  const Contents& contents() const { return contents_; }

  // A copy of the asset's versions, or nothing when the section or the name is
  // not listed. A missing section is logged at error level, once per table
  // and section: every later lookup in it answers nothing for the same reason.
  std::optional<VersionedCid> entries_of(AssetSection section, std::string_view name) const;
  // The models section in ascending name order, or nothing (unlogged) when the
  // table has none.
  const Section* models() const;

 private:
  Bytes version_;
  Contents contents_;
  mutable std::array<std::atomic<bool>, kAssetSectionCount> missing_logged_{};
};

struct HotReloadTableOfContent {
  std::map<std::string, BlobHash, std::less<>> filename_to_blob_hash;

  bool operator==(const HotReloadTableOfContent&) const = default;
};

inline constexpr std::size_t kTableOfContentSize = 32;
inline constexpr std::size_t kHotReloadTableOfContentSize = 16;

Bytes serialize(const TableOfContent& table);
Bytes serialize(const HotReloadTableOfContent& table);
// `CheckedArchiveError` when the bytes do not validate.
std::expected<TableOfContent, ContentStoreError> deserialize_table_of_content(ByteSpan bytes);
std::expected<HotReloadTableOfContent, ContentStoreError> deserialize_hot_reload_table_of_content(ByteSpan bytes);

// Why a stored table was not accepted.
enum class TableOfContentErrorKind : std::uint8_t {
  // The stored bytes do not decode; `detail` is the validator's text.
  Undecodable,
  // The table is of another format; `detail` is its tag, as text.
  ForeignVersion,
};

struct TableOfContentError {
  TableOfContentErrorKind kind;
  std::string detail;

  std::string message() const;
};

// Decodes a stored table and accepts it only with the current format tag. The
// caller decides what to fall back to, and says so; a silently empty table
// would make every asset look missing.
std::expected<TableOfContent, TableOfContentError> accept_table_of_content(ByteSpan stored);

}  // namespace tavik_table_of_contents
