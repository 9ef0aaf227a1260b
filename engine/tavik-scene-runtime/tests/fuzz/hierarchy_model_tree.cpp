// Model node trees come from model assets: whatever their node and child
// lists hold (indices out of range, cycles, shared children), instancing them
// must end with each node placed at most once, never a crash, hang or
// unbounded growth. Input: a node count byte, a root count byte and roots,
// then per node a child count byte and its children (one byte each).
#include <cstddef>
#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"

namespace {

using tavik_scene_runtime::hierarchy::Hierarchy;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One page per GPU array keeps each hierarchy small; the trees here have at most 256 nodes.
  tavik_scene_runtime::hierarchy::kGpuArrayReservationPages.set(1);
  Reader reader{data, size};
  tavik_model_api::ModelHierarchyAsset model;
  model.node_assets.resize(reader.next());
  for (std::uint8_t roots = reader.next(); roots > 0; --roots) model.root_node_indices.push_back(reader.next());
  for (auto& node : model.node_assets) {
    for (std::uint8_t children = reader.next(); children > 0; --children) node.children.push_back(reader.next());
  }
  Hierarchy hierarchy;
  const auto instance = hierarchy.add_model_hierarchy(model, tavik_scene_runtime::hierarchy::kIdentity);
  TAVIK_ASSERT(instance.handles.size() <= model.node_assets.size() + 1, "a model node was placed twice");
  TAVIK_ASSERT(instance.node_to_handle.size() == model.node_assets.size());
  for (const std::uint32_t position : instance.node_to_handle) TAVIK_ASSERT(position < instance.handles.size());
  return 0;
}
