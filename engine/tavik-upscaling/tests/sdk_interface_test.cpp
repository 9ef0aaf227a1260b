// The FFX-style SDK layer against the fake SDK: loading the five entry points,
// return-code texts, resource records and format tables, the descriptor
// chains seen by the library, the context's life and the message callbacks.
#include "tavik_upscaling/sdk_interface.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_upscaling/ffx.hpp"
#include "vendor_fixture.hpp"

namespace tavik_upscaling::sdk {
namespace {

namespace rb = tavik_render_backend_api;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;
using testing::VendorFolder;

constexpr std::string_view kSdkName = "libfakesdk.so";

TEST(SdkApi, LoadsTheFiveEntryPointsAndClosesALibraryThatLacksOne) {
  VendorFolder vendor;
  vendor.install(TAVIK_FAKE_FFX_SDK_PATH, kSdkName);
  vendor.install(TAVIK_FAKE_FFX_SDK_INCOMPLETE_PATH, "libnodispatch.so");
  const auto complete = SdkApi::load(vendor.loader(), kSdkName, Flavour::FidelityFx);
  ASSERT_TRUE(complete.has_value()) << complete.error();
  EXPECT_NE((*complete)->dispatch, nullptr);
  const auto incomplete = SdkApi::load(vendor.loader(), "libnodispatch.so", Flavour::ArmNg);
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error(), "`libnodispatch.so` has no entry point `ffxDispatch`");
  EXPECT_FALSE(vendor.loaded("libnodispatch.so"));
  EXPECT_TRUE(vendor.loaded(kSdkName));
}

TEST(SdkApi, ReturnCodesPrintByNameAndDescriptionPerLibrary) {
  struct Case {
    std::uint32_t code;
    Flavour flavour;
    std::string name;
    std::string description;
  };
  const Case cases[] = {
      {0, Flavour::ArmNg, "OK", "The operation was successful."},
      {3, Flavour::FidelityFx, "ERROR_RUNTIME_ERROR",
       "The underlying runtime (e.g. D3D12, Vulkan) or effect returned an error code."},
      {6, Flavour::ArmNg, "ERROR_PARAMETER",
       "A parameter was invalid, e.g. a null pointer, empty resource or out-of-bounds enum value."},
      {7, Flavour::FidelityFx, "PROVIDER_NO_SUPPORT_NEW_DESCTYPE",
       "The structure type given is new and not supported in the old provider. This is likely fixed with driver "
       "upgrade or effect DLL upgrade."},
      {7, Flavour::ArmNg, "ReturnCodes(7)", "Unknown error code 7"},
      {42, Flavour::FidelityFx, "ReturnCodes(42)", "Unknown error code 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(return_code_name(c.code, c.flavour), c.name);
    EXPECT_EQ(return_code_description(c.code, c.flavour), c.description);
  }
}

template <typename T>
T read_at(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof(T));
  return value;
}

TEST(SdkApi, ResourceRecordsDescribeTheTextureAsEachLibraryNumbersIt) {
  rb::TextureCreateDesc desc;
  desc.texture_type = rb::TextureType::TypeCube;
  desc.format = rb::TextureFormat::R8Unorm;
  desc.usage = rb::TextureUsage::STORAGE | rb::TextureUsage::SAMPLED | rb::TextureUsage::RENDER_TARGET;
  desc.width = 64;
  desc.height = 32;
  desc.mip_levels = 3;
  const FfxResource ffx = ffx_resource(0xABCD, desc);
  const NgResource ng = ng_resource(0x1234, desc, ng_state(kLayoutShaderReadOnly));
  // Read at the wire offsets, not through the declarations.
  EXPECT_EQ(read_at<std::uint64_t>(&ffx, 0), 0xABCDU);
  EXPECT_EQ(read_at<std::uint32_t>(&ffx, 8), 3U);
  EXPECT_EQ(read_at<std::uint32_t>(&ffx, 12), 25U);
  EXPECT_EQ(read_at<std::uint32_t>(&ffx, 16), 64U);
  EXPECT_EQ(read_at<std::uint32_t>(&ffx, 20), 32U);
  EXPECT_EQ(read_at<std::uint32_t>(&ffx, 28), 3U);
  EXPECT_EQ(read_at<std::uint32_t>(&ffx, 36), 0x3U);
  EXPECT_EQ(read_at<std::uint32_t>(&ffx, 40), 1U);
  EXPECT_EQ(read_at<std::uint32_t>(&ng, 12), 26U);
  EXPECT_EQ(read_at<std::uint32_t>(&ng, 36), 0x3U);
  EXPECT_EQ(read_at<std::uint64_t>(&ng, 40), 0U);
  EXPECT_EQ(read_at<std::uint32_t>(&ng, 48), 24U);
  EXPECT_EQ(ng_state(kLayoutGeneral), 1U);
}

TEST(SdkApi, FormatsAndUsagesMapByTheirTables) {
  struct Case {
    rb::TextureFormat format;
    std::uint32_t ffx;
    std::uint32_t ng;
  };
  const Case cases[] = {
      {rb::TextureFormat::R8g8Unorm, 26, 28},
      {rb::TextureFormat::D32Float, 28, 31},
      {rb::TextureFormat::R16g16b16a16Sfloat, 4, 4},
      {rb::TextureFormat::must_query_support(rb::MustQuerySupportFormat::R32Sfloat), 28, 31},
      {rb::TextureFormat::must_query_support(rb::MustQuerySupportFormat::R32g32b32a32Sfloat), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name());
    EXPECT_EQ(surface_format(c.format, Flavour::FidelityFx), c.ffx);
    EXPECT_EQ(surface_format(c.format, Flavour::ArmNg), c.ng);
  }
  EXPECT_EQ(resource_usage(rb::TextureUsage::DEPTH | rb::TextureUsage::STENCIL), 0x24U);
  EXPECT_EQ(resource_usage(rb::TextureUsage::SAMPLED | rb::TextureUsage::VIDEO_DECODE_OUTPUT), 0U);
}

TEST(SdkApi, AnUnmappedFormatGivesZeroAndOneErrorAndTheRecordIsStillBuilt) {
  rb::TextureCreateDesc desc;
  desc.format = rb::TextureFormat::R16g16b16a16Uint;
  desc.width = 8;
  capture_logs().clear();
  const FfxResource record = ffx_resource(1, desc);
  EXPECT_EQ(record.format, 0U);
  EXPECT_EQ(record.width, 8U);
  EXPECT_EQ(capture_logs().records(), (std::vector<CapturedRecord>{{Level::Error, "tavik_upscaling::ffx",
                                                                    "R16g16b16a16Uint has no representation in FFX"}}));
}

TEST(SdkApiDeathTest, LayoutsWithoutAStateAndForeignChainsStopTheProgram) {
  EXPECT_DEATH(ng_state(kLayoutUndefined), "Uninitialized texture must be transitioned first");
  EXPECT_DEATH(ng_state(7), "not yet implemented: ");
  Header head{1, nullptr};
  Header other{2, nullptr};
  Header chained{3, &other};
  EXPECT_DEATH(push_descriptor(head, chained), "`next` should not have an existing pointer chain");
}

struct Contexts : ::testing::Test {
  VendorFolder vendor;
  testing::FakeSdkState* fake = nullptr;
  std::shared_ptr<const SdkApi> api;

  void SetUp() override {
    vendor.install(TAVIK_FAKE_FFX_SDK_PATH, kSdkName);
    auto loaded = SdkApi::load(vendor.loader(), kSdkName, Flavour::FidelityFx);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    api = *loaded;
    fake = &vendor.sdk_state(kSdkName);
    fake->reset();
    capture_logs().clear();
  }

  std::expected<std::shared_ptr<SdkContext>, std::string> create(std::optional<std::uint64_t> version, Header& head) {
    CreateBackendDx12 backend{};
    return create_context(api, version, head, backend.header, &ffx_debug_message);
  }
};

TEST_F(Contexts, TheLibrarySeesHeadBackendVersionThenTheCallersChainAndTheHeadIsRestored) {
  ffx::CreateUpscale descriptor{};  // the library reads the whole head
  Header& head = descriptor.header;
  Header callers{0x0001000B, nullptr};
  push_descriptor(head, callers);
  const auto context = create(0x77, head);
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(fake->create_chain, (std::vector<std::uint64_t>{0x00010000, 2, 5, 0x0001000B}));
  EXPECT_EQ(fake->override_version, 0x77U);
  EXPECT_EQ(head.next, &callers);
  EXPECT_EQ(fake->debug_level, 0x0FFFFFFFU);
  EXPECT_EQ(fake->debug_callback, reinterpret_cast<void*>(&ffx_debug_message));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"ffxCreateContext", "ffxConfigure"}));
}

TEST_F(Contexts, ReleasingTheLastHolderDestroysTheContextOnceAndLogsAFailure) {
  ffx::CreateUpscale descriptor{};  // the library reads the whole head
  Header& head = descriptor.header;
  auto context = create(std::nullopt, head);
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(fake->create_chain, (std::vector<std::uint64_t>{0x00010000, 2}));
  auto pass_holder = *context;  // a recorded pass keeps the context alive
  context->reset();
  EXPECT_EQ(fake->live_contexts, 1);
  fake->destroy_code = 1;
  pass_holder.reset();
  EXPECT_EQ(fake->live_contexts, 0);
  EXPECT_EQ(std::ranges::count(fake->calls, "ffxDestroyContext"), 1);
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{{Level::Error, "tavik_upscaling::ffx",
                                          "Failed to destroy FFX context: An error occurred that is not further "
                                          "specified."}}));
}

TEST_F(Contexts, AFailedCreateIsAnErrorAndAFailedDebugConfigurationOnlyAWarning) {
  ffx::CreateUpscale descriptor{};  // the library reads the whole head
  Header& head = descriptor.header;
  fake->create_code = 3;
  const auto refused = create(std::nullopt, head);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Failed to create context: The underlying runtime (e.g. D3D12, Vulkan) or effect returned an error code.");
  fake->create_code = 0;
  fake->configure_code = 4;
  const auto context = create(std::nullopt, head);
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(capture_logs().records(), (std::vector<CapturedRecord>{{Level::Warn, "tavik_upscaling::ffx",
                                                                    "Failed to configure global debug: NO_PROVIDER"}}));
  std::int32_t count = 0;
  Header query{0x00010004, nullptr};
  struct {
    Header header{0x00010004, nullptr};
    std::uint32_t render_width = 960, display_width = 1920;
    std::int32_t* count;
  } jitter{.count = &count};
  EXPECT_TRUE((*context)->query(jitter.header).has_value());
  EXPECT_EQ(count, 32);
  const auto unknown = (*context)->query(query = Header{0x99, nullptr});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, 2U);
  EXPECT_TRUE(unknown.error().message.starts_with("Failed to query tagged structure `0x99`: "))
      << unknown.error().message;
}

TEST_F(Contexts, VersionsComeInTheLibrarysOrderAndAnEmptyListIsNoError) {
  EXPECT_EQ(query_versions(*api, 0x00010000, nullptr).value().size(), 0U);
  fake->version_ids = {0x10, 0x20};
  fake->version_names = {"2.1.0", "3.0.\xff"};
  const auto versions = query_versions(*api, 0x00010000, nullptr);
  ASSERT_TRUE(versions.has_value());
  ASSERT_EQ(versions->size(), 2U);
  EXPECT_EQ((*versions)[0].id, 0x10U);
  EXPECT_EQ((*versions)[0].name, "2.1.0");
  EXPECT_EQ((*versions)[1].name, "3.0.\uFFFD");
  EXPECT_EQ(std::ranges::count(fake->calls, "ffxQuery(global)"), 4);
  // A count no library has is refused before anything is allocated for it.
  fake->claimed_count = 5'000'000'000;
  const auto inflated = query_versions(*api, 0x00010000, nullptr);
  ASSERT_FALSE(inflated.has_value());
  EXPECT_EQ(inflated.error().message, "The library reports 5000000000 versions");
}

TEST(SdkApi, MajorVersionsReadTheDecimalNumberBeforeTheFirstDot) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"2.1.0", 2},
      {"+3.0", 3},
      {"40.2", 40},
      {"+.1", std::nullopt},
      {"-1.0", std::nullopt},
      {"x.1", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"99999999999.0", std::nullopt},
      {"1a.0", std::nullopt},
  };
  for (const auto& [name, major] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_major_version(name), major);
  }
}

TEST(SdkApi, MessageCallbacksLogErrorsAndWarningsUnderTheirTargets) {
  capture_logs().clear();
  ffx_debug_message(0, u"bad \xD800 unit");
  fsr_debug_message(1, u"FSR says \U0001F600");
  ng_debug_message(1, "  arm says\n");
  EXPECT_EQ(capture_logs().records(), (std::vector<CapturedRecord>{
                                          {Level::Error, "FFX", "bad \uFFFD unit"},
                                          {Level::Warn, "FSR", "FSR says \U0001F600"},
                                          {Level::Warn, "ARM NG", "arm says"},
                                      }));
  EXPECT_DEATH(ng_debug_message(2, "x"), "Unknown message type MsgType\\(2\\)");
}

}  // namespace
}  // namespace tavik_upscaling::sdk
