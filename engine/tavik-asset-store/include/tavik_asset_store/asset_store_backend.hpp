#pragma once
// `AssetStoreBackend`: which raw (source) asset store an asset cook reads
// from, and the feature toggles of the source stores. The cook is not part of
// the engine: these toggles are registered so that they are listed, documented
// and editable, and nothing here reads them. Values and toggles are safe from
// any thread (each toggle has its own lock).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_kesh/namespace.hpp"
#include "tavik_kesh/namespace_toggle_value.hpp"

namespace tavik_asset_store {

enum class AssetStoreBackend : std::uint8_t {
  Naive = 0,
  TavikPlatform = 1,
  Dravel = 2,
};

}  // namespace tavik_asset_store

// Names match exactly; an unknown name is refused naming `AssetStoreBackend`
// and the accepted names.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_asset_store::AssetStoreBackend>
    : tavik_feature_toggles::EnumForm<tavik_asset_store::AssetStoreBackend> {
  using Base = tavik_feature_toggles::EnumForm<tavik_asset_store::AssetStoreBackend>;
  static constexpr std::string_view kTypeName = "tavik_asset_store::AssetStoreBackend";
  static constexpr std::string_view kDescription =
      "Which raw (source) asset store a cook reads from. Mutually exclusive by\n"
      "construction: a cook reads all of its source content through exactly one.\n"
      "\n"
      "They do not agree on what a source hash *is*, and a build cache is keyed by\n"
      "those hashes, so switching stores makes everything built from a cloud source\n"
      "miss and re-cook while local-file assets keep their entries.";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<tavik_asset_store::AssetStoreBackend>, 3> kVariants{{
      {tavik_asset_store::AssetStoreBackend::Naive, "naive",
       "[`NaiveRawAssetStore`](tavik_asset_store::NaiveRawAssetStore) over the\n"
       "tavik-storage bucket. A cloud asset has no hash to read, so every one is\n"
       "treated as out of date on every cook."},
      {tavik_asset_store::AssetStoreBackend::TavikPlatform, "tavik-platform",
       "[`TavikPlatformCloudAssetStore`], resolving hashes through\n"
       "tavik-platform's index endpoint for the checked-out commit."},
      {tavik_asset_store::AssetStoreBackend::Dravel, "dravel",
       "[`DravelRawAssetStore`](tavik_dravel_asset_store::DravelRawAssetStore) over the\n"
       "repository the committed `.dravel` names, pinned to the tip of its default\n"
       "branch for the life of the store. Content-addressed, so a hash comes\n"
       "from the loaded revision tree without a request."},
  }};

  static FormResult<tavik_asset_store::AssetStoreBackend> from_json(const Json& json) {
    return name_the_type(Base::from_json(json));
  }
  static FormResult<tavik_asset_store::AssetStoreBackend> from_yaml(const YamlNode& node) {
    return name_the_type(Base::from_yaml(node));
  }

 private:
  static FormResult<tavik_asset_store::AssetStoreBackend> name_the_type(
      FormResult<tavik_asset_store::AssetStoreBackend> result) {
    if (!result && result.error().starts_with("unknown variant")) {
      return std::unexpected(std::string(kTypeName) + ": " + result.error());
    }
    return result;
  }
};

namespace tavik_asset_store {

// The asset store's namespace override (none by default).
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<tavik_kesh::Namespace>> kAssetStoreNamespace;
// The two backend choices of the cook (defaults dravel and naive).
extern constinit const tavik_feature_toggles::FeatureToggle<AssetStoreBackend> kAssetStoreBackend;
extern constinit const tavik_feature_toggles::FeatureToggle<AssetStoreBackend> kAssetStoreBackendAlternate;

// Toggles of the source stores and the remote key-value store, whose code is
// not part of the engine; kept here so that toggle files naming them load.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kPlatformCloudAssetStoreAddress;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint64_t> kDravelAssetStoreRefreshSeconds;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDravelExperimental;
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kVandrelKvStoreAddress;
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kVandrelKvStoreExperimentalAddress;

}  // namespace tavik_asset_store
