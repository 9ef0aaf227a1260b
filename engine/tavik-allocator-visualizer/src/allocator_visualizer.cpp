/*
 * Turns a snapshot of the allocator's state into ImGui windows or plain text. The entry points
 * that take a device get the snapshot from find_allocator, do nothing when there is none, and
 * otherwise pass it to a view or formatter that needs no device, so hand-built states work as
 * well. The breakdown and the report share the order of largest_first, whose entries point into
 * the snapshot, which therefore has to outlive them. The set of opened blocks in AllocatorWindows
 * carries over between frames: clicks on the block maps add to it, and the loop after the heap
 * tree draws and prunes it.
 */
#include "tavik_allocator_visualizer/allocator_visualizer.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_foundation/panic.hpp"

namespace tavik_allocator_visualizer {
namespace {

namespace api = tavik_render_backend_api;

// The state of the device's allocator, or nothing for a back end without one
// (Direct3D 12 has none yet).
std::optional<AllocatorState> find_allocator(const api::Device& device) {
  const RenderBackendType type = api::backend_type(device);
  switch (type) {
    case RenderBackendType::Vulkan: return tavik_render_backend_vulkan::allocator_state(device);
    case RenderBackendType::Dx12:
    case RenderBackendType::None: return std::nullopt;
    // Metal leaves the switch and reaches the panic below, unlike Dx12 and None, which are
    // ordinary cases with an empty answer.
    case RenderBackendType::Metal: break;
  }
  tavik_panic(fmt::format("internal error: entered unreachable code: Render Backend {} is unsupported on this platform",
                          api::backend_type_name(type)));
}

// Divides by 1024 until the value drops below 1024 or the units run out: 1536 becomes "1.50 KiB"
// and 64 << 20 becomes "64.00 MiB".
std::string bytes_text(std::uint64_t bytes) {
  constexpr std::array<std::string_view, 5> kUnits{"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The bound on the unit keeps the index inside kUnits, so 2048 TiB stays "2048.00 TiB".
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // Plain bytes are printed from the integer, so 1023 gives "1023 B" with no decimals.
  return unit == 0 ? fmt::format("{} B", bytes) : fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string heap_flags_text(std::uint32_t flags) {
  std::vector<std::string_view> names;
  if ((flags & 0x1u) != 0) names.push_back("DEVICE_LOCAL");
  if ((flags & 0x2u) != 0) names.push_back("MULTI_INSTANCE");
  return names.empty() ? "0x0" : fmt::format("{}", fmt::join(names, " | "));
}

// Borrows the allocation from the state it was collected from and is valid only while that state
// lives unchanged. The block index is kept beside it because the views and the report print it.
struct PlacedAllocation {
  const AllocatorState::Allocation* allocation;
  std::size_t block;
};

// Every allocation, largest first; equal sizes in block and offset order.
std::vector<PlacedAllocation> largest_first(const AllocatorState& state) {
  std::vector<PlacedAllocation> all;
  for (std::size_t b = 0; b < state.blocks.size(); ++b) {
    for (const auto& allocation : state.blocks[b].allocations) all.push_back({&allocation, b});
  }
  // The list was filled block by block, and a stable sort keeps that order among equal sizes, so
  // rows of the same size do not swap places between frames while the state is unchanged.
  std::ranges::stable_sort(all, [](const PlacedAllocation& a, const PlacedAllocation& b) {
    return a.allocation->size > b.allocation->size;
  });
  return all;
}

ImU32 colour(const std::array<std::uint8_t, 3>& rgb) { return IM_COL32(rgb[0], rgb[1], rgb[2], 255); }

std::uint64_t allocated_bytes(const AllocatorState::Block& block) {
  std::uint64_t total = 0;
  for (const auto& allocation : block.allocations) total += allocation.size;
  return total;
}

// Paints over the last submitted ImGui item, so it must be called directly after the item that
// reserves the space, with the same width. The whole bar is filled as free first and the
// allocations are drawn on top, which leaves the gaps between them visible as free memory.
void block_map(const AllocatorWindows& windows, const AllocatorState::Block& block, float width) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, colour(windows.colors().free));
  const ImU32 used = colour(block.linear ? windows.colors().linear : windows.colors().non_linear);
  // Pixels per byte; an empty block gets 0 rather than a division by zero. With a width of 600 and
  // a 64 MiB block, an allocation of 1 MiB at offset 32 MiB runs from 300 to about 309.4 pixels.
  // The product is formed in double because a float cannot hold large byte offsets exactly.
  const double scale = block.size == 0 ? 0.0 : static_cast<double>(width) / static_cast<double>(block.size);
  for (const auto& allocation : block.allocations) {
    const float x0 = min.x + static_cast<float>(static_cast<double>(allocation.offset) * scale);
    const float x1 = min.x + static_cast<float>(static_cast<double>(allocation.offset + allocation.size) * scale);
    // At least one pixel wide, or small allocations would vanish: 4 KiB in that 64 MiB block
    // covers only about 0.04 pixels.
    draw->AddRectFilled(ImVec2(x0, min.y), ImVec2(std::max(x1, x0 + 1.0f), max.y), used);
  }
}

}  // namespace

std::optional<AllocatorWindows> AllocatorWindows::create(const api::Device& device) {
  // The snapshot taken here only answers whether there is an allocator and is then dropped; the
  // windows fetch a new one on each call.
  if (!find_allocator(device)) return std::nullopt;
  return AllocatorWindows(api::backend_type(device));
}

// Names come out in ascending bit order, whatever the mix: 0x7 gives "DEVICE_LOCAL | HOST_VISIBLE
// | HOST_COHERENT".
std::string memory_property_text(std::uint32_t flags) {
  constexpr std::array<std::pair<std::uint32_t, std::string_view>, 6> kNames{{
      {0x1, "DEVICE_LOCAL"},
      {0x2, "HOST_VISIBLE"},
      {0x4, "HOST_COHERENT"},
      {0x8, "HOST_CACHED"},
      {0x10, "LAZILY_ALLOCATED"},
      {0x20, "PROTECTED"},
  }};
  std::vector<std::string_view> names;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) != 0) names.push_back(name);
  }
  return names.empty() ? "0x0" : fmt::format("{}", fmt::join(names, " | "));
}

void breakdown_view(const AllocatorState& state) {
  const std::vector<PlacedAllocation> all = largest_first(state);
  ImGui::Text("%zu allocations in %zu memory blocks", all.size(), state.blocks.size());
  constexpr ImGuiTableFlags kFlags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV;
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("allocator_breakdown", 5, kFlags)) return;
  for (const char* name : {"Name", "Size", "Block", "Offset", "Memory type"}) ImGui::TableSetupColumn(name);
  // Keeps the header row in view while the rows scroll; ImGui wants this set before the first row
  // is submitted.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  // Only the rows in view are formatted and submitted, so the cost of drawing does not grow with
  // the length of the list. The clipper assumes rows of equal height, which single-line cells
  // give.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(all.size()));
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const PlacedAllocation& placed = all[static_cast<std::size_t>(row)];
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(placed.allocation->name.c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(bytes_text(placed.allocation->size).c_str());
      ImGui::TableNextColumn();
      ImGui::Text("%zu", placed.block);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(fmt::format("{:#x}", placed.allocation->offset).c_str());
      ImGui::TableNextColumn();
      ImGui::Text("%u", state.blocks[placed.block].memory_type);
    }
  }
  ImGui::EndTable();
}

// Nests blocks under their memory type and types under their heap by matching indices, so a block
// appears once, below the type it names. The result holds only maps whose heap and type nodes are
// expanded. Begins further windows for the opened blocks, which ImGui allows while the caller's
// own window is still current.
std::vector<BlockMapItem> memory_blocks_view(AllocatorWindows& windows, const AllocatorState& state) {
  std::vector<BlockMapItem> maps;
  ImGui::Text("Allocator: %s", state.allocator.c_str());
  for (std::size_t h = 0; h < state.heaps.size(); ++h) {
    const AllocatorState::Heap& heap = state.heaps[h];
    // The identifier is separate from the label, so a node keeps its open or closed state when the
    // text of the label changes. A closed node pushes nothing and must not be popped, which is why
    // the loop continues past TreePop.
    if (!ImGui::TreeNodeEx(fmt::format("heap_{}", h).c_str(), ImGuiTreeNodeFlags_DefaultOpen, "Memory heap %zu: %s, %s",
                           h, bytes_text(heap.size).c_str(), heap_flags_text(heap.flags).c_str())) {
      continue;
    }
    for (std::size_t t = 0; t < state.memory_types.size(); ++t) {
      const AllocatorState::MemoryType& type = state.memory_types[t];
      if (type.heap_index != h) continue;
      if (!ImGui::TreeNodeEx(fmt::format("type_{}", t).c_str(), ImGuiTreeNodeFlags_DefaultOpen, "Memory type %zu: %s",
                             t, memory_property_text(type.property_flags).c_str())) {
        continue;
      }
      for (std::size_t b = 0; b < state.blocks.size(); ++b) {
        const AllocatorState::Block& block = state.blocks[b];
        if (block.memory_type != t) continue;
        ImGui::Text("Block %zu: %s, %s%s, %zu allocations, %s used", b, bytes_text(block.size).c_str(),
                    block.linear ? "linear" : "non-linear", block.dedicated ? ", dedicated" : "",
                    block.allocations.size(), bytes_text(allocated_bytes(block)).c_str());
        // ImGui asserts on a button of zero width and reads a negative one as a distance from the
        // right edge, so a very narrow window still gets one pixel.
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        if (ImGui::InvisibleButton(fmt::format("block_map_{}", b).c_str(), ImVec2(width, 16.0f))) {
          // The index goes into a set, so clicking the map of an already opened block changes
          // nothing. The loop below runs after the tree and shows the new window in this same
          // frame.
          windows.open_blocks().insert(b);
        }
        block_map(windows, block, width);
        // Drawing into the draw list submits no item, so the last item is still the button and its
        // rectangle is the clickable area.
        maps.push_back({b, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
      }
      ImGui::TreePop();
    }
    ImGui::TreePop();
  }

  // The windows of the opened blocks; a block that no longer exists closes its window.
  for (auto it = windows.open_blocks().begin(); it != windows.open_blocks().end();) {
    const std::size_t b = *it;
    if (b >= state.blocks.size()) {
      // Erasing yields the following element, so the loop header has no increment and each path
      // through the body advances the iterator itself.
      it = windows.open_blocks().erase(it);
      continue;
    }
    // ImGui sets this to false when the user presses the window's close button; the block is then
    // removed from the set, but only after End.
    bool keep = true;
    const AllocatorState::Block& block = state.blocks[b];
    if (ImGui::Begin(fmt::format("Allocator Block {}", b).c_str(), &keep)) {
      ImGui::Text("Memory type %u, %s", block.memory_type, bytes_text(block.size).c_str());
      if (ImGui::BeginTable("block_allocations", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
        for (const char* name : {"Offset", "Size", "Name"}) ImGui::TableSetupColumn(name);
        ImGui::TableHeadersRow();
        for (const auto& allocation : block.allocations) {
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(fmt::format("{:#x}", allocation.offset).c_str());
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(bytes_text(allocation.size).c_str());
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(allocation.name.c_str());
        }
        ImGui::EndTable();
      }
    }
    // End has to match Begin even when Begin returned false for a collapsed window.
    ImGui::End();
    it = keep ? std::next(it) : windows.open_blocks().erase(it);
  }
  return maps;
}

void breakdown_window(AllocatorWindows& /*windows*/, const api::Device& device, bool* open) {
  // Fetched before Begin, so a device without an allocator does not even get an empty window.
  const std::optional<AllocatorState> state = find_allocator(device);
  if (!state) return;
  // A collapsed window skips the view and with it the sorting of all allocations.
  if (ImGui::Begin("Allocator Breakdown", open)) breakdown_view(*state);
  ImGui::End();
}

std::vector<BlockMapItem> memory_blocks_window(AllocatorWindows& windows, const api::Device& device, bool* open) {
  const std::optional<AllocatorState> state = find_allocator(device);
  if (!state) return {};
  std::vector<BlockMapItem> maps;
  // The windows of opened blocks are submitted from inside the view, so they too are skipped while
  // this window is collapsed, and the returned list is then empty.
  if (ImGui::Begin("Allocator Memory Blocks", open)) maps = memory_blocks_view(windows, *state);
  ImGui::End();
  return maps;
}

// Block totals are summed before any text is written because the summary line precedes the blocks.
// Sizes are exact byte counts here, not the rounded units of the windows.
std::string format_allocator_report(const AllocatorState& state, std::size_t max_allocations) {
  const std::vector<PlacedAllocation> all = largest_first(state);
  std::uint64_t block_bytes = 0;
  std::uint64_t used_bytes = 0;
  for (const auto& block : state.blocks) {
    block_bytes += block.size;
    used_bytes += allocated_bytes(block);
  }
  std::string out = fmt::format("GPU memory allocator report ({})\n", state.allocator);
  out += "Memory heaps:\n";
  for (std::size_t h = 0; h < state.heaps.size(); ++h) {
    out += fmt::format("  heap {}: {} bytes, {}\n", h, state.heaps[h].size, heap_flags_text(state.heaps[h].flags));
  }
  out += "Memory types:\n";
  for (std::size_t t = 0; t < state.memory_types.size(); ++t) {
    out += fmt::format("  type {}: heap {}, {}\n", t, state.memory_types[t].heap_index,
                       memory_property_text(state.memory_types[t].property_flags));
  }
  out += fmt::format("Memory blocks: {} holding {} bytes, {} bytes in {} allocations\n", state.blocks.size(),
                     block_bytes, used_bytes, all.size());
  for (std::size_t b = 0; b < state.blocks.size(); ++b) {
    const auto& block = state.blocks[b];
    out += fmt::format("  block {}: type {}, {} bytes, {}{}, {} allocations\n", b, block.memory_type, block.size,
                       block.linear ? "linear" : "non-linear", block.dedicated ? ", dedicated" : "",
                       block.allocations.size());
  }
  // The smallest of the three wins: 70001 allocations with a request for 100000 list 65535, and a
  // request for 0 leaves just the heading. The heading gives both numbers, so a shortened list can
  // be recognised.
  const std::size_t listed = std::min({all.size(), max_allocations, kMaxReportedAllocations});
  out += fmt::format("Allocations, largest first ({} of {} listed):\n", listed, all.size());
  for (std::size_t i = 0; i < listed; ++i) {
    const PlacedAllocation& placed = all[i];
    // The debug format puts the name in quotes and escapes control characters, so a line break in
    // a name cannot split an entry over two lines.
    out += fmt::format("  {:?}: {} bytes at offset {:#x} in block {}\n", placed.allocation->name,
                       placed.allocation->size, placed.allocation->offset, placed.block);
  }
  return out;
}

std::optional<std::string> allocator_report(const api::Device& device, std::size_t max_allocations) {
  const std::optional<AllocatorState> state = find_allocator(device);
  if (!state) return std::nullopt;
  return format_allocator_report(*state, max_allocations);
}

void print_allocator_report(const api::Device& device, std::size_t max_allocations) {
  if (const std::optional<std::string> report = allocator_report(device, max_allocations)) {
    // Written as raw bytes with an explicit length, so a percent sign in an allocation name is not
    // taken for a format directive.
    std::fwrite(report->data(), 1, report->size(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once so the report does not wait in the stdio buffer when output goes to a file
    // or pipe.
    std::fflush(stdout);
  }
}

}  // namespace tavik_allocator_visualizer
