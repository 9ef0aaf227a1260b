#pragma once
// What the animation passes and the motion matcher share in recording: a
// buffer's bindless handle as the records carry it, and an array of records
// uploaded as one buffer.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "tavik_render_backend_api/device.hpp"

namespace tavik_animation::gpu_records {

namespace api = tavik_render_backend_api;

inline constexpr api::BufferCreateDesc kFrameRecords{.location = api::MemoryLocation::CpuToGpu,
                                                     .usage = api::BufferUsage::Storage};

inline std::uint32_t handle(const std::shared_ptr<api::Buffer>& buffer) { return buffer->render_handle().raw(); }

template <typename T>
std::shared_ptr<api::Buffer> upload(api::Device& device, std::string_view name, std::span<const T> records,
                                    const api::BufferCreateDesc& desc = kFrameRecords) {
  return device.create_buffer_with_data(name, desc, std::as_bytes(records));
}

}  // namespace tavik_animation::gpu_records
