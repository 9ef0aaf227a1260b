#pragma once
// How a vendor upscaler's pass hands the engine's command list to the vendor
// library: every texture leaves its tracked state through a pending barrier,
// the library records into the native command list, and mirror barriers bring
// each texture back, so the engine's tracking stays right. The protocol never
// changes a tracked layout; it only records pending barriers.
//
// `NativeRecorder` is the back end's side of it (one per pass execution, on
// the thread executing the render graph).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik_upscaling {

// Vulkan numbering: access 0x20 shader read, 0x60 read and write; layout 1
// general, 5 shader-read-only optimal. DX12 enhanced barriers: access 0x80
// shader resource, 0x10 unordered access, 0 common; layout 6, 3, 0.
struct TextureState {
  std::uint32_t access = 0;
  std::uint32_t layout = 0;
  bool operator==(const TextureState&) const = default;
};

inline constexpr std::uint32_t kAccessShaderRead = 0x20;
inline constexpr std::uint32_t kAccessShaderReadWrite = 0x60;
inline constexpr std::uint32_t kVulkanLayoutGeneral = 1;
inline constexpr std::uint32_t kVulkanLayoutShaderReadOnly = 5;

// The four textures of a vendor pass, in declaration order.
inline constexpr std::size_t kColourTexture = 0;
inline constexpr std::size_t kDepthTexture = 1;
inline constexpr std::size_t kMotionVectorTexture = 2;
inline constexpr std::size_t kOutputTexture = 3;
inline constexpr std::size_t kVendorPassTextures = 4;

class NativeRecorder {
 public:
  virtual ~NativeRecorder() = default;
  // The layout texture `index` of the pass is in before the pass: on Vulkan
  // undefined on the texture's first use, its resting layout afterwards.
  virtual std::uint32_t tracked_layout(std::size_t index) = 0;
  // The layout the engine expects texture `index` in after the pass, which
  // the mirror barriers return it to.
  virtual std::uint32_t resting_layout(std::size_t index) = 0;
  // A pending barrier of texture `index`, both sides on all commands.
  virtual void barrier(std::size_t index, TextureState from, TextureState to) = 0;
  // Adds `access` to the destination of the pending global barrier.
  virtual void add_global_access(std::uint32_t access) = 0;
  virtual void flush_barriers() = 0;
  virtual void begin_scope(std::string_view name) = 0;
  virtual void end_scope() = 0;
  // The engine's descriptor heaps or bindless sets, bound again after the vendor's work.
  virtual void restore_bindings() = 0;
  virtual void* native_command_list() = 0;
};

// The Vulkan states XeSS and DLSS need: colour, depth and motion vectors
// shader-read in the shader-read-only layout, the output read-write in the
// general layout. `to_vendor_states` pushes one barrier per texture from its
// tracked layout; `from_vendor_states` pushes the mirrors back to the resting
// layouts. Both only leave barriers pending.
void to_vendor_states(NativeRecorder& recorder);
void from_vendor_states(NativeRecorder& recorder);

}  // namespace tavik_upscaling
