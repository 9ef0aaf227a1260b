// FSR 2/3/4, NSS and XeSS against the fake libraries: the descriptors byte for
// byte at their wire offsets, the contexts they build, their queries, and what
// one evaluation records on a logging command buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "fake_ngx.hpp"
#include "fake_xess.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_upscaling/arm_ng.hpp"
#include "tavik_upscaling/dlss.hpp"
#include "tavik_upscaling/ffx.hpp"
#include "tavik_upscaling/upscaler.hpp"
#include "tavik_upscaling/vulkan_recorder.hpp"
#include "tavik_upscaling/xess.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling {
namespace {

namespace rb = tavik_render_backend_api;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;
using testing::VendorFolder;

// Expected wire bytes, written at their offsets independently of the declarations.
struct Bytes {
  std::vector<std::uint8_t> data;
  explicit Bytes(std::size_t size) : data(size, 0) {}
  template <typename T>
  Bytes& put(std::size_t offset, T value) {
    std::memcpy(data.data() + offset, &value, sizeof(T));
    return *this;
  }
  Bytes& put_bytes(std::size_t offset, const void* source, std::size_t size) {
    std::memcpy(data.data() + offset, source, size);
    return *this;
  }
};

template <typename T>
std::vector<std::uint8_t> bytes_of(const T& value) {
  std::vector<std::uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// What a pass's native recording did, in order.
class LoggingRecorder final : public NativeRecorder {
 public:
  std::array<std::uint32_t, 4> layouts{sdk::kLayoutShaderReadOnly, sdk::kLayoutShaderReadOnly,
                                       sdk::kLayoutShaderReadOnly, sdk::kLayoutGeneral};
  std::vector<std::string> log;

  // Where `resting` holds nothing, a texture rests in the layout it was tracked in.
  std::array<std::optional<std::uint32_t>, 4> resting{};

  std::uint32_t tracked_layout(std::size_t index) override { return layouts.at(index); }
  std::uint32_t resting_layout(std::size_t index) override { return resting.at(index).value_or(layouts.at(index)); }
  void barrier(std::size_t index, TextureState from, TextureState to) override {
    log.push_back(
        fmt::format("barrier {} {:#x}/{} -> {:#x}/{}", index, from.access, from.layout, to.access, to.layout));
  }
  void add_global_access(std::uint32_t access) override { log.push_back(fmt::format("global {:#x}", access)); }
  void flush_barriers() override { log.push_back("flush"); }
  void begin_scope(std::string_view name) override { log.push_back(fmt::format("scope {}", name)); }
  void end_scope() override { log.push_back("end scope"); }
  void restore_bindings() override { log.push_back("restore bindings"); }
  void* native_command_list() override {
    log.push_back("vendor work");
    return reinterpret_cast<void*>(0xC0FFEE);
  }
};

rb::TextureCreateDesc texture(std::uint32_t width, std::uint32_t height, rb::TextureFormat format) {
  rb::TextureCreateDesc desc;
  desc.format = format;
  desc.width = width;
  desc.height = height;
  desc.usage = rb::TextureUsage::SAMPLED | rb::TextureUsage::STORAGE;
  return desc;
}

UpscaleParams frame_params() {
  UpscaleParams params;
  params.jitter_offset = {0.25F, -0.5F};
  params.pre_exposure = 1.5F;
  params.exposure = 2.0F;
  params.camera_near = 0.1F;
  params.camera_far = 500.0F;
  params.vertical_fov = 1.2F;
  params.sharpness = 0.7F;
  params.frame_time_ms = 16.6F;
  params.sharpening = true;
  params.reset = true;
  return params;
}

template <typename Handle, typename Value>
class ScopedToggle {
 public:
  ScopedToggle(const Handle& handle, Value value) : handle_(handle), old_(handle.get()) { handle.set(value); }
  ~ScopedToggle() { handle_.set(old_); }

 private:
  const Handle& handle_;
  Value old_;
};

// --- FSR ------------------------------------------------------------------------

TEST(FsrDescriptors, TheDispatchIs432BytesAtTheirOffsets) {
  const ffx::DispatchTextures textures{
      sdk::ffx_resource(0x11, texture(1280, 720, rb::TextureFormat::R16g16b16a16Sfloat)),
      sdk::ffx_resource(0x22, texture(1280, 720, rb::TextureFormat::D32Float)),
      sdk::ffx_resource(0x33, texture(1280, 720, rb::TextureFormat::R16g16Sfloat)),
      sdk::ffx_resource(0x44, texture(2560, 1440, rb::TextureFormat::R16g16b16a16Sfloat)),
  };
  const UpscaleParams params = frame_params();
  const auto dispatch = ffx::dispatch_descriptor(reinterpret_cast<void*>(0xC0FFEE), textures, params, true);
  Bytes expected(432);
  expected.put<std::uint64_t>(0, 0x00010001).put<std::uint64_t>(16, 0xC0FFEE);
  expected.put_bytes(24, &textures.colour, 48).put_bytes(72, &textures.depth, 48);
  expected.put_bytes(120, &textures.motion_vectors, 48).put_bytes(312, &textures.output, 48);
  expected.put(360, -0.25F).put(364, -0.5F).put(368, -1280.0F).put(372, -720.0F);
  expected.put<std::uint32_t>(376, 1280).put<std::uint32_t>(380, 720);
  expected.put<std::uint32_t>(384, 2560).put<std::uint32_t>(388, 1440);
  expected.put<std::uint8_t>(392, 1).put(396, 0.7F).put(400, 16.6F).put(404, 1.5F).put<std::uint8_t>(408, 1);
  expected.put(412, 0.1F).put(416, 500.0F).put(420, 1.2F).put<std::uint32_t>(428, 1);
  EXPECT_EQ(bytes_of(dispatch), expected.data);
  EXPECT_EQ(ffx::dispatch_descriptor(nullptr, textures, params, false).flags, 0U);
}

TEST(FsrDescriptors, TheCreateHeadCoversTheDisplayAndDebugCheckingAddsItsFlagAndCallback) {
  Bytes expected(48);
  expected.put<std::uint64_t>(0, 0x00010000).put<std::uint32_t>(16, 0x39);
  expected.put<std::uint32_t>(20, 3840).put<std::uint32_t>(24, 2160).put<std::uint32_t>(28, 3840);
  expected.put<std::uint32_t>(32, 2160);
  EXPECT_EQ(bytes_of(ffx::create_descriptor({3840, 2160}, false)), expected.data);
  const auto checked = ffx::create_descriptor({3840, 2160}, true);
  EXPECT_EQ(checked.flags, 0xB9U);
  EXPECT_EQ(checked.callback, &sdk::fsr_debug_message);
}

TEST(FfxLibrary, OnlyDirect3D12LoadsTheLibrary) {
  VendorFolder vendor;
  const std::pair<rb::RenderBackendType, std::string> cases[] = {
      {rb::RenderBackendType::Vulkan, "AMD FFX SDK v2 doesn't support Vulkan anymore!"},
      {rb::RenderBackendType::Metal, "Render backend Metal is not supported by FidelityFX"},
      {rb::RenderBackendType::Dx12, "Failed to load FidelityFX api library!: `"},
  };
  for (const auto& [backend, error] : cases) {
    const auto library = ffx::FfxLibrary::create(backend, vendor.loader());
    ASSERT_FALSE(library.has_value());
    EXPECT_TRUE(library.error().starts_with(error)) << library.error();
  }
}

struct Fsr : ::testing::Test {
  VendorFolder vendor;
  testing::FakeSdkState* fake = nullptr;
  std::shared_ptr<ffx::FfxLibrary> library;

  void SetUp() override {
    vendor.install(TAVIK_FAKE_FFX_SDK_PATH, ffx::kLibraryFileName);
    auto created = ffx::FfxLibrary::create(rb::RenderBackendType::Dx12, vendor.loader());
    ASSERT_TRUE(created.has_value()) << created.error();
    library = *created;
    fake = &vendor.sdk_state(ffx::kLibraryFileName);
    fake->reset();
    capture_logs().clear();
  }
};

TEST_F(Fsr, ProvidersOfferTheirMajorVersionsOnDirect3D12Only) {
  fake->version_ids = {0xA, 0x01001001};
  fake->version_names = {"3.1.4", "4.0.2"};
  int native_device = 0;
  const auto without_device = ffx::FsrUpscaler::available_versions(*library, rb::RenderBackendType::Dx12, nullptr);
  ASSERT_FALSE(without_device.has_value());
  EXPECT_EQ(without_device.error(), "Device not supported");
  const auto versions = ffx::FsrUpscaler::available_versions(*library, rb::RenderBackendType::Dx12, &native_device);
  ASSERT_TRUE(versions.has_value()) << versions.error();
  ASSERT_EQ(versions->size(), 2U);
  EXPECT_EQ((*versions)[0].major, 3U);
  EXPECT_EQ((*versions)[1].major, 4U);
  EXPECT_EQ((*versions)[1].id, 0x01001001U);
  EXPECT_EQ(testing::error_text(ffx::FsrUpscaler::available_versions(*library, rb::RenderBackendType::Vulkan, nullptr)),
            "Device not supported");
}

TEST_F(Fsr, AContextCoversTheDisplayAndAnswersTheQueries) {
  ffx::FsrUpscaler fsr(library, nullptr, 0x01001001, 3, 4);
  EXPECT_EQ(testing::error_text(fsr.render_resolution({3840, 2160})), "FSR not initialized");
  EXPECT_EQ(fsr.jitter_phase_count(1920, 3840), std::nullopt);
  fake->memory_query_code = 2;
  fake->provider_name = "4.0.2";
  ASSERT_TRUE(fsr.build_context({3840, 2160}).has_value());
  EXPECT_EQ(fake->create_chain, (std::vector<std::uint64_t>{0x00010000, 2, 5, 0x0001000B}));
  Bytes head(48);
  head.put<std::uint64_t>(0, 0x00010000).put<std::uint32_t>(16, 0x39).put<std::uint32_t>(20, 3840);
  head.put<std::uint32_t>(24, 2160).put<std::uint32_t>(28, 3840).put<std::uint32_t>(32, 2160);
  const std::vector<std::uint8_t> seen(fake->create_head.begin(), fake->create_head.begin() + 48);
  // The chain pointer at 8 is the library's business; compare the rest.
  std::vector<std::uint8_t> expected = head.data;
  std::copy_n(seen.begin() + 8, 8, expected.begin() + 8);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(fsr.render_resolution({3840, 2160}).value(), (Resolution{1920, 1080}));
  fake->phase_count = 18;
  EXPECT_EQ(fsr.jitter_phase_count(1920, 3840), 18U);
  fake->phase_count = -1;
  EXPECT_EQ(fsr.jitter_phase_count(1920, 3840), std::nullopt);
  // A rebuild destroys the old context first.
  ASSERT_TRUE(fsr.build_context({1920, 1080}).has_value());
  EXPECT_EQ(fake->live_contexts, 1);
}

TEST_F(Fsr, AnEvaluationRecordsFourBarriersToCommonTheDispatchAndFourMirrors) {
  ffx::FsrUpscaler fsr(library, nullptr, 0xA, 1, 3);
  fake->provider_name = "3.1.4";
  ASSERT_TRUE(fsr.build_context({640, 360}).has_value());
  LoggingRecorder recorder;
  const ffx::DispatchTextures textures{
      sdk::ffx_resource(1, texture(320, 180, rb::TextureFormat::R16g16b16a16Sfloat)),
      sdk::ffx_resource(2, texture(320, 180, rb::TextureFormat::D32Float)),
      sdk::ffx_resource(3, texture(320, 180, rb::TextureFormat::R16g16Sfloat)),
      sdk::ffx_resource(4, texture(640, 360, rb::TextureFormat::R16g16b16a16Sfloat)),
  };
  ScopedToggle debug_view(kDispatchToggle, true);
  fsr.record(recorder, textures, frame_params());
  EXPECT_EQ(recorder.log, (std::vector<std::string>{
                              "barrier 0 0x0/5 -> 0x0/0", "barrier 1 0x0/5 -> 0x0/0", "barrier 2 0x0/5 -> 0x0/0",
                              "barrier 3 0x0/1 -> 0x0/0", "scope Fsr execute", "flush", "vendor work",
                              "barrier 0 0x0/0 -> 0x0/5", "barrier 1 0x0/0 -> 0x0/5", "barrier 2 0x0/0 -> 0x0/5",
                              "barrier 3 0x0/0 -> 0x0/1", "restore bindings", "end scope"}));
  ASSERT_EQ(fake->last_dispatch.size(), 432U);
  float jitter[2];
  std::memcpy(jitter, fake->last_dispatch.data() + 360, sizeof jitter);
  EXPECT_EQ(jitter[0], -0.25F);
  EXPECT_EQ(jitter[1], -0.5F);
  EXPECT_EQ(fake->last_dispatch[428], 1);
}

TEST_F(Fsr, AFailedDispatchStopsTheProgram) {
  ffx::FsrUpscaler fsr(library, nullptr, 0xA, 1, 3);
  fake->provider_name = "3.1.4";
  ASSERT_TRUE(fsr.build_context({640, 360}).has_value());
  fake->dispatch_code = 3;
  LoggingRecorder recorder;
  EXPECT_DEATH(fsr.record(recorder, {}, frame_params()), "Upscale dispatch failed");
}

// --- NSS ------------------------------------------------------------------------

arm_ng::NssDevice capable_device() {
  arm_ng::NssDevice device;
  device.neural_graphics = {true, true, true};
  device.handles.vk_device = 0xD;
  device.handles.vk_physical_device = 0xE;
  device.handles.vk_instance = 0xF;
  return device;
}

TEST(NssDescriptors, TheCreateHeadIs56BytesWithHalfTheDisplayAsRenderSize) {
  Bytes expected(56);
  expected.put<std::uint64_t>(0, 0x000F0000).put<std::uint32_t>(16, 0x4F);
  expected.put<std::uint32_t>(20, 1920).put<std::uint32_t>(24, 1080);
  expected.put<std::uint32_t>(28, 3840).put<std::uint32_t>(32, 2161).put<std::uint32_t>(48, 2);
  EXPECT_EQ(bytes_of(arm_ng::create_descriptor({3840, 2161}, 2, false)), expected.data);
  EXPECT_EQ(arm_ng::create_descriptor({3840, 2161}, 2, true).callback, &sdk::ng_debug_message);
}

TEST(NssDescriptors, TheDispatchNegatesJitterYAndADebugViewCopiesTheOutputRecord) {
  const arm_ng::DispatchTextures textures{
      sdk::ng_resource(0x11, texture(1920, 1080, rb::TextureFormat::R16g16b16a16Sfloat), 24),
      sdk::ng_resource(0x22, texture(1920, 1080, rb::TextureFormat::D32Float), 24),
      sdk::ng_resource(0x33, texture(1920, 1080, rb::TextureFormat::R16g16Sfloat), 24),
      sdk::ng_resource(0x44, texture(3840, 2160, rb::TextureFormat::R16g16b16a16Sfloat), 1),
  };
  const auto dispatch = arm_ng::dispatch_descriptor(0xCB, textures, frame_params(), true, 3U);
  Bytes expected(432);
  expected.put<std::uint64_t>(0, 0x000F0001).put<std::uint64_t>(16, 0xCB);
  expected.put_bytes(24, &textures.colour, 56).put_bytes(80, &textures.depth, 56);
  expected.put_bytes(136, &textures.motion_vectors, 56).put_bytes(192, &textures.output, 56);
  expected.put(304, 0.25F).put(308, 0.5F).put<std::uint32_t>(312, 3840).put<std::uint32_t>(316, 2160);
  expected.put<std::uint32_t>(320, 1920).put<std::uint32_t>(324, 1080);
  expected.put(328, 0.1F).put(332, 500.0F).put(336, 1.2F).put(340, 2.0F);
  expected.put(344, -1920.0F).put(348, -1080.0F).put(352, 16.6F).put<std::uint8_t>(356, 1);
  expected.put<std::uint32_t>(360, 3).put_bytes(368, &textures.output, 56).put<std::uint32_t>(424, 3);
  EXPECT_EQ(bytes_of(dispatch), expected.data);
  const auto plain = arm_ng::dispatch_descriptor(0xCB, textures, frame_params(), false, std::nullopt);
  EXPECT_EQ(plain.flags, 0U);
  EXPECT_EQ(plain.debug_view, 0U);
  EXPECT_EQ(bytes_of(plain.debug_output), std::vector<std::uint8_t>(56, 0));
}

TEST(NssDevice, OnlyAVulkanDeviceWithAllThreeCapabilitiesQualifies) {
  EXPECT_TRUE(arm_ng::NssUpscaler::device_supported(capable_device()));
  arm_ng::NssDevice lacking = capable_device();
  lacking.neural_graphics[1] = false;  // lavapipe has none of them
  EXPECT_FALSE(arm_ng::NssUpscaler::device_supported(lacking));
  arm_ng::NssDevice dx12 = capable_device();
  dx12.backend = rb::RenderBackendType::Dx12;
  EXPECT_FALSE(arm_ng::NssUpscaler::device_supported(dx12));
}

struct Nss : ::testing::Test {
  VendorFolder vendor;
  testing::FakeSdkState* fake = nullptr;
  std::shared_ptr<arm_ng::NgLibrary> library;

  void SetUp() override {
    vendor.install(TAVIK_FAKE_FFX_SDK_PATH, arm_ng::kLibraryFileName);
    auto created = arm_ng::NgLibrary::create(vendor.loader());
    ASSERT_TRUE(created.has_value()) << created.error();
    library = *created;
    fake = &vendor.sdk_state(arm_ng::kLibraryFileName);
    fake->reset();
    capture_logs().clear();
  }
};

TEST_F(Nss, VersionsReadTheirMajorAndAnUnreadableNameWarnsAndGivesZero) {
  fake->version_ids = {1, 2};
  fake->version_names = {"2.1.0", "nightly"};
  const auto versions = arm_ng::NssUpscaler::available_versions(*library, capable_device());
  ASSERT_TRUE(versions.has_value()) << versions.error();
  EXPECT_EQ((*versions)[0].major, 2U);
  EXPECT_EQ((*versions)[1].major, 0U);
  std::vector<CapturedRecord> warnings;
  for (const auto& record : capture_logs().records()) {
    if (record.level == Level::Warn) warnings.push_back(record);
  }
  EXPECT_EQ(warnings, (std::vector<CapturedRecord>{{Level::Warn, "tavik_upscaling::arm_ng::nss",
                                                    "Could not parse a major version out of NSS version nightly"}}));
  arm_ng::NssDevice lacking = capable_device();
  lacking.neural_graphics[2] = false;
  EXPECT_EQ(testing::error_text(arm_ng::NssUpscaler::available_versions(*library, lacking)), "Device not supported");
}

TEST_F(Nss, AContextIsCreatedOnTheVulkanDeviceAndAnswersThePhaseCount) {
  arm_ng::NssUpscaler nss(library, capable_device(), 1);
  EXPECT_EQ(nss.jitter_phase_count(1920, 3840), std::nullopt);
  ASSERT_TRUE(nss.build_context({3840, 2161}).has_value());
  EXPECT_EQ(fake->create_chain, (std::vector<std::uint64_t>{0x000F0000, 3}));
  std::uint32_t max_render[2];
  std::memcpy(max_render, fake->create_head.data() + 20, sizeof max_render);
  EXPECT_EQ(max_render[0], 1920U);
  EXPECT_EQ(max_render[1], 1080U);
  fake->phase_count = 72;
  EXPECT_EQ(nss.jitter_phase_count(1920, 3840), 72U);
}

TEST_F(Nss, AnEvaluationMovesOnlyTheOutputAndBringsItBackToItsRestingLayout) {
  arm_ng::NssUpscaler nss(library, capable_device(), 0);
  ASSERT_TRUE(nss.build_context({640, 360}).has_value());
  ScopedToggle debug_view(kNssDebugView, std::optional<std::uint32_t>{3});
  // An output in use before, and one used for the first time (undefined
  // before the pass, resting in the general layout after it).
  struct Case {
    std::uint32_t tracked, resting;
    std::string to_general, back;
  };
  const Case cases[] = {
      {sdk::kLayoutShaderReadOnly, sdk::kLayoutShaderReadOnly, "barrier 3 0x60/5 -> 0x60/1",
       "barrier 3 0x60/1 -> 0x60/5"},
      {sdk::kLayoutUndefined, sdk::kLayoutGeneral, "barrier 3 0x60/0 -> 0x60/1", "barrier 3 0x60/1 -> 0x60/1"},
  };
  for (const Case& c : cases) {
    LoggingRecorder recorder;
    recorder.layouts[3] = c.tracked;
    recorder.resting[3] = c.resting;
    nss.record(recorder, {}, frame_params());
    EXPECT_EQ(recorder.log, (std::vector<std::string>{c.to_general, "scope NSS execute", "global 0x60", "flush",
                                                      "vendor work", c.back, "restore bindings", "end scope"}));
  }
  ASSERT_EQ(fake->last_dispatch.size(), 432U);
  std::uint32_t view = 0;
  std::memcpy(&view, fake->last_dispatch.data() + 424, sizeof view);
  EXPECT_EQ(view, 3U);
}

// --- XeSS -----------------------------------------------------------------------

TEST(XessLibrary, LoadsEveryEntryPointOrNamesTheOneMissing) {
  VendorFolder vendor;
  const auto missing = xess::XessLibrary::load(vendor.loader());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Could not load `libxess.so`: ")) << missing.error();
  vendor.install(TAVIK_FAKE_XESS_INCOMPLETE_PATH, xess::kLibraryFileName);
  const auto incomplete = xess::XessLibrary::load(vendor.loader());
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error(), "Could not load `libxess.so`: `libxess.so` has no entry point `xessVKExecute`");
  EXPECT_FALSE(vendor.loaded(xess::kLibraryFileName));
  vendor.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName);
  const auto complete = xess::XessLibrary::load(vendor.loader());
  ASSERT_TRUE(complete.has_value()) << complete.error();
  EXPECT_EQ((*complete)->version(), "1.3.2");
}

TEST(XessLibrary, ResultCodesAndQualitiesPrintByTheirTables) {
  const std::pair<std::int32_t, std::string_view> codes[] = {
      {2, "Xess error: An old or outdated driver."},
      {-1, "Xess error: XeSS not supported on the GPU. An SM 6.4 capable GPU is required."},
      {-12, "Xess error: Call to function done in invalid order."},
      {-1000, "Xess error: Unknown internal failure"},
      {-13, "Xess error: Unmapped XeSS error code `-13`"},
  };
  for (const auto& [code, text] : codes) EXPECT_EQ(xess::error_text(code), text);
  EXPECT_EQ(xess::quality_name(105), "ULTRA_QUALITY_PLUS");
  EXPECT_EQ(xess::quality_name(100), "ULTRA_PERFORMANCE");
  EXPECT_EQ(xess::quality_name(106), "AA");
  EXPECT_EQ(xess::quality_name(107), "");
}

TEST(XessLibrary, TheLoggingCallbackMapsLevelsAndStopsOnAnUnknownOne) {
  capture_logs().clear();
  xess::logging_callback("d", 0);
  xess::logging_callback("w", 2);
  xess::logging_callback("e", 3);
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{
                {Level::Debug, "XeSS", "d"}, {Level::Warn, "XeSS", "w"}, {Level::Error, "XeSS", "e"}}));
  EXPECT_DEATH(xess::logging_callback("x", 4), "Unknown logging level _xess_logging_level_t\\(4\\)");
}

struct Xess : ::testing::Test {
  VendorFolder vendor;
  testing::FakeXessState* fake = nullptr;
  std::shared_ptr<xess::XessLibrary> library;
  const xess::VulkanHandles handles{0x1, 0x2, 0x3};

  void SetUp() override {
    vendor.install(TAVIK_FAKE_XESS_PATH, xess::kLibraryFileName);
    auto loaded = xess::XessLibrary::load(vendor.loader());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    library = *loaded;
    fake = &vendor.fake_state<testing::FakeXessState>(xess::kLibraryFileName, "fake_xess_state");
    fake->reset();
  }
};

TEST_F(Xess, AContextIsCreatedOnTheVulkanObjectsWithTheScalesAndTheLoggingCallback) {
  {
    auto upscaler = xess::XessUpscaler::create(library, handles, 105);
    ASSERT_TRUE(upscaler.has_value()) << upscaler.error();
    EXPECT_EQ(fake->calls,
              (std::vector<std::string>{"xessVKCreateContext", "xessSetVelocityScale", "xessSetJitterScale",
                                        "xessSetLoggingCallback", "xessGetIntelXeFXVersion"}));
    EXPECT_EQ(std::vector<std::uint64_t>(fake->vk_objects, fake->vk_objects + 3),
              (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(fake->velocity_scale[0], -2.0F);
    EXPECT_EQ(fake->velocity_scale[1], 2.0F);
    EXPECT_EQ(fake->jitter_scale[0], -1.0F);
    EXPECT_EQ(fake->jitter_scale[1], 1.0F);
    EXPECT_EQ(fake->logging_level, 0);
    EXPECT_EQ(fake->logging_callback, reinterpret_cast<void*>(&xess::logging_callback));
    EXPECT_EQ(upscaler->render_resolution({1920, 1080}).value(), (Resolution{1280, 720}));
    EXPECT_EQ(fake->queried_quality, 105U);
  }
  EXPECT_EQ(fake->calls.back(), "xessDestroyContext");
}

TEST_F(Xess, AFailingSetUpCallIsTheErrorAndDestroysTheContext) {
  fake->velocity_scale_code = -4;
  const auto upscaler = xess::XessUpscaler::create(library, handles, 105);
  ASSERT_FALSE(upscaler.has_value());
  EXPECT_EQ(upscaler.error(), "Xess error: Invalid argument such as descriptor handles.");
  EXPECT_EQ(fake->calls,
            (std::vector<std::string>{"xessVKCreateContext", "xessSetVelocityScale", "xessDestroyContext"}));
}

TEST_F(Xess, InitPassesTheOutputQualityAndFlagsAndAnOldDriverFailsIt) {
  auto upscaler = xess::XessUpscaler::create(library, handles, 104);
  ASSERT_TRUE(upscaler.has_value()) << upscaler.error();
  ASSERT_TRUE(upscaler->init({2560, 1440}).has_value());
  Bytes expected(64);
  expected.put<std::uint32_t>(0, 2560).put<std::uint32_t>(4, 1440).put<std::uint32_t>(8, 104);
  expected.put<std::uint32_t>(12, 18);
  EXPECT_EQ(fake->init_params, expected.data);
  fake->optimal_driver_code = 2;
  fake->calls.clear();
  EXPECT_EQ(testing::error_text(upscaler->init({2560, 1440})), "Xess error: An old or outdated driver.");
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"xessGetProperties", "xessIsOptimalDriver"}));
}

// The pass's four images as the Vulkan back end hands them out.
std::array<vk_native::ImageHandles, 4> pass_images() {
  const auto image = [](std::uint64_t id, std::uint32_t aspect, std::uint32_t format, std::uint32_t width,
                        std::uint32_t height) {
    return vk_native::ImageHandles{id, id + 0x100, {aspect, 0, 1, 0, 1}, format, width, height};
  };
  return {image(0x11, 1, 97, 320, 180), image(0x22, 2, 126, 320, 180), image(0x33, 1, 83, 320, 180),
          image(0x44, 1, 97, 640, 360)};
}

Bytes image_record(Bytes bytes, std::size_t offset, const vk_native::ImageHandles& image) {
  return bytes.put(offset, image.view)
      .put(offset + 8, image.image)
      .put(offset + 16, image.range.aspect_mask)
      .put<std::uint32_t>(offset + 20, 0)
      .put<std::uint32_t>(offset + 24, 1)
      .put<std::uint32_t>(offset + 28, 0)
      .put<std::uint32_t>(offset + 32, 1)
      .put(offset + 36, image.format)
      .put(offset + 40, image.width)
      .put(offset + 44, image.height);
}

// A first use (undefined before) and a texture that moves between layouts: the
// barriers leave each texture's tracked layout and come back to its resting one.
TEST_F(Xess, AnEvaluationMovesTheTexturesToXessStatesExecutesAndMirrorsThemBack) {
  auto upscaler = xess::XessUpscaler::create(library, handles, 105);
  ASSERT_TRUE(upscaler.has_value()) << upscaler.error();
  LoggingRecorder recorder;
  recorder.layouts[1] = sdk::kLayoutUndefined;
  recorder.resting[1] = sdk::kLayoutShaderReadOnly;
  const auto images = pass_images();
  fake->calls.clear();
  xess::XessUpscaler::record(*library, fake->context, recorder, images, frame_params());
  const std::vector<std::string> expected_log{"scope Xess execute",
                                              "barrier 0 0x60/5 -> 0x20/5",
                                              "barrier 1 0x60/0 -> 0x20/5",
                                              "barrier 2 0x60/5 -> 0x20/5",
                                              "barrier 3 0x60/1 -> 0x60/1",
                                              "flush",
                                              "vendor work",
                                              "barrier 0 0x20/5 -> 0x60/5",
                                              "barrier 1 0x20/5 -> 0x60/5",
                                              "barrier 2 0x20/5 -> 0x60/5",
                                              "barrier 3 0x60/1 -> 0x60/1",
                                              "restore bindings",
                                              "end scope"};
  EXPECT_EQ(recorder.log, expected_log);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"xessVKExecute"}));
  EXPECT_EQ(fake->executed_command_buffer, 0xC0FFEEU);
  // Colour, velocity (the motion vectors), depth, two empty records, output;
  // jitter unchanged, exposure, reset, the colour texture's size, zero bases.
  Bytes expected(360);
  expected = image_record(expected, 0, images[0]);
  expected = image_record(expected, 48, images[2]);
  expected = image_record(expected, 96, images[1]);
  expected = image_record(expected, 240, images[3]);
  expected.put(288, 0.25F).put(292, -0.5F).put(296, 2.0F).put<std::uint32_t>(300, 1);
  expected.put<std::uint32_t>(304, 320).put<std::uint32_t>(308, 180);
  EXPECT_EQ(fake->execute_params, expected.data);
}

TEST_F(Xess, AFailedExecuteIsLoggedAndTheMirrorsAreStillRecorded) {
  auto upscaler = xess::XessUpscaler::create(library, handles, 105);
  ASSERT_TRUE(upscaler.has_value()) << upscaler.error();
  fake->execute_code = -3;
  capture_logs().clear();
  LoggingRecorder recorder;
  xess::XessUpscaler::record(*library, fake->context, recorder, pass_images(), frame_params());
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{{Level::Error, "tavik_upscaling::xess",
                                          "Xess execute error: Xess error: Execute called without initialization."}}));
  ASSERT_EQ(recorder.log.size(), 13U);
  EXPECT_EQ(std::vector<std::string>(recorder.log.begin() + 7, recorder.log.end()),
            (std::vector<std::string>{"barrier 0 0x20/5 -> 0x60/5", "barrier 1 0x20/5 -> 0x60/5",
                                      "barrier 2 0x20/5 -> 0x60/5", "barrier 3 0x60/1 -> 0x60/1", "restore bindings",
                                      "end scope"}));
}

// --- DLSS -----------------------------------------------------------------------

using tavik_render_backend_api_types::Vendor;

struct Dlss : ::testing::Test {
  VendorFolder vendor;
  testing::FakeNgxState* fake = nullptr;
  std::shared_ptr<dlss::NgxLibrary> library;
  std::filesystem::path data_path = "/data/orsane";

  void SetUp() override {
    vendor.install(TAVIK_FAKE_NGX_PATH, dlss::kLibraryFileName);
    auto loaded = dlss::NgxLibrary::load(vendor.loader());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    library = *loaded;
    fake = &vendor.fake_state<testing::FakeNgxState>(dlss::kLibraryFileName, "fake_ngx_state");
    fake->reset();
  }
  static dlss::DlssDevice nvidia(std::vector<std::string> enabled = {}) {
    vk_native::DeviceHandles handles;
    handles.instance = 0xA;
    handles.physical_device = 0xB;
    handles.device = 0xC;
    handles.enabled_extensions = std::move(enabled);
    return {Vendor::named(Vendor::Kind::Nvidia), handles};
  }
  std::shared_ptr<dlss::NgxSystem> system() {
    auto created = dlss::NgxSystem::create(library, nvidia(), data_path);
    EXPECT_TRUE(created.has_value()) << created.error();
    return created.value_or(nullptr);
  }
  int calls(std::string_view name) const { return static_cast<int>(std::ranges::count(fake->calls, name)); }
};

// Runs the creation on a stand-in command buffer and counts the submissions.
struct CountingQueue final : dlss::CreationQueue {
  int submissions = 0;
  std::expected<void, std::string> record_and_wait(
      const std::function<std::expected<void, std::string>(std::uint64_t)>& record) override {
    ++submissions;
    return record(0xCB);
  }
};

TEST(DlssLibrary, AMissingLibraryIsNamed) {
  VendorFolder vendor;
  const auto missing = dlss::NgxLibrary::load(vendor.loader());
  EXPECT_TRUE(testing::error_text(missing).starts_with("Could not load `libnvsdk_ngx.so`: ")) << missing.error();
}

TEST_F(Dlss, SupportIsAnsweredFromTheDeviceAndNgxsRequirements) {
  enum class Maker { Nvidia, Other, NvidiaWithoutVulkan };
  struct Case {
    const char* name;
    Maker maker;
    std::vector<std::string> enabled, instance_extensions, device_extensions;
    std::uint32_t reasons;
    std::string os_version;
    std::string answer;  // "yes", "no" or the error
  };
  const std::string long_os(300, 'v');
  const std::vector<Case> cases{
      {"another maker", Maker::Other, {}, {}, {}, 0, "", "no"},
      {"not on Vulkan", Maker::NvidiaWithoutVulkan, {}, {}, {}, 0, "", "no"},
      {"supported",
       Maker::Nvidia,
       {"VK_NVX_binary_import"},
       {"VK_KHR_get_physical_device_properties2"},
       {"VK_NVX_binary_import", "VK_EXT_buffer_device_address"},
       0,
       "",
       "yes"},
      {"instance extension",
       Maker::Nvidia,
       {},
       {"VK_KHR_surface"},
       {},
       0,
       "",
       "DLSS requires unhandled instance extension: VK_KHR_surface"},
      {"extension not enabled",
       Maker::Nvidia,
       {"VK_NVX_binary_import"},
       {},
       {"VK_NVX_binary_import", "VK_KHR_push_descriptor"},
       0,
       "",
       "DLSS not supported: VK_KHR_push_descriptor (supports_khr_push_descriptor) not enabled on device"},
      {"unknown device extension",
       Maker::Nvidia,
       {},
       {},
       {"VK_KHR_video_queue"},
       0,
       "",
       "DLSS requires unhandled device extension: VK_KHR_video_queue"},
      {"feature unsupported",
       Maker::Nvidia,
       {},
       {},
       {},
       3,
       "10.0.19041",
       "DLSS super sampling not supported on Vulkan: NGX feature unsupported: reason bitfield = 3, min HW arch = "
       "0x170, min OS version = 10.0.19041"},
      {"unterminated OS version",
       Maker::Nvidia,
       {},
       {},
       {},
       1,
       long_os,
       "DLSS super sampling not supported on Vulkan: NGX feature unsupported: reason bitfield = 1, min HW arch = "
       "0x170, min OS version = <invalid>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    fake->instance_extensions = c.instance_extensions;
    fake->device_extensions = c.device_extensions;
    fake->feature_supported = c.reasons;
    fake->min_hw_architecture = 0x170;
    fake->min_os_version = c.os_version;
    dlss::DlssDevice device = nvidia(c.enabled);
    if (c.maker == Maker::Other) device.vendor = Vendor::named(Vendor::Kind::LLVMpipe);
    if (c.maker == Maker::NvidiaWithoutVulkan) device.vulkan.reset();
    const auto answer = dlss::supports_upscaler(*library, device, data_path);
    EXPECT_EQ(answer.has_value() ? (*answer ? "yes" : "no") : answer.error(), c.answer);
  }
  // The requirement query is asked on the engine's objects with the engine's version and data path.
  EXPECT_EQ(fake->vk_objects[0], 0xAU);
  EXPECT_EQ(fake->vk_objects[1], 0xBU);
  EXPECT_EQ(fake->engine_version, "1.0");
  EXPECT_EQ(fake->data_path, L"/data/orsane");
}

TEST_F(Dlss, TheSystemIsMadeOnTheEnginesDeviceWithAFreshProjectIdAndShutDownWithItsLastReference) {
  {
    const auto ngx = system();
    ASSERT_NE(ngx, nullptr);
    EXPECT_EQ(std::vector<std::uint64_t>(fake->vk_objects, fake->vk_objects + 3),
              (std::vector<std::uint64_t>{0xA, 0xB, 0xC}));
    const std::string first = fake->project_id;
    EXPECT_TRUE(
        std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
    const auto second = system();
    EXPECT_NE(fake->project_id, first);
    EXPECT_EQ(calls("Shutdown1"), 0);
  }
  EXPECT_EQ(calls("Shutdown1"), 2);
}

TEST_F(Dlss, InitKeepsTheAcceptedQualitiesFallsBackToTheFirstAndCreatesTheFeatureOnce) {
  dlss::DlssUpscaler upscaler(system(), 5, 2);
  CountingQueue queue;
  fake->rejected_qualities = {5};
  capture_logs().clear();
  ASSERT_TRUE(upscaler.init({1920, 1080}, queue).has_value());
  EXPECT_EQ(upscaler.supported_qualities(), (std::vector<std::uint32_t>{3, 0, 1, 2, 4}));
  EXPECT_EQ(upscaler.quality(), 3U);
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{{Level::Warn, "tavik_upscaling::dlss",
                                          "DLSS: quality NVSDK_NGX_PerfQuality_Value_DLAA unsupported at 1920x1080, "
                                          "falling back to NVSDK_NGX_PerfQuality_Value_UltraPerformance"}}));
  EXPECT_EQ(fake->created_command_buffer, 0xCBU);
  std::map<std::string, std::uint32_t> expected{{"Width", 639},
                                                {"Height", 359},
                                                {"OutWidth", 1920},
                                                {"OutHeight", 1080},
                                                {"PerfQualityValue", 3},
                                                {"DLSS.Feature.Create.Flags", 11},
                                                {"FreeMemOnReleaseFeature", 1},
                                                {"CreationNodeMask", 1},
                                                {"VisibilityNodeMask", 1},
                                                {"DLSS.Enable.Output.Subrects", 0}};
  for (const char* hint : dlss::kPresetHints) expected[hint] = 11;
  EXPECT_EQ(fake->created_with.ui, expected);
  // The same resolution again creates nothing; the degenerate one changes nothing either.
  ASSERT_TRUE(upscaler.init({1920, 1080}, queue).has_value());
  capture_logs().clear();
  ASSERT_TRUE(upscaler.init({0, 0}, queue).has_value());
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{
                {Level::Warn, "tavik_upscaling::dlss", "DLSS: skipping init at degenerate resolution [0, 0]"}}));
  EXPECT_EQ(queue.submissions, 1);
  EXPECT_EQ(calls("CreateFeature1"), 1);
  EXPECT_EQ(upscaler.optimal_settings({1920, 1080}).value(), (Resolution{639, 359}));
  // Only the feature's own parameter set outlives the calls.
  EXPECT_EQ(fake->live_parameter_sets, 1);
  fake->rejected_qualities = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(testing::error_text(upscaler.init({1280, 720}, queue)),
            "DLSS: NGX rejected every quality mode at output resolution 1280x720");
}

TEST_F(Dlss, AFailedCreationKeepsTheOldFeatureAndTheNextInitAtThatResolutionTriesAgain) {
  dlss::DlssUpscaler upscaler(system(), 2, 0);
  CountingQueue queue;
  ASSERT_TRUE(upscaler.init({1920, 1080}, queue).has_value());
  const std::shared_ptr<dlss::DlssFeature> old = upscaler.feature();
  fake->create_result = testing::FakeNgxState::kFail;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(testing::error_text(upscaler.init({2560, 1440}, queue)),
              "Failed to create DLSS Vulkan super sampling feature: NGX error 0xbad00000");
    EXPECT_EQ(upscaler.feature(), old);
    EXPECT_EQ(upscaler.output_resolution(), (Resolution{1920, 1080}));
  }
  EXPECT_EQ(calls("CreateFeature1"), 3);
  fake->create_result = 1;
  ASSERT_TRUE(upscaler.init({2560, 1440}, queue).has_value());
  EXPECT_NE(upscaler.feature(), old);
  EXPECT_EQ(calls("CreateFeature1"), 4);
  EXPECT_EQ(fake->created_with.ui.at("OutWidth"), 2560U);
  EXPECT_EQ(fake->live_parameter_sets, 2);  // the old feature's is still held here
}

TEST_F(Dlss, AnEvaluationMirrorsTheTexturesAndWritesNegatedJitterXAndTheColourSize) {
  dlss::DlssUpscaler upscaler(system(), 2, 0);
  CountingQueue queue;
  ASSERT_TRUE(upscaler.init({640, 360}, queue).has_value());
  const auto images = pass_images();
  for (const std::uint32_t result : {1U, testing::FakeNgxState::kFail}) {
    fake->evaluate_result = result;
    capture_logs().clear();
    LoggingRecorder recorder;
    upscaler.feature()->record(recorder, images, frame_params());
    EXPECT_EQ(recorder.log,
              (std::vector<std::string>{
                  "scope DLSS evaluate", "barrier 0 0x60/5 -> 0x20/5", "barrier 1 0x60/5 -> 0x20/5",
                  "barrier 2 0x60/5 -> 0x20/5", "barrier 3 0x60/1 -> 0x60/1", "flush", "vendor work",
                  "barrier 0 0x20/5 -> 0x60/5", "barrier 1 0x20/5 -> 0x60/5", "barrier 2 0x20/5 -> 0x60/5",
                  "barrier 3 0x60/1 -> 0x60/1", "restore bindings", "end scope"}));
    const std::vector<CapturedRecord> warnings =
        result == 1 ? std::vector<CapturedRecord>{}
                    : std::vector<CapturedRecord>{
                          {Level::Warn, "tavik_upscaling::dlss", "DLSS evaluate failed: NGX error 0xbad00000"}};
    EXPECT_EQ(capture_logs().records(), warnings);
  }
  EXPECT_EQ(fake->evaluated_command_buffer, 0xC0FFEEU);
  const testing::FakeNgxParameters& seen = fake->evaluated_with;
  EXPECT_EQ(seen.f.at("Jitter.Offset.X"), -0.25F);
  EXPECT_EQ(seen.f.at("Jitter.Offset.Y"), -0.5F);
  EXPECT_EQ(seen.f.at("MV.Scale.X"), -320.0F);
  EXPECT_EQ(seen.f.at("MV.Scale.Y"), -180.0F);
  EXPECT_EQ(seen.ui.at("DLSS.Render.Subrect.Dimensions.Width"), 320U);
  EXPECT_EQ(seen.ui.at("DLSS.Render.Subrect.Dimensions.Height"), 180U);
  EXPECT_EQ(seen.ui.at("DLSS.Input.MV.SubrectBase.Y"), 0U);
  // Colour, output, depth and motion vectors, only the output read-write.
  const auto& resources = upscaler.feature()->resources();
  EXPECT_EQ(seen.voidp.at("Color"), &resources[0]);
  EXPECT_EQ(seen.voidp.at("Output"), &resources[1]);
  EXPECT_EQ(seen.voidp.at("Depth"), &resources[2]);
  EXPECT_EQ(seen.voidp.at("MotionVectors"), &resources[3]);
  const std::array<std::uint64_t, 4> images_in_order{0x11, 0x44, 0x22, 0x33};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(resources[i].image.image, images_in_order[i]);
    EXPECT_EQ(resources[i].image.view, images_in_order[i] + 0x100);
    EXPECT_EQ(resources[i].read_write, i == 1);
  }
}

}  // namespace
}  // namespace tavik_upscaling
