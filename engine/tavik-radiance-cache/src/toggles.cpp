/*
 * Defines the toggles that the header declares, pairing each with its identifier and default
 * value; tests that override a toggle restore the default by hand, so a changed default must be
 * changed there too.
 */
#include "tavik_radiance_cache/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_radiance_cache {

TAVIK_FEATURE_TOGGLE(kKeepCache, "c604325b68207823", true);
TAVIK_FEATURE_TOGGLE(kGridFloatA, "c3ef3dde37a74d15", 0.016F);
// Multiplied with the next count: 8388608 slots by default, 128 MiB at 16 bytes each.
TAVIK_FEATURE_TOGGLE(kGridCountA, "8bb1adf49d10cda6", std::uint32_t{524288});
TAVIK_FEATURE_TOGGLE(kGridCountB, "0e9eccd77bc0926d", std::uint32_t{16});
TAVIK_FEATURE_TOGGLE(kUnusedWeight, "62fce3e3d37ae412", 0.0f);
TAVIK_FEATURE_TOGGLE(kGridFloatB, "ab03c5b76b6a3e19", 0.064F);
TAVIK_FEATURE_TOGGLE(kGridFloatC, "3109a0cdccfc6256", 2.0F);
TAVIK_FEATURE_TOGGLE(kUnusedCountA, "fa378662cb2aeab5", std::uint32_t{8});
TAVIK_FEATURE_TOGGLE(kUnusedCountB, "46e6c19092494159", std::uint32_t{460800});
TAVIK_FEATURE_TOGGLE(kBounceCount, "dfe531d63cbc37b6", std::uint32_t{4});
TAVIK_FEATURE_TOGGLE(kTracerFlag, "f7d12b0a4055f365", false);

}  // namespace tavik_radiance_cache
