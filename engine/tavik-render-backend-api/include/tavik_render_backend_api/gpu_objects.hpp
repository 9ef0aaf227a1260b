#pragma once
// The GPU objects a `Device` hands out, seen only through these interfaces:
// buffers, textures, fences, query pools, swapchain synchronisation, pipelines,
// render passes and video sessions (acceleration structures are in
// acceleration_structure.hpp). Every interface begins with the down-cast
// support of `BackendObject`, then its debug form, then its operations.
//
// Ownership: objects are shared (std::shared_ptr) and keep alive what they were
// built on. Thread safety: implementations guard their own state (a buffer's
// read-back sync point sits behind the buffer's lock; the swapchain sync
// object's frame counter is atomic).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_render_backend_api/handle.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_render_backend_api {

// Frames in flight; swapchain synchronisation and profiling results are held per slot.
inline constexpr std::uint64_t MAX_FRAME_LATENCY = 3;

class Buffer : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  // Bindless resource.
  virtual RenderResourceHandle render_handle() const = 0;
  // Named resource: the text given at creation.
  virtual std::string_view name() const = 0;
  // Read-back resource. The contents may be read once `fence` reaches the
  // target value it had at this call; replaces an earlier sync point.
  virtual void set_readback_sync_point(const std::shared_ptr<Fence>& fence) = 0;
  // Asserts `GpuToCpu` memory; nothing before a sync point was set or while its
  // fence is below the value, then all `size_in_bytes` mapped bytes.
  virtual std::optional<std::span<const std::byte>> readback_contents() const = 0;
  virtual std::optional<std::span<const std::byte>> readback_contents_unchecked() const = 0;
  // Debug-named resource.
  virtual void set_debug_name(std::string_view name) = 0;

  virtual BufferCreateDesc desc() const = 0;
  virtual std::uint64_t size_in_bytes() const = 0;
  // Asserts `GpuToCpu` memory; the host-visible bytes.
  virtual std::span<std::byte> mapped_contents() = 0;
  // Any host-visible buffer; empty when nothing is mapped.
  virtual std::span<std::byte> mapped_contents_unchecked() = 0;
  virtual std::uint64_t gpu_va() const = 0;
};

class Texture : public BackendObject {
 public:
  // "Texture `<name>` <TextureCreateDesc debug form>".
  virtual std::string debug_text() const = 0;
  // The main (read-only) view.
  virtual RenderResourceHandle render_handle() const = 0;
  virtual std::string_view name() const = 0;
  virtual void set_debug_name(std::string_view name) = 0;
  virtual const TextureCreateDesc& desc() const = 0;
  // A mip past the last ends the program (index out of bounds).
  virtual RenderResourceHandle mip_render_handle(std::uint32_t mip_level) const = 0;
  // See `castable_format_index` for the checks.
  virtual RenderResourceHandle castable_format_render_handle(TextureFormat format) const = 0;
  virtual RenderResourceHandle view_render_handle(std::uint32_t view_index) const = 0;
  // The native handle of a texture shared outside the device.
  virtual std::optional<std::uint64_t> shared_handle() const = 0;
  virtual const std::string& name_record() const = 0;
};

class Fence : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  // The value the GPU has reached.
  virtual std::uint64_t completed_value() const = 0;
  // Blocks until the fence reaches its target value (the latest submission that
  // signals it).
  virtual void wait() = 0;
};

// The sync point of a read-back buffer: a fence and the value it must reach.
// Back ends keep one per buffer; guarded by its own lock so the render thread
// and read-back threads can poll one buffer.
class ReadbackSyncPoint {
 public:
  void set(std::shared_ptr<Fence> fence, std::uint64_t value);
  // True once a sync point is set and its fence has reached the value.
  bool is_reached() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Fence> fence_;
  std::uint64_t value_ = 0;
};

class QueryPool : public BackendObject {
 public:
  struct QueryRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // exclusive
  };
  virtual std::string debug_text() const = 0;
  // The timestamps of the range (all queries when absent) in nanoseconds, read
  // from `buffer` at `offset`; nothing when the buffer is not host-visible.
  virtual std::optional<std::vector<std::uint64_t>> read_timestamps(const Queue& queue, const Buffer& buffer,
                                                                    std::uint64_t offset,
                                                                    std::optional<QueryRange> range) const = 0;
  virtual std::uint32_t query_count() const = 0;
};

struct FrameSlot {
  std::uint64_t slot = 0;   // frame number modulo MAX_FRAME_LATENCY
  std::uint64_t round = 0;  // frame number divided by MAX_FRAME_LATENCY
  friend constexpr bool operator==(const FrameSlot&, const FrameSlot&) = default;
};

// The frame number of a swapchain sync object; `advance` may race with readers.
class FrameCounter {
 public:
  // Moves to the next frame and returns the number of the frame just ended.
  std::uint64_t advance() { return frame_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t frame() const { return frame_.load(std::memory_order_acquire); }
  FrameSlot frame_slot() const {
    const std::uint64_t frame_number = frame();
    return {frame_number % MAX_FRAME_LATENCY, frame_number / MAX_FRAME_LATENCY};
  }

 private:
  std::atomic<std::uint64_t> frame_{0};
};

class SwapchainSync : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual void advance() = 0;
  // Whether the GPU has finished the frame that last used the current slot.
  virtual bool is_slot_free() const = 0;
  virtual FrameSlot frame_slot() const = 0;
};

class Pipeline : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual std::string_view name() const = 0;
  // The work graph's program data; any other pipeline ends the program.
  virtual const WorkGraphData& work_graph_data() const = 0;
  // Whether a dispatch of this compute pipeline may be recorded as bands of
  // its groups, each starting at a base group (`dispatch_from`): its shader
  // sees the same group and invocation ids either way, and does not read the
  // dispatch's group count (which a band would give as its own).
  virtual bool dispatches_in_bands() const { return false; }
};

enum class LoadOp : std::uint8_t { Load, Clear, Discard };
// `None` keeps the attachment's contents without a store access at the end of
// the pass; for attachments the pass only reads (a depth target it tests
// against without writing). Contents the pass writes are left undefined.
enum class StoreOp : std::uint8_t { Store, Discard, None };

struct RenderTargetDesc {
  LoadOp load_op = LoadOp::Clear;
  StoreOp store_op = StoreOp::Store;
  TextureFormat format = TextureFormat::R8g8b8a8Unorm;
  friend constexpr bool operator==(const RenderTargetDesc&, const RenderTargetDesc&) = default;
};

struct DepthStencilTargetDesc {
  TextureFormat format = TextureFormat::D32Float;
  LoadOp depth_load_op = LoadOp::Clear;
  StoreOp depth_store_op = StoreOp::Store;
  LoadOp stencil_load_op = LoadOp::Discard;
  StoreOp stencil_store_op = StoreOp::Discard;
  bool read_only = false;
  friend constexpr bool operator==(const DepthStencilTargetDesc&, const DepthStencilTargetDesc&) = default;
};

struct RenderPassCreateDesc {
  std::vector<RenderTargetDesc> render_targets;
  std::optional<DepthStencilTargetDesc> depth_stencil_target;
  Msaa msaa = Msaa::None;
  friend bool operator==(const RenderPassCreateDesc&, const RenderPassCreateDesc&) = default;
};

// Fixes attachment formats and operations; graphics pipelines and render-pass
// begins refer to it.
class RenderPass : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
};

class Geometry : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual const GeometryDesc& desc() const = 0;
};

class VideoSession : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  virtual const VideoCreateDesc& desc() const = 0;
  virtual void update_parameters(const VideoSessionParameters& parameters) = 0;
};

}  // namespace tavik_render_backend_api
