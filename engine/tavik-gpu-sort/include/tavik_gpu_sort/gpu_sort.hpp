#pragma once
// `GpuSort`: sorts a GPU buffer of unsigned 32- or 64-bit keys in ascending
// order, stably, optionally moving a payload buffer (32- or 64-bit elements)
// with the keys. Small inputs take one single-workgroup pass; larger ones a
// least-significant-digit radix sort over 4-bit digits (count, reduce, scan,
// scan-add, scatter per digit, 512 keys per block, at most 800 thread groups).
// The sorted data always ends in the caller's buffers. Stateless; the CPU
// only computes group counts and buffer sizes.
//
// The passes are described once (`gpu_sort_passes`) and declared by
// `GpuSort::sort_keys_with_payload` as compute passes of the frame's render
// graph, one per entry with its bindings in the listed order; the scratch
// buffers are transient graph buffers. Render thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_gpu_sort {

enum class GpuSortWidth : std::uint8_t { U32, U64 };

constexpr std::uint32_t size_of(GpuSortWidth width) { return width == GpuSortWidth::U32 ? 4 : 8; }

// The whole buffer is sorted: its size over the key size, rounded down.
struct GpuSortKeys {
  tavik_render_graph::RenderGraphBuffer buffer;
  GpuSortWidth width = GpuSortWidth::U32;
};

// One element per key, in the keys' order.
struct GpuSortPayload {
  tavik_render_graph::RenderGraphBuffer buffer;
  GpuSortWidth width = GpuSortWidth::U32;
};

inline constexpr std::uint32_t kBlockSize = 512;
inline constexpr std::uint32_t kMaxThreadGroups = 800;
inline constexpr std::uint32_t kBinCount = 16;
inline constexpr std::uint32_t kBitsPerPass = 4;

// The group counts and sizes of one sort, from the keys buffer's size.
struct GpuSortDispatch {
  std::uint32_t count = 0;  // low 32 bits of the key count
  bool single_workgroup = false;
  std::uint32_t blocks = 0;
  std::uint32_t thread_groups = 0;
  std::uint32_t blocks_per_thread_group = 0;
  std::uint32_t thread_groups_with_additional_block = 0;
  std::uint32_t reduce_groups = 0;
  std::uint64_t scratch_size_in_bytes = 0;
  std::uint64_t reduce_scratch_size_in_bytes = 0;

  // The constants buffer "GPU Sort u32 with Data: Constants".
  std::array<std::uint32_t, 6> constants() const;
  friend bool operator==(const GpuSortDispatch&, const GpuSortDispatch&) = default;
};

GpuSortDispatch plan_gpu_sort(std::uint64_t keys_size_in_bytes, GpuSortWidth keys, std::optional<GpuSortWidth> payload);

// The buffers a pass binds, by role. "A" is the caller's buffer, "B" its
// ping-pong scratch partner; `Empty` is a slot left unbound.
enum class SortBuffer : std::uint8_t {
  Constants,
  Scratch,
  ReduceScratch,
  KeysA,
  KeysB,
  PayloadA,
  PayloadB,
  Empty,
};

struct SortBinding {
  SortBuffer buffer = SortBuffer::Empty;
  bool write = false;
  friend bool operator==(const SortBinding&, const SortBinding&) = default;
};

struct GpuSortPass {
  std::string_view name;
  std::string_view pipeline;
  std::vector<SortBinding> bindings;
  // The one push constant: the digit shift of count and scatter, the key count of the single-workgroup pass.
  std::optional<std::uint32_t> push_constant;
  std::uint32_t groups = 1;
};

std::vector<GpuSortPass> gpu_sort_passes(const GpuSortDispatch& dispatch, GpuSortWidth keys,
                                         std::optional<GpuSortWidth> payload);

// The caller's own buffers, carrying the versions written by the last pass.
struct GpuSortResult {
  tavik_render_graph::RenderGraphBuffer keys;
  std::optional<tavik_render_graph::RenderGraphBuffer> payload;
};

class GpuSort {
 public:
  // Declares the sort's passes in `graph`; the scratch buffers are transient
  // and get their lifetimes when the graph is compiled.
  static GpuSortResult sort_keys_with_payload(tavik_render_graph::RenderGraph& graph,
                                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              GpuSortKeys keys, std::optional<GpuSortPayload> payload);
};

}  // namespace tavik_gpu_sort
