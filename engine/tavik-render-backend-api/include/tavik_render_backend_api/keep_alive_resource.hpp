#pragma once
// A shared reference to one GPU resource a shader can reach by handle: a
// top-level acceleration structure, a buffer or a texture. Descriptor sets keep
// their bound resources alive through it, and DMA encoders record it to keep an
// object alive until a command buffer's work has finished. A plain value;
// copying adds a reference.

#include <memory>
#include <variant>

#include "tavik_render_backend_api/acceleration_structure.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/handle.hpp"

namespace tavik_render_backend_api {

// Alternatives in this order: `TopLevel`, `Buffer`, `Texture`.
using KeepAliveResource =
    std::variant<std::shared_ptr<TopLevelAccelerationStructure>, std::shared_ptr<Buffer>, std::shared_ptr<Texture>>;

// The resource's main bindless handle (a texture's read-only view).
inline RenderResourceHandle render_handle(const KeepAliveResource& resource) {
  return std::visit([](const auto& object) { return object->render_handle(); }, resource);
}

}  // namespace tavik_render_backend_api
