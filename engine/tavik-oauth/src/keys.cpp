/*
 * Defines the login's toggles, giving each its identifier and its default value.
 */
#include "tavik_oauth/keys.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_oauth::keys {

// Registered in this order.
TAVIK_LOCAL_FEATURE_TOGGLE(kLoginProviderUrl, "970adc394c749712", "https://login.orsane.invalid");
TAVIK_LOCAL_FEATURE_TOGGLE(kClientKey, "582d9ab1fccc15a0", "Hf3NkT8wQa5RzC1mVb7YxE4pLd9GsJ2U");
TAVIK_LOCAL_FEATURE_TOGGLE(kClientId, "9c848b5fb332dc65", "Zq7WnB4tXe1VyM5cLr8KpD2hGs6JuA3F");
// Separate from `kLoginProviderUrl` despite the equal default: `SystemBrowserLoginHost::base_url`
// reads this one alone.
TAVIK_LOCAL_FEATURE_TOGGLE(kLoginBaseUrl, "3252ab594ad35c4e", "https://login.orsane.invalid");

}  // namespace tavik_oauth::keys
