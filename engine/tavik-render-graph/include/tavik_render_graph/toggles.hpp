#pragma once
// The development toggles of the render graph. Each is read under its own
// read lock at every decision point, so a change takes effect at the next read.

#include <tavik_feature_toggles/development_feature_toggle.hpp>

#include <cstdint>
#include <optional>

namespace tavik_render_graph {

// "3bec8a6a601ce94c": compilation deduplicates root passes and pass links.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDeduplicatePasses;
// "644297db4d1ca01d": fill value of the initialisation pass of every new transient buffer.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::uint32_t>> kDefaultBufferFill;
// "df1961f4f979e2b8": every new transient texture gets a clear pass.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDefaultTextureClear;
// "92d0547ccbd842a3": a history resource without last frame's object gets a fresh fallback.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kHistoryDebugFallback;
// "a03be519bf6efb41": the store's pools keep and hand out GPU objects.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kResourcePooling;
// "aa0d9eb913470cb8": a group's compute and ray-tracing encoders are opened in their parallel form.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kParallelEncoders;

}  // namespace tavik_render_graph
