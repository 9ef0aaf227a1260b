/*
 * Turns one declared graph entry into a real GPU resource. The entry's kind selects the route:
 * take a matching resource from the store's pool, create one on the device, ask the store for one
 * built from data, or move out a resource the entry already holds. Some kinds are built from other
 * resources, which they look up by index in the retrieved table, so those must have been put there
 * first. A missing or wrongly typed dependency ends in a panic and not in an error value.
 */
#include "tavik_render_graph/materialise.hpp"

#include <tavik_foundation/panic.hpp>

#include <cstring>

namespace tavik_render_graph {

namespace {

// Merges a set of lambdas into one callable for std::visit. An entry kind that no lambda accepts
// fails to compile, so a new kind needs its own handler below.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Panics when the slot is out of range or still empty, which usually points to a dependency that
// was not materialised before its user. The reference stays valid only as long as the table's
// element does.
const RenderGraphResource& retrieved_at(const ResourceTable& retrieved, std::uint32_t index) {
  if (index >= retrieved.size() || !retrieved[index].resource) tavik_panic("No retrieved resource found");
  return *retrieved[index].resource;
}

// Unwraps a typed lookup by moving the value out, or panics with the error's text when the
// resource is of another kind.
template <class T>
T expect_kind(std::expected<T, ResourceTypeError> result) {
  if (!result) TAVIK_PANIC("{}", display_text(result.error()));
  return std::move(*result);
}

// Gives a view, not a copy, so the vector must outlive the span. Three 32-bit values show up as 12
// bytes in native byte order.
template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span<const T>(values));
}

}  // namespace

// Takes the entry by value because several handlers move resources out of it. The second member of
// the result is set to true for imported resources and for those obtained through the store's
// buffer_with_data and shader_binding_table, and is left at its default for the other kinds; a new
// handler has to choose deliberately.
MaterialisedResource materialise_resource(ResourceEntry entry, backend::Device& device,
                                          RenderGraphPersistentStore& store, const ResourceTable& retrieved) {
  return std::visit(
      Overloaded{
          [&](TransientBuffer& e) -> MaterialisedResource {
            // Reuse depends on size, memory location and usage together. A pooled buffer may still
            // bear the name of its previous use, hence the renaming.
            if (auto pooled = store.take_buffer_from_pool(e.size_in_bytes, e.desc.location, e.desc.usage)) {
              pooled->set_debug_name(e.name.view());
              return {std::move(pooled)};
            }
            return {device.create_buffer(e.name.view(), e.size_in_bytes, e.desc)};
          },
          [&](BufferWithData& e) -> MaterialisedResource {
            return {store.buffer_with_data(device, e.name, e.desc, *e.contents), true};
          },
          [&](TransientTexture& e) -> MaterialisedResource {
            if (auto pooled = store.take_texture_from_pool(e.desc)) {
              pooled->set_debug_name(e.name.view());
              return {std::move(pooled)};
            }
            return {device.create_texture(e.name.view(), e.desc)};
          },
          [&](TextureWithData& e) -> MaterialisedResource {
            return {device.create_texture_with_data(e.name.view(), e.desc, *e.contents)};
          },
          [&](TopLevelEntry& e) -> MaterialisedResource {
            if (e.host_build) {
              tavik_panic(
                  "Currently the render graph only supports building acceleration structures on the device. Host "
                  "builds should be handled externally.");
            }
            if (!e.instance_buffer_index) tavik_foundation::panic_missing_value();
            // The instance buffer must already be in the table, since the build info is created
            // from the actual buffer and not from its handle.
            auto instances = expect_kind(as_buffer(retrieved_at(retrieved, *e.instance_buffer_index)));
            // Without explicit flags the raw value 2 is cast, so renumbering the BuildFlags
            // enumerators would change this default.
            const auto flags = static_cast<backend::BuildFlags>(e.build_flags.value_or(2));
            // Serves only to find the required backing size and is discarded when this handler
            // returns. The bottom-level case below keeps its build info instead.
            auto build_info = device.create_top_level_build_info(flags, instances, e.instance_count, false);
            auto backing = device.create_buffer(
                "Render graph TLAS backing buffer", build_info->build_sizes().acceleration_structure_size_in_bytes,
                {backend::MemoryLocation::GpuOnly, backend::BufferUsage::AccelerationStructure});
            return {device.create_top_level_acceleration_structure(e.name.view(), std::move(backing))};
          },
          [&](BottomLevelEntry& e) -> MaterialisedResource {
            TAVIK_ASSERT(e.build_type == AccelerationStructureBuildType::Device,
                         "Currently the render graph can only be used when building acceleration structures on the "
                         "GPU. As such, the build type must be AccelerationStructureBuildType::Device.");
            auto build_info = device.create_bottom_level_build_info(static_cast<backend::BuildFlags>(e.build_flags),
                                                                    e.geometries, false);
            const std::uint64_t size = build_info->build_sizes().acceleration_structure_size_in_bytes;
            // The size is known only after the build info has been computed, so the pool lookup
            // cannot come earlier. A miss falls back to a new buffer of the same size, location
            // and usage.
            auto backing = store.take_buffer_from_pool(size, backend::MemoryLocation::GpuOnly,
                                                       backend::BufferUsage::AccelerationStructure);
            if (!backing) {
              backing = device.create_buffer(
                  e.name.view(), size, {backend::MemoryLocation::GpuOnly, backend::BufferUsage::AccelerationStructure});
            }
            auto structure = device.create_bottom_level_acceleration_structure(e.name.view(), std::move(backing));
            // The build info travels with the structure, so whoever records the build later can
            // use the same geometry description and sizes.
            return {BottomLevelResource{std::move(structure), std::move(build_info)}};
          },
          [&](ShaderBindingTableDesc& e) -> MaterialisedResource {
            return {store.shader_binding_table(device, e), true};
          },
          [&](PersistentEntry& e) -> MaterialisedResource { return {std::move(e.resource)}; },
          [&](StaticEntry& e) -> MaterialisedResource { return {std::move(e.resource)}; },
          [&](ImportedEntry& e) -> MaterialisedResource { return {std::move(e.resource), true}; },
          [&](BufferOfAddresses& e) -> MaterialisedResource {
            // The local vector owns the memory that bytes_of exposes, so it has to live until the
            // store call has returned.
            const auto addresses =
                collect_acceleration_structure_addresses(e.bottom_levels, e.address_query_flag, retrieved);
            return {store.buffer_with_data(device, e.name, {e.location, e.usage}, bytes_of(addresses)), true};
          },
          [&](BufferOfRenderHandles& e) -> MaterialisedResource {
            const auto handles = collect_render_handles(e.buffers, retrieved);
            return {store.buffer_with_data(device, e.name,
                                           {backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage},
                                           bytes_of(handles)),
                    true};
          },
          [&](BufferFromCallback& e) -> MaterialisedResource {
            // The callback runs now, not when the entry was declared, so it can look at resources
            // that have been retrieved by this point.
            const std::vector<std::byte> contents = e.contents(retrieved);
            return {store.buffer_with_data(device, e.name, {e.location, e.usage}, contents), true};
          },
      },
      entry);
}

// Output position follows input position, and duplicates are kept, so shaders can index the result
// in the order the handles were given. Only the index of a handle matters here, not its version.
// Two handles give two 32-bit values, or 8 bytes once uploaded.
std::vector<std::uint32_t> collect_render_handles(std::span<const RenderGraphHandle> handles,
                                                  const ResourceTable& retrieved) {
  std::vector<std::uint32_t> out;
  out.reserve(handles.size());
  for (const RenderGraphHandle& handle : handles) {
    out.push_back(expect_kind(as_buffer(retrieved_at(retrieved, handle.index)))->render_handle().raw());
  }
  return out;
}

// Keeps input order and duplicates like collect_render_handles, but yields 64-bit GPU addresses,
// so two structures take 16 bytes. A handle to something other than a bottom-level structure
// panics.
std::vector<std::uint64_t> collect_acceleration_structure_addresses(std::span<const RenderGraphHandle> handles,
                                                                    bool address_query_flag,
                                                                    const ResourceTable& retrieved) {
  std::vector<std::uint64_t> out;
  out.reserve(handles.size());
  for (const RenderGraphHandle& handle : handles) {
    out.push_back(expect_kind(as_bottom_level(retrieved_at(retrieved, handle.index)))
                      .acceleration_structure->gpu_address(address_query_flag));
  }
  return out;
}

}  // namespace tavik_render_graph
