// The "Upscaler" window on a headless screen: picking an entry of the list
// posts that upscaler's default request (and nothing else), an unsupported
// entry cannot be picked, and switching FSR 1's sharpening on starts the
// attenuation at 1.0 whatever it was. With the vendor libraries of a folder of
// the test's own, a picked vendor upscaler shows its own panel once prepared,
// and a change there asks for the same upscaler with the new quality.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "fake_ngx.hpp"
#include "item_probe.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_upscaling/upscaler.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling {
namespace {

class UpscalerSettingsWindow : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{400.0F, 300.0F};

  void SetUp() override {
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    ImGui::GetIO().MouseDoubleClickTime = 0.0F;
    ImGui::GetIO().MouseDragThreshold = 0.0F;
    frame();
  }

  void frame() {
    ImGui::NewFrame();
    shown->settings_window(context, &open);
    (void)context.end_frame();
  }
  // Where the mouse hovers the item `label` of the window `window`.
  std::optional<ImVec2> locate(const char* label, const char* window) {
    return tavik_upscaling::testing::locate_item([this] { frame(); }, kDisplay, label, window);
  }
  void click(ImVec2 at) {
    tavik_upscaling::testing::click_at([this] { frame(); }, at);
  }
  // Opens the "Upscaler type" list; true when it opened.
  bool open_list() {
    const std::optional<ImVec2> combo = locate("Upscaler type", "Upscaler");
    if (!combo) return false;
    click(*combo);
    return true;
  }

  tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  Upscaler upscaler = *Upscaler::create({kRequestFsr1, 1, 0, 1});
  Upscaler* shown = &upscaler;  // the upscaler whose window each frame draws
  bool open = true;
};

// The list's popup, the first popup the window opens.
constexpr const char* kListPopup = "##Combo_00";

TEST_F(UpscalerSettingsWindow, PickingAnEntryPostsItsDefaultRequestButUnsupportedEntriesCannotBePicked) {
  ASSERT_TRUE(open_list());
  const std::optional<ImVec2> first = locate("FSR 1", kListPopup);
  const std::optional<ImVec2> last = locate("Fallback", kListPopup);
  ASSERT_TRUE(first && last);
  // The entries are evenly spaced; "DLSS" is the sixth of eight.
  const float spacing = (last->y - first->y) / 7.0F;
  click(ImVec2(last->x, first->y + 5.0F * spacing));
  EXPECT_FALSE(upscaler.pending_request().has_value());

  if (ImGui::FindWindowByName(kListPopup) == nullptr || !ImGui::FindWindowByName(kListPopup)->Active) {
    ASSERT_TRUE(open_list());
  }
  const std::optional<ImVec2> fallback = locate("Fallback", kListPopup);
  ASSERT_TRUE(fallback);
  click(*fallback);
  EXPECT_EQ(upscaler.pending_request(), default_request(UpscalerIndex::Fallback));
  // Nothing changes until the next prepare.
  EXPECT_EQ(upscaler.upscaler_type(), 0);
}

TEST_F(UpscalerSettingsWindow, SwitchingSharpeningOnStartsTheAttenuationAtOneStop) {
  auto& fsr = std::get<fsr1::Fsr1Upscaler>(upscaler.active());
  fsr.sharpening = 0.25F;
  frame();
  const std::optional<ImVec2> checkbox = locate("Enable sharpening pass", "Upscaler");
  ASSERT_TRUE(checkbox);
  click(*checkbox);
  EXPECT_FALSE(fsr.sharpening.has_value());
  click(*checkbox);
  EXPECT_EQ(fsr.sharpening, 1.0F);
  EXPECT_FALSE(upscaler.pending_request().has_value());
}

// DLSS's feature creation on a stand-in command buffer.
struct StandInQueue final : dlss::CreationQueue {
  std::expected<void, std::string> record_and_wait(
      const std::function<std::expected<void, std::string>(std::uint64_t)>& record) override {
    return record(0xCB);
  }
};

TEST_F(UpscalerSettingsWindow, APickedVendorUpscalerShowsItsPanelWhoseChangeAsksForItAgain) {
  using Vendor = tavik_render_backend_api_types::Vendor;
  struct Case {
    UpscalerIndex index;
    std::function<void(testing::VendorFolder&)> install;
    VendorDevice device;
    const char* panel;      // the panel's list
    const char* current;    // its entry for the default request's quality
    const char* other;      // the entry the test picks there
    UpscalerRequest again;  // what that pick asks for
  };
  VendorDevice dx12;  // XeSS is answered on Direct3D 12 with dp4a
  dx12.backend = tavik_render_backend_api::RenderBackendType::Dx12;
  dx12.vendor = Vendor::named(Vendor::Kind::Intel);
  dx12.supports_dp4a = true;
  VendorDevice nvidia;
  nvidia.vendor = Vendor::named(Vendor::Kind::Nvidia);
  nvidia.vulkan.emplace();
  VendorDevice neural;
  neural.vendor = Vendor::named(Vendor::Kind::Arm);
  neural.nss.neural_graphics = {true, true, true};
  const Case cases[] = {
      {UpscalerIndex::Xess,
       [](testing::VendorFolder& v) { v.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName); },
       dx12,
       "Upscale Mode",
       "ULTRA_QUALITY_PLUS",
       "QUALITY",
       {kRequestXess, 0, 103, 1}},
      {UpscalerIndex::Dlss,
       [](testing::VendorFolder& v) {
         v.install(TAVIK_FAKE_NGX_PATH, dlss::kLibraryFileName);
         v.fake_state<testing::FakeNgxState>(dlss::kLibraryFileName, "fake_ngx_state").reset();
       },
       nvidia,
       "DLSS Quality",
       "Quality",
       "Balanced",
       {kRequestDlss, 0, 1, 1}},
      {UpscalerIndex::Nss,
       [](testing::VendorFolder& v) {
         v.install(TAVIK_FAKE_FFX_SDK_PATH, arm_ng::kLibraryFileName);
         auto& fake = v.sdk_state(arm_ng::kLibraryFileName);
         fake.reset();
         fake.version_ids = {1};
         fake.version_names = {"2.1.0"};
       },
       neural,
       "Upscale Mode",
       "Quality",
       "Performance",
       {kRequestNss, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    const std::string name(kUpscalerNames.at(static_cast<std::size_t>(c.index)));
    SCOPED_TRACE(name);
    testing::VendorFolder folder;
    c.install(folder);
    auto created =
        Upscaler::create({kRequestFsr1, 1, 0, 1}, {c.device, std::make_shared<StandInQueue>()}, folder.loader());
    ASSERT_TRUE(created.has_value()) << testing::error_text(created);
    Upscaler vendored = std::move(*created);
    shown = &vendored;
    ASSERT_TRUE(vendored.prepare({640, 360}).has_value());

    ASSERT_TRUE(open_list());
    const std::optional<ImVec2> entry = locate(name.c_str(), kListPopup);
    ASSERT_TRUE(entry);
    click(*entry);
    EXPECT_EQ(vendored.pending_request(), default_request(c.index));
    // FSR 1 stays, with its own panel, until the next prepare.
    EXPECT_TRUE(locate("Enable sharpening pass", "Upscaler").has_value());
    EXPECT_FALSE(locate("DLSS Quality", "Upscaler").has_value());

    ASSERT_EQ(vendored.prepare({640, 360}), true);
    ASSERT_EQ(vendored.upscaler_type(), static_cast<std::int32_t>(c.index));
    EXPECT_FALSE(locate("Enable sharpening pass", "Upscaler").has_value());
    const std::optional<ImVec2> panel = locate(c.panel, "Upscaler");
    ASSERT_TRUE(panel);
    click(*panel);
    // The default request's quality is the list's current entry.
    const bool current_selected = std::visit(
        [&](const auto& active) {
          using T = std::decay_t<decltype(active)>;
          if constexpr (std::is_same_v<T, std::unique_ptr<xess::XessUpscaler>>) {
            return xess::quality_name(active->quality()) == c.current;
          } else if constexpr (std::is_same_v<T, dlss::DlssUpscaler>) {
            return dlss::quality_shown_name(active.quality()) == c.current;
          } else if constexpr (std::is_same_v<T, arm_ng::NssUpscaler>) {
            return arm_ng::kQualityNames.at(active.quality_mode()) == c.current;
          } else {
            return false;
          }
        },
        vendored.active());
    EXPECT_TRUE(current_selected);
    EXPECT_TRUE(locate(c.current, kListPopup).has_value());
    const std::optional<ImVec2> other = locate(c.other, kListPopup);
    ASSERT_TRUE(other);
    click(*other);
    EXPECT_EQ(vendored.pending_request(), c.again);
    ASSERT_EQ(vendored.prepare({640, 360}), true);
    EXPECT_EQ(vendored.upscaler_type(), static_cast<std::int32_t>(c.index));
    shown = &upscaler;
  }
}

}  // namespace
}  // namespace tavik_upscaling
