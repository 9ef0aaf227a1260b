// The per-frame rules of the frame composition: when the scene shows, which
// world update a frame makes, which renderer draws, how the history-reset
// slots alternate, when the frame index stops, the frame-rate cap a frame
// is paced at, which image-quality samples a frame hands to the run, and
// when a run's first view has settled.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <variant>
#include <vector>

#include "orsane_app/frame_composition.hpp"
#include "orsane_core/run_settings.hpp"
#include "tavik_upscaling/vendor_probe.hpp"
#include "vendor_fixture.hpp"

namespace orsane_app {
namespace {

// The world's animation clock over a sequence of frames: it follows the
// frame clock until a pause holds it, goes on without a jump after it, and
// starts over with a frame clock that did.
TEST(FrameCompositionTest, PausedAnimationsHoldTheirClockAndGoOnFromWhereTheyStood) {
  using std::chrono::seconds;
  const struct {
    int elapsed;
    bool paused;
    std::optional<int> world;  // none: the frame clock itself
  } frames[] = {
      {1, false, std::nullopt},
      {2, true, 2},
      {5, true, 2},
      {6, false, 2},
      {9, false, 5},
      {10, true, 6},
      {12, false, 6},
      {13, false, 7},
      {3, false, std::nullopt},
  };
  AnimationClock clock;
  for (const auto& frame : frames) {
    const std::optional<tavik_global_time::Duration> world = clock.advance(seconds(frame.elapsed), frame.paused);
    const std::optional<tavik_global_time::Duration> expected =
        frame.world ? std::optional<tavik_global_time::Duration>(seconds(*frame.world)) : std::nullopt;
    EXPECT_EQ(world, expected) << "at " << frame.elapsed << " s";
  }
}

// A run's first view is drawn again until four services in a row that read
// feedback requested nothing: a request starts the count over, a service
// that read no feedback (the first frames', whose read-backs are still on
// their way) neither counts nor breaks it, and the view gives up after 48
// frames however busy.
TEST(FrameCompositionTest, TheFirstViewSettlesAfterFourQuietServicesInARowAtMostFortyEightFrames) {
  struct Service {
    std::uint32_t reads;
    std::uint32_t requested;
  };
  const Service quiet{1, 0}, asking{1, 3}, unread{0, 0};
  const struct {
    const char* name;
    std::vector<Service> services;
    std::uint32_t ends_after;  // frames; 0: still settling after them all
    bool settled;
  } cases[] = {
      {"quiet from the start", {quiet, quiet, quiet, quiet}, 4, true},
      {"no read-back yet, then quiet", {unread, unread, unread, unread, quiet, quiet, quiet, quiet}, 8, true},
      {"a request starts the count over", {quiet, quiet, quiet, asking, quiet, quiet, quiet, quiet}, 8, true},
      {"three quiet are not enough", {asking, quiet, quiet, quiet}, 0, false},
      {"unread services do not count", {unread, quiet, unread, quiet, unread, quiet}, 0, false},
      {"an unread service does not break the count", {quiet, quiet, unread, quiet, quiet}, 5, true},
      {"never quiet", std::vector<Service>(60, asking), 48, false},
      {"quiet only after the bound",
       [&] {
         std::vector<Service> services(46, asking);
         services.insert(services.end(), 4, quiet);
         return services;
       }(),
       48, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirstViewSettling settling;
    EXPECT_FALSE(settling.active());
    EXPECT_FALSE(settling.frame(1, 0)) << "a settling not started ends nothing";
    settling.start();
    std::uint32_t ended = 0;
    for (const Service& service : c.services) {
      ASSERT_TRUE(settling.active());
      if (settling.frame(service.reads, service.requested)) {
        ended = settling.frames();
        break;
      }
    }
    EXPECT_EQ(ended, c.ends_after);
    EXPECT_EQ(settling.active(), c.ends_after == 0);
    if (c.ends_after != 0) {
      EXPECT_EQ(settling.settled(), c.settled);
    }
  }
  // Arrived texture pages restart a still image's accumulation, except pages
  // that only refine what a settled view showed.
  {
    FirstViewSettling never;
    EXPECT_FALSE(never.restarts_accumulation(0, 0));
    EXPECT_TRUE(never.restarts_accumulation(2, 0)) << "no settling";
    FirstViewSettling view;
    view.start();
    EXPECT_TRUE(view.restarts_accumulation(1, 0)) << "while settling";
    for (int i = 0; i < 4; ++i) view.frame(1, 0);
    ASSERT_TRUE(view.settled());
    EXPECT_FALSE(view.restarts_accumulation(0, 0));
    EXPECT_FALSE(view.restarts_accumulation(3, 0)) << "refinements of a settled view";
    EXPECT_TRUE(view.restarts_accumulation(3, 1)) << "a page where nothing was shown";
    FirstViewSettling bound;
    bound.start();
    for (std::uint32_t i = 0; i < FirstViewSettling::kMostFrames; ++i) bound.frame(1, 1);
    ASSERT_FALSE(bound.active());
    EXPECT_TRUE(bound.restarts_accumulation(1, 0)) << "a view that gave up at the bound";
  }
  // A later run settles again from nothing.
  FirstViewSettling settling;
  settling.start();
  for (int i = 0; i < 4; ++i) settling.frame(1, 0);
  ASSERT_FALSE(settling.active());
  settling.start();
  EXPECT_TRUE(settling.active());
  EXPECT_EQ(settling.frames(), 0u);
  EXPECT_FALSE(settling.settled());
}

TEST(FrameCompositionTest, TheSceneShowsInRunsAndTheFreeSceneOnly) {
  struct Case {
    ScreenKind screen;
    std::optional<std::uint8_t> photo_mode_state;
    bool shown;
  };
  const Case cases[] = {
      {ScreenKind::RunBenchmark, std::nullopt, true},
      {ScreenKind::Free, std::nullopt, true},
      {ScreenKind::RunPhotoMode, 5, true},
      {ScreenKind::RunPhotoMode, std::nullopt, true},
      {ScreenKind::RunPhotoMode, 3, false},
      {ScreenKind::StartScreen, std::nullopt, false},
      {ScreenKind::Loading, std::nullopt, false},
      {ScreenKind::ChallengeScreen, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scene_shown(c.screen, c.photo_mode_state), c.shown)
        << display_text(c.screen) << " " << (c.photo_mode_state ? int(*c.photo_mode_state) : -1);
  }
}

TEST(FrameCompositionTest, AHiddenSceneOnlyStreamsUnlessTheDemoAsksForOneFullUpdate) {
  struct Case {
    bool shown;
    bool kvf_demo;
    bool pending;
    WorldUpdate update;
    bool pending_after;
  };
  const Case cases[] = {
      {true, false, true, WorldUpdate::Full, true},           {true, true, false, WorldUpdate::Full, false},
      {false, false, true, WorldUpdate::StreamingOnly, true}, {false, true, true, WorldUpdate::Full, false},
      {false, true, false, WorldUpdate::None, false},
  };
  for (const Case& c : cases) {
    bool pending = c.pending;
    EXPECT_EQ(choose_world_update(c.shown, c.kvf_demo, pending), c.update) << c.shown << c.kvf_demo << c.pending;
    EXPECT_EQ(pending, c.pending_after) << c.shown << c.kvf_demo << c.pending;
  }
}

// A run's frames in order: the first ones the benchmark does not see (their
// slots' frames are still on the GPU) while the first measurements come back,
// then frames it sees, the end of the run, and a second run. Every sample of a
// run reaches it once, in frame order; none outlives its run.
TEST(FrameCompositionTest, EveryImageQualitySampleOfARunReachesItInFrameOrder) {
  using Samples = std::vector<std::pair<float, float>>;
  struct Frame {
    Samples collected;
    bool running;
    bool seen;
    Samples handed;
  };
  const std::pair<float, float> a{0.1F, 0.9F}, b{0.2F, 0.8F}, c{0.3F, 0.7F}, d{0.4F, 0.6F}, e{0.5F, 0.5F};
  const Frame frames[] = {
      {{}, true, false, {}},   {{a}, true, false, {}}, {{b}, true, false, {}}, {{c}, true, true, {a, b, c}},
      {{}, true, true, {}},    {{d}, true, true, {d}}, {{e}, true, false, {}}, {{}, false, false, {}},
      {{a}, false, false, {}}, {{b}, true, true, {b}},
  };
  Samples held;
  int index = 0;
  for (const Frame& frame : frames) {
    EXPECT_EQ(hand_on_image_quality(held, frame.collected, frame.running, frame.seen), frame.handed)
        << "frame " << index;
    ++index;
  }
  EXPECT_TRUE(held.empty());
}

TEST(FrameCompositionTest, HorizontalFieldOfViewFollowsTheAspectRatio) {
  const float vertical = std::numbers::pi_v<float> / 2.0F;  // 90 degrees
  EXPECT_NEAR(horizontal_fov(vertical, 1.0F), vertical, 1e-6F);
  // tan(h / 2) = 2 tan(45°) = 2.
  EXPECT_NEAR(horizontal_fov(vertical, 2.0F), 2.0F * std::atan(2.0F), 1e-6F);
}

class MarkRenderer final : public SceneRenderer {
 public:
  SceneRenderOutput render(tavik_render_graph::RenderGraph&, const SceneRenderContext&) override {
    std::abort();  // never drawn here
  }
};

TEST(FrameCompositionTest, TheRendererOfTheRunningKindDrawsElseTheOneOutsideRuns) {
  SceneRenderers renderers;
  EXPECT_EQ(renderers.find(std::nullopt), nullptr);
  EXPECT_EQ(renderers.find(4), nullptr);
  auto outside = std::make_shared<MarkRenderer>();
  auto kind_zero = std::make_shared<MarkRenderer>();
  renderers.set(0, kind_zero);
  EXPECT_EQ(renderers.find(std::nullopt), nullptr);
  EXPECT_EQ(renderers.find(0), kind_zero.get());
  renderers.set(std::nullopt, outside);
  EXPECT_EQ(renderers.find(0), kind_zero.get());
  EXPECT_EQ(renderers.find(4), outside.get());
  EXPECT_EQ(renderers.find(std::nullopt), outside.get());
  renderers.set(0, nullptr);
  EXPECT_EQ(renderers.find(0), outside.get());
}

TEST(FrameCompositionTest, TheFrameIndexStopsAtTheStopFrameWhileFramesAreStillCounted) {
  FrameCounters counters;
  counters.stop_at_frame = 2;
  std::vector<std::uint32_t> indices;
  for (int i = 0; i < 5; ++i) {
    counters.check_stop_frame();
    indices.push_back(counters.frame_index);
    counters.advance();
  }
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 2}));
  EXPECT_EQ(counters.presented, 5U);
  EXPECT_TRUE(counters.paused);

  FrameCounters unlimited;
  for (int i = 0; i < 3; ++i) {
    unlimited.check_stop_frame();
    unlimited.advance();
  }
  EXPECT_EQ(unlimited.frame_index, 3U);
  EXPECT_FALSE(unlimited.paused);
}

}  // namespace
}  // namespace orsane_app

namespace orsane_app {
namespace {

// The upscaling kinds resolved against the probe of a vendor folder, the
// program's settings take from the probe, and against every upscaler.
// Kind 6 permits only the FidelityFX and XeSS upscalers; kinds 7 to 10 take
// NSS where it runs and FSR 1 otherwise. The fakes stand in for the vendor
// libraries this machine lacks.
TEST(FrameCompositionTest, TheUpscalingKindsResolveAgainstTheUpscalersTheVendorFolderOffers) {
  namespace up = tavik_upscaling;
  using K = orsane_core::BenchmarkKind;
  using U = orsane_core::UpscalerKind;
  using Vendor = tavik_render_backend_api_types::Vendor;
  up::VendorDevice lavapipe;
  lavapipe.vendor = Vendor::named(Vendor::Kind::LLVMpipe);
  up::VendorDevice neural = lavapipe;
  neural.nss.neural_graphics = {true, true, true};
  up::VendorDevice dx12;
  dx12.backend = tavik_render_backend_api::RenderBackendType::Dx12;
  dx12.vendor = Vendor::named(Vendor::Kind::Intel);
  dx12.supports_dp4a = true;
  int native_device = 0;
  dx12.d3d12_device = &native_device;

  const auto install_nss = [](up::testing::VendorFolder& folder) {
    folder.install(TAVIK_FAKE_FFX_SDK_PATH, up::arm_ng::kLibraryFileName);
    up::testing::FakeSdkState& fake = folder.sdk_state(up::arm_ng::kLibraryFileName);
    fake.reset();
    fake.version_ids = {1};
    fake.version_names = {"2.1.0"};
  };
  const auto install_xess = [](up::testing::VendorFolder& folder) {
    folder.install(TAVIK_FAKE_XESS_PATH, up::xess::kLibraryFileName);
  };
  const auto nothing = [](up::testing::VendorFolder&) {};
  // Kind 6, then kind 7, then kind 10; none: refused.
  using Chosen = std::array<std::optional<U>, 3>;
  const struct Case {
    const char* name;
    std::function<void(up::testing::VendorFolder&)> install;
    up::VendorDevice device;
    Chosen chosen;
  } cases[] = {
      {"lavapipe, no vendor library", nothing, lavapipe, {std::nullopt, U::Fsr1, U::Fsr1}},
      {"lavapipe with the NSS library, lacking its capabilities",
       install_nss,
       lavapipe,
       {std::nullopt, U::Fsr1, U::Fsr1}},
      {"a neural-graphics device without the NSS library", nothing, neural, {std::nullopt, U::Fsr1, U::Fsr1}},
      {"a neural-graphics device with the NSS library", install_nss, neural, {std::nullopt, U::Nss, U::Nss}},
      {"Direct3D 12 with dp4a and the XeSS library", install_xess, dx12, {U::Xess, U::Fsr1, U::Fsr1}},
  };
  const K kinds[] = {K::Upscaling, K::UpscalingBrenholdToggleMode, K::UpscalingBrenholdImageQuality};
  const auto resolve = [](K kind, const orsane_core::UpscalerSupport& upscalers) {
    orsane_core::DeviceContext device;
    device.capabilities.supports_inline_ray_tracing = true;
    device.capabilities.supports_pipeline_ray_tracing = true;
    device.upscalers = upscalers;
    orsane_core::RequestedSettings request;
    request.kind = kind;
    return orsane_core::resolve_settings(request, device);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    up::testing::VendorFolder folder;
    c.install(folder);
    const up::VendorUpscalers probed = up::probe_vendor_upscalers(folder.loader(), c.device);
    const orsane_core::UpscalerSupport support = device_upscalers(probed);
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      const auto resolved = resolve(kinds[k], support);
      if (!c.chosen[k]) {
        ASSERT_FALSE(resolved.has_value()) << static_cast<int>(kinds[k]);
        EXPECT_EQ(resolved.error().to_string(), "No upscaler is available on this device/backend for Upscaling");
      } else {
        ASSERT_TRUE(resolved.has_value()) << static_cast<int>(kinds[k]) << ": " << resolved.error().to_string();
        EXPECT_EQ(resolved->values.upscaler, *c.chosen[k]) << static_cast<int>(kinds[k]);
      }
    }
  }

  orsane_core::UpscalerSupport everything{};
  everything.fill(true);
  ASSERT_TRUE(resolve(K::Upscaling, everything).has_value());
  EXPECT_EQ(resolve(K::Upscaling, everything)->values.upscaler, U::Fsr4);
  ASSERT_TRUE(resolve(K::UpscalingBrenholdImageQuality, everything).has_value());
  EXPECT_EQ(resolve(K::UpscalingBrenholdImageQuality, everything)->values.upscaler, U::Nss);
}

// The frame's upscaler takes over the program's probe: an NSS request on a
// device and folder that offer NSS makes NSS active, without a second probe.
TEST(FrameCompositionTest, TheFramesUpscalerRunsWhatTheProgramsProbeOffered) {
  namespace up = tavik_upscaling;
  up::testing::VendorFolder folder;
  folder.install(TAVIK_FAKE_FFX_SDK_PATH, up::arm_ng::kLibraryFileName);
  up::testing::FakeSdkState& fake = folder.sdk_state(up::arm_ng::kLibraryFileName);
  fake.reset();
  fake.version_ids = {1};
  fake.version_names = {"2.1.0"};
  up::UpscalerDevice device;
  device.vendor.nss.neural_graphics = {true, true, true};
  up::VendorUpscalers probed = up::probe_vendor_upscalers(folder.loader(), device.vendor);
  const orsane_core::UpscalerSupport offered = device_upscalers(probed);
  auto upscaler = up::Upscaler::create(up::default_request(up::UpscalerIndex::Nss), device, std::move(probed));
  ASSERT_TRUE(upscaler.has_value()) << upscaler.error();
  EXPECT_TRUE(offered[orsane_core::engine_index(orsane_core::UpscalerKind::Nss)]);
  EXPECT_TRUE(std::holds_alternative<up::arm_ng::NssUpscaler>(upscaler->active()));
}

}  // namespace
}  // namespace orsane_app
