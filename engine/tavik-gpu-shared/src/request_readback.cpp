/*
 * Copies GPU buffers into a ring of CPU-readable slots and hands the results over once their
 * copies have landed. Each request takes the next counter value as its id, and the GPU writes that
 * id behind the data. Both collectors compare the id found in the buffer with the one the slot
 * expects, so a reused buffer cannot pass old contents off as new. One collector delivers each
 * finished result in order, the other takes the newest and marks the older ones as drained.
 */
#include "tavik_gpu_shared/request_readback.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_gpu_shared::request_readback {

namespace api = tavik_render_backend_api;

namespace {

// A buffer replaced at request 5 is still held at request 8, where the difference is 3, and
// released at request 9.
constexpr std::uint64_t kRetireAfterRequests = 3;

// The slot's result when its copy has completed and is the one of its current
// request: the data words without the trailing id.
std::optional<std::span<const std::uint32_t>> completed_words(const ReadbackSlot& slot) {
  if (!slot.request_id || slot.buffer == nullptr) return std::nullopt;
  const auto bytes = slot.buffer->readback_contents();
  if (!bytes || bytes->size() < kRequestTagSize) return std::nullopt;
  const std::span<const std::byte> data = bytes->first(bytes->size() - kRequestTagSize);
  std::uint64_t tag = 0;
  // Copied bytewise because the id follows data of arbitrary length and may not be aligned for a
  // 64-bit read.
  std::memcpy(&tag, bytes->data() + data.size(), sizeof(tag));
  if (tag != *slot.request_id) return std::nullopt;  // the previous copy's contents
  if (reinterpret_cast<std::uintptr_t>(data.data()) % 4 != 0 || data.size() % 4 != 0) tavik_panic("cast_slice");
  return std::span<const std::uint32_t>(reinterpret_cast<const std::uint32_t*>(data.data()), data.size() / 4);
}

}  // namespace

void request(ReadbackRing& ring, api::Device& device, api::DmaCommandEncoder& dma_encoder,
             const std::shared_ptr<api::Buffer>& source) {
  const std::uint64_t counter = ++ring.request_counter;
  // The first comparison keeps the unsigned subtraction from wrapping.
  std::erase_if(ring.retired, [&](const auto& entry) {
    return counter > entry.first && counter - entry.first > kRetireAfterRequests;
  });
  // The mask works as a modulo as long as kSlotCount is a power of two. With four slots, request 5
  // lands in slot 1 again.
  const std::size_t index = counter & (kSlotCount - 1);
  ReadbackSlot& slot = ring.slots[index];
  if (slot.request_id && !slot.drained) {
    TAVIK_WARN(
        kLogTarget,
        "{}: ring slot {} overwritten before it was drained; those requests are dropped and will be re-requested",
        ring.name, index);
  }
  const std::uint64_t size = source->size_in_bytes() + kRequestTagSize;
  // The size has to match exactly, since the id is looked for in the last bytes of the buffer.
  if (slot.buffer == nullptr || slot.buffer->size_in_bytes() != size) {
    auto buffer = device.create_buffer(fmt::format("{} readback", ring.name), size,
                                       {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    // Earlier recorded copies may still target the old buffer, so it is parked in the retired list
    // instead of being released here.
    if (slot.buffer != nullptr) ring.retired.emplace_back(counter, std::move(slot.buffer));
    slot.buffer = std::move(buffer);
  }
  slot.request_id = counter;
  slot.requested_at = std::chrono::steady_clock::now();
  slot.drained = false;

  const auto tag =
      device.create_buffer_with_data(fmt::format("{} readback tag", ring.name),
                                     {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
                                     std::as_bytes(std::span(&counter, 1)));
  dma_encoder.copy_buffer_to_buffer_range(source, 0, slot.buffer, 0, source->size_in_bytes());
  // The id goes directly behind the data, where completed_words looks for it.
  dma_encoder.copy_buffer_to_buffer_range(tag, 0, slot.buffer, source->size_in_bytes(), kRequestTagSize);
  dma_encoder.mark_buffer_for_readback(slot.buffer);
}

void collect_completed(ReadbackRing& ring, const std::function<void(std::span<const std::uint32_t>)>& consumer) {
  std::array<std::size_t, kSlotCount> order{};
  std::iota(order.begin(), order.end(), 0);
  // Slots without a request sort first and are skipped below; the others follow from the oldest id
  // to the newest.
  std::ranges::stable_sort(order, {}, [&](std::size_t i) {
    const auto& id = ring.slots[i].request_id;
    return id ? std::pair{1, *id} : std::pair{0, std::uint64_t{0}};
  });
  for (const std::size_t index : order) {
    ReadbackSlot& slot = ring.slots[index];
    if (slot.drained) continue;
    const auto words = completed_words(slot);
    if (!words) continue;
    // The words point into the slot's buffer, which a later request may overwrite, so the consumer
    // must copy what it wants to keep.
    consumer(*words);
    const std::uint64_t id = *slot.request_id;
    ring.last_latency_requests = static_cast<std::uint32_t>(ring.request_counter > id ? ring.request_counter - id : 0);
    ring.last_latency_ms =
        slot.requested_at
            ? std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - *slot.requested_at).count()
            : 0.0f;
    slot.request_id.reset();
    slot.drained = true;
  }
}

// Returns false and leaves out untouched when nothing has completed or the newest completed result
// was taken before.
bool collect_latest(ReadbackRing& ring, std::vector<std::uint32_t>& out) {
  std::array<std::size_t, kSlotCount> order{};
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, std::greater{}, [&](std::size_t i) { return ring.slots[i].request_id.value_or(0); });
  for (const std::size_t index : order) {
    ReadbackSlot& chosen = ring.slots[index];
    const auto words = completed_words(chosen);
    if (!words) continue;
    const bool already_drained = chosen.drained;
    // Older results count as superseded, while newer requests still in flight stay open. The ids
    // are kept, so a repeated call finds the same slot and sees that it is drained.
    for (ReadbackSlot& slot : ring.slots) {
      if (slot.request_id && *slot.request_id <= *chosen.request_id) slot.drained = true;
    }
    if (already_drained) return false;
    out.assign(words->begin(), words->end());
    return true;
  }
  return false;
}

}  // namespace tavik_gpu_shared::request_readback
