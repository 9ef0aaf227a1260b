/*
 * Defines the toggles of tavik_render_graph, each with its own id string and a third argument that
 * is a bool, except for kDefaultBufferFill, which passes std::nullopt.
 */
#include "tavik_render_graph/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_render_graph {

TAVIK_FEATURE_TOGGLE(kDeduplicatePasses, "3bec8a6a601ce94c", true);
TAVIK_FEATURE_TOGGLE(kDefaultBufferFill, "644297db4d1ca01d", std::nullopt);
TAVIK_FEATURE_TOGGLE(kDefaultTextureClear, "df1961f4f979e2b8", false);
TAVIK_FEATURE_TOGGLE(kHistoryDebugFallback, "92d0547ccbd842a3", false);
TAVIK_FEATURE_TOGGLE(kResourcePooling, "a03be519bf6efb41", true);
TAVIK_FEATURE_TOGGLE(kParallelEncoders, "aa0d9eb913470cb8", true);

}  // namespace tavik_render_graph
