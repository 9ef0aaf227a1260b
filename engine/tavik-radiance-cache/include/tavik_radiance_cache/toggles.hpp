#pragma once
// The radiance cache's development toggles, registered in this order. The
// cache reads the grid's parameters and the bounce count anew in every
// frame; the two counts only when an owner creates a cache.
//
// Thread safety: each toggle guards its value with its own lock.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_radiance_cache {

namespace ft = tavik_feature_toggles;

// c604325b68207823, true: the path-tracing frames keep a cache only while set
extern constinit const ft::FeatureToggle<bool> kKeepCache;
// c3ef3dde37a74d15, 0.016: the grid's cell size in world units (its first float)
extern constinit const ft::FeatureToggle<float> kGridFloatA;
// 8bb1adf49d10cda6, 524288, and 0e9eccd77bc0926d, 16: the slots are their product
extern constinit const ft::FeatureToggle<std::uint32_t> kGridCountA;
extern constinit const ft::FeatureToggle<std::uint32_t> kGridCountB;
// 62fce3e3d37ae412, retail 0.0; registered only, nothing reads it
extern constinit const ft::FeatureToggle<float> kUnusedWeight;
// ab03c5b76b6a3e19, 0.064: the grid's second float
extern constinit const ft::FeatureToggle<float> kGridFloatB;
// 3109a0cdccfc6256, 2.0: the grid's third float
extern constinit const ft::FeatureToggle<float> kGridFloatC;
// fa378662cb2aeab5, 8, and 46e6c19092494159, 460800; registered only
extern constinit const ft::FeatureToggle<std::uint32_t> kUnusedCountA;
extern constinit const ft::FeatureToggle<std::uint32_t> kUnusedCountB;
// dfe531d63cbc37b6, 4: bounces the cache's passes and consumers see
extern constinit const ft::FeatureToggle<std::uint32_t> kBounceCount;
// f7d12b0a4055f365, false: read by the path tracers that fill a cache
extern constinit const ft::FeatureToggle<bool> kTracerFlag;

}  // namespace tavik_radiance_cache
