#pragma once
// `ReadbackRing`: four rotating read-back buffers through which renderers get
// GPU results back on the CPU frames later without waiting. A request copies a
// source buffer into the next slot; collections hand over the data of slots
// whose copies have completed, each result once. Every copy carries its
// request id behind the data, so a reused buffer whose new copy has not been
// submitted yet is never mistaken for the new result. Single owner, render
// thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_gpu_shared::request_readback {

inline constexpr std::size_t kSlotCount = 4;
inline constexpr std::string_view kLogTarget = "tavik_gpu_shared::request_readback";

struct ReadbackSlot {
  std::optional<std::uint64_t> request_id;
  std::optional<std::chrono::steady_clock::time_point> requested_at;
  // The source's bytes followed by the 8-byte request id of the copy.
  std::shared_ptr<tavik_render_backend_api::Buffer> buffer;
  bool drained = false;
};

struct ReadbackRing {
  explicit ReadbackRing(std::string name) : name(std::move(name)) {}

  std::array<ReadbackSlot, kSlotCount> slots;
  std::string name;
  // Replaced buffers, kept until three more requests have been made.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<tavik_render_backend_api::Buffer>>> retired;
  std::uint64_t request_counter = 0;
  std::uint32_t last_latency_requests = 0;
  float last_latency_ms = 0.0f;
};

// Bytes a slot's buffer holds behind the source's data.
inline constexpr std::uint64_t kRequestTagSize = 8;

void request(ReadbackRing& ring, tavik_render_backend_api::Device& device,
             tavik_render_backend_api::DmaCommandEncoder& dma_encoder,
             const std::shared_ptr<tavik_render_backend_api::Buffer>& source);

// Every completed, not yet collected result, oldest request first.
void collect_completed(ReadbackRing& ring, const std::function<void(std::span<const std::uint32_t>)>& consumer);

// The newest completed result not handed over before, replacing `out`'s
// contents; older results are superseded. False, `out` untouched, when none.
bool collect_latest(ReadbackRing& ring, std::vector<std::uint32_t>& out);

}  // namespace tavik_gpu_shared::request_readback
