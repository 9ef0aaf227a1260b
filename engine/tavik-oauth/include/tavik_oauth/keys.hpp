#pragma once
// The login's settings. Every one of them can be changed only from the local
// "dev.yaml": they name where the user's credentials go.
//
// `kLoginProviderUrl` and `kClientKey` are registered for the listing only; the
// login takes its base address from its host (`kLoginBaseUrl` for both hosts of
// the application) and its client identifier from `kClientId`, read once per
// login configuration.

#include <string>
#include <string_view>

#include <tavik_feature_toggles/development_feature_toggle.hpp>

namespace tavik_oauth::keys {

extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kLoginProviderUrl;  // 970adc394c749712
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kClientKey;         // 582d9ab1fccc15a0
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kClientId;          // 9c848b5fb332dc65
// The login provider's address the application's hosts hand to the login.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kLoginBaseUrl;  // 3252ab594ad35c4e

// The protected API the tokens are asked for (the `audience` parameter).
inline constexpr std::string_view kAudience = "https://api.orsane-benchmark.invalid/";

}  // namespace tavik_oauth::keys
