/*
 * Tracks whether a readback's fence value has been reached, and packs ray-tracing instances into
 * their bit layout.
 */
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_render_backend_api {

void ReadbackSyncPoint::set(std::shared_ptr<Fence> fence, std::uint64_t value) {
  // Fence and value change under one lock, so is_reached cannot pair a new fence with an old
  // value.
  std::lock_guard lock(mutex_);
  fence_ = std::move(fence);
  value_ = value;
}

bool ReadbackSyncPoint::is_reached() const {
  std::lock_guard lock(mutex_);
  // Before the first set there is no fence and the answer is false.
  return fence_ != nullptr && fence_->completed_value() >= value_;
}

}  // namespace tavik_render_backend_api

#include "tavik_render_backend_api/acceleration_structure.hpp"

namespace tavik_render_backend_api {

TlasInstance TlasInstance::make(const std::array<float, 12>& transform, std::uint32_t instance_id, std::uint8_t mask,
                                std::uint32_t record_offset, std::uint8_t flags, std::uint64_t gpu_address) {
  TAVIK_ASSERT_NE(mask, 0,
                  "The InstanceMask is 0, intersections with this instance will always be ignored during ray "
                  "traversal.");
  TlasInstance instance;
  instance.transform = transform;
  // Id in the low 24 bits, mask in the top 8: id 5 with mask 0xFF gives 0xFF000005.
  instance.instance_id_and_mask = (instance_id & 0xFFFFFF) | static_cast<std::uint32_t>(mask) << 24;
  instance.instance_shader_binding_table_record_offset_and_flags =
      (record_offset & 0xFFFFFF) | static_cast<std::uint32_t>(flags) << 24;
  instance.gpu_address = gpu_address;
  return instance;
}

}  // namespace tavik_render_backend_api
