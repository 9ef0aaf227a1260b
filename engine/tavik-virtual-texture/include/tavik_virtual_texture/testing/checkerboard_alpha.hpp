#pragma once
// For the tests of passes that cut surfaces out by a virtual base-colour
// map's alpha: a 1024 x 512 BC7 map whose level 0's alpha is a checkerboard
// of 128-texel squares, clear and opaque (its other levels opaque), streamed
// as texture 0 of a system of its own and stored whole as a classical map
// (gpu_fixture.hpp). Nothing of it is resident until `make_finest_resident`;
// a pass reading it before then must draw the surface as with no map, and
// after it as through `whole` (`expect_solid_until_resident_then_classical`).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "tavik_virtual_texture/testing/gpu_fixture.hpp"
#include "tavik_virtual_texture/testing/tiled_bc7.hpp"

namespace tavik_virtual_texture::testing {

// How many of two frames' values differ; frames of other sizes fail the calling test.
template <class T>
std::size_t count_differing(const std::vector<T>& a, const std::vector<T>& b) {
  EXPECT_EQ(a.size(), b.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) count += a[i] != b[i] ? 1 : 0;
  return count;
}

struct CheckerboardAlphaMap {
  static constexpr std::uint32_t kWidth = 1024;
  static constexpr std::uint32_t kHeight = 512;
  static constexpr std::uint32_t kMips = 11;

  std::unique_ptr<VirtualTextureSystem> system;
  StreamedAndWholeBc7 map;

  // Level 0's squares of 32 x 32 blocks alternate clear and opaque; the other levels are opaque.
  static std::array<std::byte, 16> block(std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
    const bool clear = level == 0 && ((bx / 32 + by / 32) & 1) != 0;
    return solid_bc7_block(bx & 127, by & 127, 64, clear ? 0 : 127);
  }

  // Registered and served one frame, nothing resident yet. Fails the calling
  // test (and returns nothing) when a step is refused.
  static std::optional<CheckerboardAlphaMap> create(api::Device& device) {
    auto system = std::make_unique<VirtualTextureSystem>(
        device, VirtualTextureConfig{.cache_tiles = 16, .page_table_entries = 8192, .feedback_entries = 64});
    auto map = StreamedAndWholeBc7::create(device, *system, "checkerboard alpha", kWidth, kHeight, kMips, block);
    if (!map) return std::nullopt;
    service_frame(device, *system, map->streamed.queue.get());
    return CheckerboardAlphaMap{std::move(system), std::move(*map)};
  }

  // The reference a material record gives to read the map as a virtual texture.
  std::uint32_t virtual_reference() const { return kVirtualReferenceBit | map.id; }
  // The bindless index of the map stored whole.
  std::uint32_t whole_index() const { return map.whole->render_handle().index(); }

  // Serves the system until all of level 0 is resident; false (the calling
  // test failed) when it has not arrived within 20 s.
  bool make_finest_resident(api::Device& device) {
    const auto resident = [&] { return system->request_region(map.id, 0, 0, 0, kWidth, kHeight); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!resident() && std::chrono::steady_clock::now() < deadline) {
      service_frame(device, *system, map.streamed.queue.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(resident()) << "level 0 never arrived";
    if (!resident()) return false;
    service_frame(device, *system, map.streamed.queue.get());
    return true;
  }
};

// The checks a cut-out test makes of a pass with the map (whose set the
// pass's frames bind), in each of the pass's forms (`use_form` sets form i
// of `forms`, named for the trace): `frame(reference)` draws with
// base-colour map reference `reference` (none: no map) and returns the
// frame's values. The classical map's frame stands apart from the one
// without a map in more than `holes` values; the virtual map's frame equals
// the one without a map while nothing is resident, and once level 0 is, the
// classical map's: none of its values apart (`apart`, `count_differing`
// unless the pass's values may differ in their last bits).
template <class Frame>
void expect_solid_until_resident_then_classical(
    api::Device& device, CheckerboardAlphaMap& map, std::span<const char* const> forms,
    const std::function<void(std::size_t)>& use_form, const std::function<Frame(std::optional<std::uint32_t>)>& frame,
    std::size_t holes,
    const std::function<std::size_t(const Frame&, const Frame&)>& apart = count_differing<typename Frame::value_type>) {
  std::vector<Frame> solid(forms.size()), classical(forms.size());
  for (std::size_t form = 0; form < forms.size(); ++form) {
    SCOPED_TRACE(forms[form]);
    use_form(form);
    solid[form] = frame(std::nullopt);
    classical[form] = frame(map.whole_index());
    ASSERT_FALSE(solid[form].empty());
    ASSERT_GT(apart(solid[form], classical[form]), holes) << "the classical map cuts holes";
    EXPECT_EQ(count_differing(frame(map.virtual_reference()), solid[form]), 0u) << "nothing resident: drawn solid";
  }
  ASSERT_TRUE(map.make_finest_resident(device));
  for (std::size_t form = 0; form < forms.size(); ++form) {
    SCOPED_TRACE(forms[form]);
    use_form(form);
    EXPECT_EQ(apart(frame(map.virtual_reference()), classical[form]), 0u);
  }
}

}  // namespace tavik_virtual_texture::testing
