/*
 * Exercises the driver interface and its polling loop without vendor hardware, using hand-written
 * implementations and an in-memory ADLX object tree. Some tests go through
 * `DriverApiHandle::connect`, which starts a thread for a working interface; others run
 * `run_poll_loop` on a thread of their own, so that they hold the stop channel and can join. In
 * both, the loop reads the interface and publishes the results in a snapshot that the test
 * compares. Whatever the thread and the test share is atomic or locked and held by shared
 * pointers, since either side may finish first. The remaining tests call the Intel and AMD code
 * directly.
 */
#include "orsane_auxiliary_driver_api/driver_api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "amd.hpp"
#include "intel.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace orsane_auxiliary_driver_api {
namespace {

using namespace std::chrono_literals;
using DriverApiKind = tavik_render_backend_api::Vendor::Kind;

// Sets neither LUID nor PCI address; tests that need a GPU to be matched add one.
DriverInfo driver_api_adapter(DriverApiKind vendor) {
  DriverInfo info;
  info.vendor = tavik_render_backend_api::Vendor::named(vendor);
  return info;
}

std::vector<std::string> logged(std::string_view target) {
  std::vector<std::string> out;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

TEST(Connect, OtherVendorsAndAmdWithoutHelperLogAndRunNoThread) {
  tavik_foundation::testing::capture_logs().clear();
  // connect takes the failed result as it is: it logs the error and returns a handle that has no
  // thread and no settings, so callers need no separate error path.
  const auto arm =
      DriverApiHandle::connect(1000, DriverApi::for_vendor(driver_api_adapter(DriverApiKind::Arm), nullptr));
  EXPECT_FALSE(arm.has_thread());
  EXPECT_EQ(arm.settings(), std::nullopt);
  const auto amd =
      DriverApiHandle::connect(1000, DriverApi::for_vendor(driver_api_adapter(DriverApiKind::Amd), nullptr));
  EXPECT_FALSE(amd.has_thread());
  EXPECT_EQ(
      logged(kLogTarget),
      (std::vector<std::string>{
          "Could not initialize display driver api: NoApiAvailable",
          "Could not initialize display driver api: Other(Can't initialize AMD display driver API without ADLX.)"}));
}

// Answers vertical sync and LOD bias; every other operation fails.
class HalfWorkingApi final : public DriverApi {
 public:
  // The counter goes up here and down in the destructor, so a test can see when the polling thread
  // has let go of the object. It is shared because the object may be destroyed on that thread.
  explicit HalfWorkingApi(std::shared_ptr<std::atomic<int>> alive) : alive_(std::move(alive)) { ++*alive_; }
  ~HalfWorkingApi() override { --*alive_; }
  DriverResult<bool> vertical_sync() override { return true; }
  DriverResult<FrameRateLimit> frame_rate_limit() override {
    return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  }
  DriverResult<std::int32_t> lod_bias() override { return 2; }
  DriverResult<bool> transparency_supersampling() override {
    return std::unexpected(DriverApiError::Kind::NoApiAvailable);
  }
  DriverResult<std::optional<DlssPreset>> dlss_preset_override() override {
    return std::unexpected(DriverApiError::Kind::ErrorUnknown);
  }
  DriverResult<std::optional<DlssQualityMode>> dlss_quality_override() override { return DlssQualityMode::Quality; }

 private:
  std::shared_ptr<std::atomic<int>> alive_;
};

// Checks first and sleeps after, so a condition that already holds costs nothing; it gives up
// after about ten seconds (2000 waits of 5 ms). The predicate runs on the test's thread while the
// loop works, so it may read only synchronised state.
template <class Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 2000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Connect, PollingFillsTheSnapshotWithDefaultsForFailedOperationsAndStopsOnDrop) {
  auto alive = std::make_shared<std::atomic<int>>(0);
  {
    const auto handle = DriverApiHandle::connect(10'000, std::make_unique<HalfWorkingApi>(alive));
    EXPECT_TRUE(handle.has_thread());
    ASSERT_TRUE(eventually([&] { return handle.settings().has_value(); }));
    // Failed readings don't hold back the rest. A failed frame rate limit is stored as disabled
    // with 0, not with the INT_MAX that the AMD interface reports when no limiter is on.
    const DriverSettings expected{.frame_rate_limit_enabled = false,
                                  .frame_rate_limit = 0,
                                  .lod_bias = 2,
                                  .vertical_sync = true,
                                  .transparency_supersampling = false,
                                  .dlss_quality_override = DlssQualityMode::Quality,
                                  .dlss_preset_override = {}};
    EXPECT_EQ(handle.settings(), expected);
  }
  EXPECT_TRUE(eventually([&] { return alive->load() == 0; }));  // the thread ended and released the implementation
}

// Offers read operations 0 and 1 only and records the order of every call in
// a log that outlives it.
struct CallLog {
  // Returns a copy made under the lock, because the loop may append while the test looks at the
  // result.
  std::vector<int> calls() const {
    std::lock_guard lock(mutex);
    return operations;
  }
  // Mutable so that the const reader can lock it.
  mutable std::mutex mutex;
  std::vector<int> operations;
};

class FirstTwoOperationsApi final : public DriverApi {
 public:
  explicit FirstTwoOperationsApi(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  // The numbers passed here and below are the positions the loop is expected to call the
  // operations in, 0 to 5.
  DriverResult<bool> vertical_sync() override { return called(0, true); }
  DriverResult<FrameRateLimit> frame_rate_limit() override { return called(1, FrameRateLimit{true, 60}); }
  DriverResult<std::int32_t> lod_bias() override { return unsupported<std::int32_t>(2); }
  DriverResult<bool> transparency_supersampling() override { return unsupported<bool>(3); }
  DriverResult<std::optional<DlssPreset>> dlss_preset_override() override {
    return unsupported<std::optional<DlssPreset>>(4);
  }
  DriverResult<std::optional<DlssQualityMode>> dlss_quality_override() override {
    return unsupported<std::optional<DlssQualityMode>>(5);
  }

 private:
  template <class T>
  DriverResult<T> called(int operation, T value) {
    std::lock_guard lock(log_->mutex);
    log_->operations.push_back(operation);
    return value;
  }
  // Logs the call before failing, so an operation that isn't offered still counts and a full pass
  // is six entries.
  template <class T>
  DriverResult<T> unsupported(int operation) {
    std::lock_guard lock(log_->mutex);
    log_->operations.push_back(operation);
    return std::unexpected(DriverApiError::Kind::UnsupportedFunction);
  }

  std::shared_ptr<CallLog> log_;
};

TEST(PollLoop, EveryPassReadsTheSixOperationsInOrderAndStoresTheFallbacksOfMissingOnes) {
  auto log = std::make_shared<CallLog>();
  auto [stop, receiver] = tavik_foundation::channel<std::monostate>();
  auto snapshot = std::make_shared<SettingsSnapshot>();
  // The interface and the receiver are moved into the thread, while the snapshot and the log stay
  // shared with the test.
  std::thread thread(run_poll_loop, std::make_unique<FirstTwoOperationsApi>(log), std::move(receiver), snapshot, 1);
  // Thirty calls are five passes of six. By then at least four passes are complete, so the
  // snapshot has been stored.
  ASSERT_TRUE(eventually([&] { return log->calls().size() >= 6 * 5; }));
  // Readings 2 and 3 fall back to 0, the overrides of readings 4 and 5 to none (255).
  const DriverSettings expected{.frame_rate_limit_enabled = true,
                                .frame_rate_limit = 60,
                                .lod_bias = 0,
                                .vertical_sync = true,
                                .transparency_supersampling = false,
                                .dlss_quality_override = std::nullopt,
                                .dlss_preset_override = std::nullopt};
  // Every pass yields the same values, so this comparison holds even though the loop is still
  // running.
  EXPECT_EQ(snapshot->copy(), expected);
  ASSERT_TRUE(stop.send(std::monostate{}));
  // Joining first means no further call can be logged, so the count below is final.
  thread.join();
  const std::vector<int> calls = log->calls();
  ASSERT_EQ(calls.size() % 6, 0u) << "a stop ends the loop between passes";
  // Call 7, for example, has to be operation 1 of the second pass, as 7 % 6 is 1.
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], static_cast<int>(i % 6)) << "call " << i;
}

TEST(PollLoop, EndsWhenNoOwnerIsLeft) {
  auto alive = std::make_shared<std::atomic<int>>(0);
  auto [stop, receiver] = tavik_foundation::channel<std::monostate>();
  auto snapshot = std::make_shared<SettingsSnapshot>();
  std::thread thread(run_poll_loop, std::make_unique<HalfWorkingApi>(alive), std::move(receiver), snapshot, 10'000);
  // Waits for the first pass, so the loop is known to be running before its sender disappears.
  ASSERT_TRUE(eventually([&] { return snapshot->copy().has_value(); }));
  {
    // Moving the sender into this scope destroys it at the closing brace, which closes the channel
    // without a message. The loop has to take that as a stop, or the join below would hang.
    const auto dropped = std::move(stop);
  }  // every sender gone without a stop message
  thread.join();
  EXPECT_EQ(alive->load(), 0) << "the loop released the driver interface";
  // The thread's copies of its arguments are gone once it is joined, so the count is exact and
  // needs no waiting.
  EXPECT_EQ(snapshot.use_count(), 1) << "the loop released its share of the snapshot";
}

TEST(IntelFlipMode, ExactlyOneKnownFlag) {
  // Bits 2 and 5 mean synchronised, bits 0, 1, 3 and 4 not. No bit, an unknown bit or two bits at
  // once is an error rather than a guess: bit 2 alone gives true, but bits 2 and 3 together fail.
  const std::pair<std::uint32_t, DriverResult<bool>> cases[] = {
      {1u << 0, false},
      {1u << 1, false},
      {1u << 2, true},
      {1u << 3, false},
      {1u << 4, false},
      {1u << 5, true},
      {0, std::unexpected(DriverApiError::Kind::ErrorUnknown)},
      {(1u << 2) | (1u << 3), std::unexpected(DriverApiError::Kind::ErrorUnknown)},
      {1u << 6, std::unexpected(DriverApiError::Kind::ErrorUnknown)},
  };
  for (const auto& [flags, expected] : cases) EXPECT_EQ(intel::vertical_sync_of(flags), expected) << flags;
}

TEST(IntelDriver, MissingLibraryIsReportedWithItsContext) {
  DriverInfo info = driver_api_adapter(DriverApiKind::Intel);
  info.luid = tavik_render_backend_api::Luid{{1, 2, 3, 4, 5, 6, 7, 8}};
  // Uses the default loader, so the expected text depends on the machine having no `ControlLib` to
  // load.
  const auto api = DriverApi::for_vendor(info, nullptr);
  ASSERT_FALSE(api.has_value());
  EXPECT_EQ(api.error().debug(), "Other(Could not load IGCL -> Failed to load `ControlLib` library)");
  // The loader is passed in as a callable, and its failure must make the creation fail too.
  auto intel = intel::IntelDriverApi::create(info, [] { return intel::igcl::Library::load("libnot-here.so"); });
  EXPECT_FALSE(intel.has_value());
}

namespace adlx = orsane_hardware_metrics::amd::adlx;

// One object plays all three settings, and `value` serves as the refresh mode or the frame rate
// depending on which method reads it.
struct Toggle final : adlx::WaitForVerticalRefresh, adlx::Chill, adlx::FrameRateTargetControl {
  bool on = false;
  int value = 0;
  Toggle(bool enabled, int v) : on(enabled), value(v) {}
  // The comma expression writes the out parameter first and then returns the status.
  adlx::Result is_enabled(bool* enabled) override { return *enabled = on, adlx::kOk; }
  adlx::Result mode(int* m) override { return *m = value, adlx::kOk; }
  adlx::Result max_fps(int* fps) override { return *fps = value, adlx::kOk; }
  adlx::Result fps(int* fps) override { return *fps = value, adlx::kOk; }
};

struct Settings3D final : adlx::ThreeDSettingsServices {
  // A null pointer stands for a setting the GPU doesn't support. The AMD test swaps these between
  // calls, so the interface has to fetch a setting anew for each reading.
  std::shared_ptr<Toggle> vsync_setting, chill_setting, target_setting;
  adlx::Result wait_for_vertical_refresh(const std::shared_ptr<adlx::Gpu>&,
                                         std::shared_ptr<adlx::WaitForVerticalRefresh>* out) override {
    *out = vsync_setting;
    return vsync_setting ? adlx::kOk : adlx::kNotSupported;
  }
  adlx::Result chill(const std::shared_ptr<adlx::Gpu>&, std::shared_ptr<adlx::Chill>* out) override {
    *out = chill_setting;
    return chill_setting ? adlx::kOk : adlx::kNotSupported;
  }
  adlx::Result frame_rate_target_control(const std::shared_ptr<adlx::Gpu>&,
                                         std::shared_ptr<adlx::FrameRateTargetControl>* out) override {
    *out = target_setting;
    return target_setting ? adlx::kOk : adlx::kNotSupported;
  }
};

// Is both the GPU and the list that contains it, so one object is enough for the search.
struct OneGpu final : adlx::Gpu, adlx::GpuList {
  // Refuses the newer GPU interface, which leaves `unique_id` to identify the device.
  adlx::Result query_interface(std::u16string_view, std::shared_ptr<adlx::Gpu2>*) override {
    return adlx::kUnknownInterface;
  }
  // PCI's usual packing has the bus in the high byte, then device and function: 0x0100 is bus 1,
  // device 0, function 0.
  adlx::Result unique_id(int* id) override { return *id = 0x0100, adlx::kOk; }
  std::uint32_t size() override { return 1; }
  // The pointer handed out shares ownership with nothing and never deletes, because the GPU is a
  // member of the system object. It is valid only while that system lives.
  adlx::Result at(std::uint32_t, std::shared_ptr<adlx::Gpu>* gpu) override {
    *gpu = std::shared_ptr<adlx::Gpu>(std::shared_ptr<adlx::Gpu>{}, this);
    return adlx::kOk;
  }
};

struct AmdSystem final : adlx::System {
  OneGpu gpu;
  std::shared_ptr<Settings3D> settings = std::make_shared<Settings3D>();
  // The driver interface has to come up without performance monitoring.
  adlx::Result performance_monitoring_services(std::shared_ptr<adlx::PerformanceMonitoringServices>*) override {
    return adlx::kNotSupported;
  }
  // A non-owning pointer again, here to the member `gpu`.
  adlx::Result gpus(std::shared_ptr<adlx::GpuList>* list) override {
    *list = std::shared_ptr<adlx::GpuList>(std::shared_ptr<adlx::GpuList>{}, &gpu);
    return adlx::kOk;
  }
  adlx::Result three_d_settings_services(std::shared_ptr<adlx::ThreeDSettingsServices>* out) override {
    *out = settings;
    return adlx::kOk;
  }
};

TEST(AmdDriver, VerticalSyncModesAndTheSmallerFrameRateLimit) {
  auto system = std::make_shared<AmdSystem>();
  DriverInfo info = driver_api_adapter(DriverApiKind::Amd);
  info.pci_address = tavik_render_backend_api::PciAddress{0, 1, 0, 0};
  // The version is 1.0, below the 1.4 from which LUIDs are used, so the GPU is found by its PCI
  // address, bus 1.
  auto api = DriverApi::for_vendor(info, std::make_shared<AdlxHelper>(AdlxHelper{system, 1ull << 48}));
  ASSERT_TRUE(api.has_value()) << api.error().debug();

  // No vertical refresh setting exists yet, and that is reported as an error, not as "off".
  EXPECT_EQ((*api)->vertical_sync(), std::unexpected(DriverApiError(DriverApiError::Kind::ErrorUnknown)));
  // Mode 1 is off, modes 2 and 3 are on, and a disabled setting is off whatever its mode.
  for (const auto& [enabled, mode, expected] :
       {std::tuple{true, 1, false}, {true, 2, true}, {true, 3, true}, {false, 3, false}}) {
    system->settings->vsync_setting = std::make_shared<Toggle>(enabled, mode);
    EXPECT_EQ((*api)->vertical_sync(), expected) << mode;
  }

  // With neither limiter available the answer is still a success: disabled, with INT_MAX as the
  // rate.
  EXPECT_EQ((*api)->frame_rate_limit(), (FrameRateLimit{false, 2147483647}));
  system->settings->chill_setting = std::make_shared<Toggle>(true, 144);
  system->settings->target_setting = std::make_shared<Toggle>(true, 60);
  EXPECT_EQ((*api)->frame_rate_limit(), (FrameRateLimit{true, 60}));
  system->settings->target_setting = std::make_shared<Toggle>(false, 30);
  // The target's 30 is lower than 144 but that limiter is off, so it is ignored.
  EXPECT_EQ((*api)->frame_rate_limit(), (FrameRateLimit{true, 144}));
  // The AMD interface offers no LOD bias, which has its own error kind, distinct from a failed
  // reading.
  EXPECT_EQ((*api)->lod_bias(), std::unexpected(DriverApiError(DriverApiError::Kind::NoApiAvailable)));

  // The only GPU is on bus 1, so bus 9 matches nothing and creation fails.
  info.pci_address->bus = 9;
  EXPECT_EQ(DriverApi::for_vendor(info, std::make_shared<AdlxHelper>(AdlxHelper{system, 1ull << 48})).error(),
            DriverApiError::Kind::NoGpuFound);
}

}  // namespace
}  // namespace orsane_auxiliary_driver_api
