#pragma once
// Materialisation: how execution turns a resource entry into GPU objects at
// the latest possible moment — from the store's pools where it can, from the
// device otherwise — and the helpers pass recording uses on the table of
// materialised resources. Render thread only.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_render_graph {

struct MaterialisedResource {
  RenderGraphResource resource;
  bool owned_elsewhere = false;
};

// Consumes the entry; acceleration structures get their backing memory here
// (their builds are recorded by the passes that write them).
MaterialisedResource materialise_resource(ResourceEntry entry, backend::Device& device,
                                          RenderGraphPersistentStore& store, const ResourceTable& retrieved);

// The 32-bit render handles of the listed buffers, in order.
std::vector<std::uint32_t> collect_render_handles(std::span<const RenderGraphHandle> handles,
                                                  const ResourceTable& retrieved);
// The 64-bit addresses of the listed bottom-level structures, in order.
std::vector<std::uint64_t> collect_acceleration_structure_addresses(std::span<const RenderGraphHandle> handles,
                                                                    bool address_query_flag,
                                                                    const ResourceTable& retrieved);

}  // namespace tavik_render_graph
