#include "tavik_asset_store/asset_store_backend.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_asset_store {

TAVIK_FEATURE_TOGGLE(kAssetStoreNamespace, "e07d783c9c31ffa2");
TAVIK_FEATURE_TOGGLE(kAssetStoreBackend, "9e5933bab4616f64", AssetStoreBackend::Dravel);
TAVIK_FEATURE_TOGGLE(kAssetStoreBackendAlternate, "cf30ea4af29b3d62", AssetStoreBackend::Naive);

// The services behind these addresses are outside the engine; the ".invalid"
// names can never resolve, so a cook left on its defaults fails visibly.
TAVIK_FEATURE_TOGGLE(kPlatformCloudAssetStoreAddress, "9005dd477121d21a", "https://platform-dev.vandrel.invalid/");
TAVIK_FEATURE_TOGGLE(kDravelAssetStoreRefreshSeconds, "47bbdd306d0ce21c", 60u);
TAVIK_FEATURE_TOGGLE(kDravelExperimental, "a54b584dc7b4581b", false);
TAVIK_FEATURE_TOGGLE(kVandrelKvStoreAddress, "b9882483bad4cfc7", "https://storage.vandrel.invalid/");
TAVIK_FEATURE_TOGGLE(kVandrelKvStoreExperimentalAddress, "a70358e9f703f42e", "https://storage.vandrel.invalid/");

}  // namespace tavik_asset_store
