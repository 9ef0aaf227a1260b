// The upscaler front end with the vendor libraries of a vendor folder of the
// test's own: a selected XeSS, DLSS or NSS upscaler becomes the active one,
// draws its pass once `prepare` has initialised it and the linear upsample
// before; a failed initialisation leaves the fallback; a missing library keeps
// the fallback warning.
#include <gtest/gtest.h>

#include <functional>

#include "fake_ngx.hpp"
#include "fake_xess.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_upscaling/upscaler.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling {
namespace {

namespace api = tavik_render_backend_api;
namespace rb = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;
using testing::VendorFolder;
using Vendor = tavik_render_backend_api_types::Vendor;

// DLSS's feature creation on a stand-in command buffer.
struct VendorFrontEndStandInQueue final : dlss::CreationQueue {
  std::expected<void, std::string> record_and_wait(
      const std::function<std::expected<void, std::string>(std::uint64_t)>& record) override {
    return record(0xCB);
  }
};

// One vendor upscaler as the tests install and offer it: the library in the
// folder, a device it accepts, and what a failing initialisation looks like.
struct Vendored {
  const char* name;
  UpscalerIndex index;
  const char* pass;
  std::function<void(VendorFolder&)> install;
  VendorDevice device;
  // Makes the library refuse the next initialisation (after the probe ran).
  std::function<void(VendorFolder&)> break_init;
  const char* init_error;
};

std::vector<Vendored> vendored() {
  VendorDevice dx12;  // XeSS is answered on Direct3D 12 with dp4a
  dx12.backend = rb::RenderBackendType::Dx12;
  dx12.vendor = Vendor::named(Vendor::Kind::Intel);
  dx12.supports_dp4a = true;
  VendorDevice nvidia;
  nvidia.vendor = Vendor::named(Vendor::Kind::Nvidia);
  nvidia.vulkan.emplace();
  VendorDevice neural;
  neural.vendor = Vendor::named(Vendor::Kind::Arm);
  neural.nss.neural_graphics = {true, true, true};
  return {
      {"XeSS", UpscalerIndex::Xess, "Xess upscale",
       [](VendorFolder& v) { v.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName); }, dx12,
       [](VendorFolder& v) {
         v.fake_state<testing::FakeXessState>(xess::kLibraryFileName, "fake_xess_state").optimal_driver_code = 2;
       },
       "XeSS init failed: Xess error: An old or outdated driver."},
      {"DLSS", UpscalerIndex::Dlss, "DLSS_Upsample",
       [](VendorFolder& v) {
         v.install(TAVIK_FAKE_NGX_PATH, dlss::kLibraryFileName);
         v.fake_state<testing::FakeNgxState>(dlss::kLibraryFileName, "fake_ngx_state").reset();
       },
       nvidia,
       [](VendorFolder& v) {
         v.fake_state<testing::FakeNgxState>(dlss::kLibraryFileName, "fake_ngx_state").create_result =
             testing::FakeNgxState::kFail;
       },
       "DLSS init failed: Failed to create DLSS Vulkan super sampling feature: NGX error 0xbad00000"},
      {"NSS", UpscalerIndex::Nss, "NSS Upscale Pass",
       [](VendorFolder& v) {
         v.install(TAVIK_FAKE_FFX_SDK_PATH, arm_ng::kLibraryFileName);
         auto& fake = v.sdk_state(arm_ng::kLibraryFileName);
         fake.reset();
         fake.version_ids = {1};
         fake.version_names = {"2.1.0"};
       },
       neural, [](VendorFolder& v) { v.sdk_state(arm_ng::kLibraryFileName).create_code = 0x80000001; },
       "NSS init failed: "},
  };
}

class VendorFrontEnd : public ::testing::Test {
 protected:
  rg::RenderGraphTexture texture(const char* name, Resolution size) {
    return graph.create_texture(
        name, rg::TextureDesc::create(
                  rg::TextureDimension::d2(size[0], size[1]), api::TextureFormat::R8g8b8a8Unorm,
                  api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE | api::TextureUsage::RENDER_TARGET));
  }
  // The names of the passes one `upscale` records, with every temporal input
  // or without motion vectors.
  std::vector<std::string> upscale_passes(Upscaler& upscaler, bool with_motion_vectors = true) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    const auto colour = texture("colour", {320, 180});
    const auto depth = texture("depth", {320, 180});
    const auto motion = texture("motion vectors", {320, 180});
    const auto output = texture("Upscaled output texture", kDisplay);
    upscaler.upscale(graph, pipelines, {colour, output, &depth, with_motion_vectors ? &motion : nullptr}, {});
    std::vector<std::string> names;
    for (const auto& pass : graph.passes()) names.emplace_back(pass.name.view());
    return names;
  }
  static Upscaler make(const VendorFolder& folder, const VendorDevice& device, UpscalerIndex index) {
    auto created = Upscaler::create(default_request(index), {device, std::make_shared<VendorFrontEndStandInQueue>()},
                                    folder.loader());
    EXPECT_TRUE(created.has_value()) << testing::error_text(created);
    return std::move(*created);
  }
  static std::vector<std::string> messages_at(Level level) {
    std::vector<std::string> kept;
    for (const auto& record : capture_logs().records()) {
      if (record.target == "tavik_upscaling" && record.level == level) kept.push_back(record.message);
    }
    return kept;
  }

  static constexpr Resolution kDisplay{640, 360};
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

using Passes = std::vector<std::string>;

TEST_F(VendorFrontEnd, ASelectedVendorUpscalerIsActiveAndDrawsItsPassOnceInitialised) {
  for (const Vendored& c : vendored()) {
    SCOPED_TRACE(c.name);
    VendorFolder folder;
    c.install(folder);
    Upscaler upscaler = make(folder, c.device, c.index);
    EXPECT_TRUE(upscaler.supported(c.index));
    EXPECT_EQ(upscaler.upscaler_type(), static_cast<std::int32_t>(c.index));
    // Not initialised for a display yet: the frame is scaled linearly.
    EXPECT_EQ(upscale_passes(upscaler), Passes{"Linear upsample"});
    capture_logs().clear();
    ASSERT_EQ(upscaler.prepare(kDisplay), true);
    EXPECT_EQ(messages_at(Level::Error), Passes{});
    EXPECT_EQ(upscaler.upscaler_type(), static_cast<std::int32_t>(c.index));
    EXPECT_EQ(upscale_passes(upscaler), Passes{c.pass});
    // A frame without motion vectors is scaled linearly and switches to the fallback at the next prepare.
    capture_logs().clear();
    EXPECT_EQ(upscale_passes(upscaler, false), Passes{"Linear upsample"});
    EXPECT_EQ(messages_at(Level::Warn),
              Passes{std::string(c.name) + " is in use, but the required input textures "
                                           "were not provided. Switching to Fallback upscaler"});
    EXPECT_EQ(upscaler.upscaler_type(), static_cast<std::int32_t>(c.index));
    ASSERT_EQ(upscaler.prepare(kDisplay), true);
    EXPECT_EQ(upscaler.upscaler_type(), kFallbackType);
  }
}

TEST_F(VendorFrontEnd, NssRendersAtHalfTheDisplayRoundedDown) {
  const Vendored c = vendored()[2];
  VendorFolder folder;
  c.install(folder);
  Upscaler upscaler = make(folder, c.device, c.index);
  const struct {
    Resolution display, render;
  } cases[] = {{{3840, 2161}, {1920, 1080}}, {{641, 361}, {320, 180}}, {{1, 1}, {0, 0}}};
  for (const auto& size : cases) {
    ASSERT_TRUE(upscaler.prepare(size.display).has_value());
    ASSERT_EQ(upscaler.upscaler_type(), static_cast<std::int32_t>(UpscalerIndex::Nss));
    EXPECT_EQ(upscaler.render_resolution(size.display), size.render) << size.display[0];
  }
}

TEST_F(VendorFrontEnd, XessAndDlssTakeTheStandardPhaseCountAndLogEachNewCountOnce) {
  for (const Vendored& c : {vendored()[0], vendored()[1]}) {
    SCOPED_TRACE(c.name);
    VendorFolder folder;
    c.install(folder);
    Upscaler upscaler = make(folder, c.device, c.index);
    ASSERT_EQ(upscaler.prepare(kDisplay), true);
    ASSERT_EQ(upscaler.upscaler_type(), static_cast<std::int32_t>(c.index));
    capture_logs().clear();
    const struct {
      std::uint32_t render, display, count;
    } calls[] = {{1280, 2560, 32}, {1280, 2560, 32}, {1920, 1920, 8}, {1920, 1920, 8}, {1280, 2560, 32}};
    for (const auto& call : calls) {
      EXPECT_EQ(upscaler.jitter_phase_count(call.render, call.display), call.count) << call.render;
    }
    EXPECT_EQ(messages_at(Level::Info), (Passes{"Camera jitter sequence: Halton23 with 32 phases (1280 -> 2560)",
                                                "Camera jitter sequence: Halton23 with 8 phases (1920 -> 1920)",
                                                "Camera jitter sequence: Halton23 with 32 phases (1280 -> 2560)"}));
  }
}

TEST_F(VendorFrontEnd, ADlssUpscalerWithoutItsFeatureScalesLinearly) {
  const Vendored c = vendored()[1];
  VendorFolder folder;
  c.install(folder);
  Upscaler upscaler = make(folder, c.device, c.index);
  // A degenerate display makes no feature, and is no failure.
  ASSERT_EQ(upscaler.prepare({0, 0}), true);
  EXPECT_EQ(upscaler.upscaler_type(), static_cast<std::int32_t>(UpscalerIndex::Dlss));
  EXPECT_EQ(upscale_passes(upscaler), Passes{"Linear upsample"});
}

TEST_F(VendorFrontEnd, AFailedInitialisationLeavesTheFallbackAndSaysWhy) {
  for (const Vendored& c : vendored()) {
    SCOPED_TRACE(c.name);
    VendorFolder folder;
    c.install(folder);
    Upscaler upscaler = make(folder, c.device, UpscalerIndex::Fsr1);
    // Switched to at run time, as the settings window asks for it.
    upscaler.request(default_request(c.index));
    c.break_init(folder);
    capture_logs().clear();
    ASSERT_EQ(upscaler.prepare(kDisplay), true);
    const Passes errors = messages_at(Level::Error);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_TRUE(errors[0].starts_with(c.init_error)) << errors[0];
    EXPECT_EQ(upscaler.upscaler_type(), kFallbackType);
    EXPECT_EQ(upscale_passes(upscaler), Passes{"Linear upsample"});
  }
}

TEST_F(VendorFrontEnd, WithoutTheLibraryARequestKeepsTheFallbackWarning) {
  for (const Vendored& c : vendored()) {
    SCOPED_TRACE(c.name);
    VendorFolder empty;
    capture_logs().clear();
    Upscaler upscaler = make(empty, c.device, c.index);
    EXPECT_FALSE(upscaler.supported(c.index));
    EXPECT_EQ(messages_at(Level::Warn), Passes{std::string(c.name) + " is not supported. Using Fallback instead."});
    EXPECT_EQ(upscaler.upscaler_type(), kFallbackType);
    ASSERT_EQ(upscaler.prepare(kDisplay), true);
    EXPECT_EQ(upscale_passes(upscaler), Passes{"Linear upsample"});
  }
}

}  // namespace
}  // namespace tavik_upscaling
