// "Terrain Debug Tools" on a headless interface: the window shows its one
// button, and pressing it asks for every terrain page to be generated again,
// once.
#include <gtest/gtest.h>
#include <imgui.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include "tavik_terrain/terrain.hpp"

namespace tavik_terrain {
namespace {

using tavik_interface::testing::HeadlessUi;

TEST(TerrainDebugUi, TheButtonAsksForARerenderOnce) {
  HeadlessUi ui;
  Terrain terrain(std::nullopt, nullptr);
  bool open = true;
  const auto frame = [&] { return ui.frame([&] { terrain.debug_ui(&open); }); };
  EXPECT_NE(frame().find(std::string(kRerenderButton)), std::string::npos);
  EXPECT_FALSE(terrain.take_rerender_request()) << "drawing alone asks for nothing";
  const std::string window(kDebugWindowTitle);
  const std::string button(kRerenderButton);
  const ImGuiID id = HeadlessUi::item_id(window.c_str(), button.c_str());
  ASSERT_NE(id, 0u);
  HeadlessUi::activate(id);
  frame();
  frame();
  EXPECT_TRUE(terrain.take_rerender_request());
  EXPECT_FALSE(terrain.take_rerender_request());
  open = false;
  EXPECT_EQ(frame().find(std::string(kRerenderButton)), std::string::npos) << "a closed window draws nothing";
}

}  // namespace
}  // namespace tavik_terrain
