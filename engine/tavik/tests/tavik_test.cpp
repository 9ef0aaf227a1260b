// Engine creation with the services around it replaced by recorders: the
// order and content of the start-up calls, the toggles' effects on the
// description and on the back-end list, the inspection server's decision and
// port, and the stops for impossible requests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tavik/tavik.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/device_removal_handler.hpp"
#include "tavik_telemetry/scope_tags.hpp"
#include "tavik_tolmar_server/server.hpp"

namespace tavik {
namespace {

using tavik_render_loop::PresentPlatform;

// Stands in for the services around an engine. The lambdas made by services() hold a pointer to
// this object, so it has to stay in place and outlive the engine and any EngineServices copy that
// may still call them.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<StartedEvent> started;
  // Device and server requests go into their own lists and not into calls, so the tests on call
  // order say nothing about when devices are made.
  std::vector<TavikCreateDesc> device_requests;
  std::vector<TavikCreateDesc> dx12_device_requests;
  std::vector<std::string> server_addresses;
  // Read when the server is started, not when services() runs, so a test may set it before or
  // after taking the services.
  bool server_fails = false;

  // Leaves start_streaming_system unset. A test that wants a streaming system puts the default one
  // in before it creates the engine.
  EngineServices services() {
    EngineServices s;
    // Sixteen characters, while the start-up test expects the release "01234567". This shows the
    // commit being cut to its first eight.
    s.build_info.commit = "0123456789abcdef";
    s.build_info.build_environment = "ci";
    s.arguments = {"/opt/app", "--size", "8", "8"};
    s.init_telemetry = [this](const TelemetryInit& init) {
      calls.push_back("telemetry " + init.release + " " + init.environment);
    };
    s.setup_logging = [this](std::string_view) { calls.push_back("logging"); };
    s.load_development_values = [this] {
      calls.push_back("dev values");
      return true;
    };
    s.platform_profile = [this] { calls.push_back("profile"); };
    s.add_breadcrumb = [this](std::string_view name, const nlohmann::ordered_json&) {
      calls.push_back("crumb " + std::string(name));
    };
    s.send_started = [this](const StartedEvent& event) {
      calls.push_back("started");
      started.push_back(event);
    };
    // Returning no devices lets engine creation run without a GPU. One entry is pushed per call,
    // so the list's size counts how often the factory was asked.
    s.create_vulkan_devices = [this](std::string_view, const TavikCreateDesc& desc, tavik_render_loop::PresentTarget) {
      device_requests.push_back(desc);
      return std::vector<DeviceHandle>{};
    };
    s.create_dx12_devices = [this](std::string_view, const TavikCreateDesc& desc) {
      dx12_device_requests.push_back(desc);
      return std::vector<DeviceHandle>{};
    };
    s.start_inspection_server = [this](const std::string& address,
                                       std::vector<DeviceHandle>) -> std::expected<std::shared_ptr<void>, std::string> {
      // Recorded before the failure check, so an attempt that fails leaves its address behind too.
      server_addresses.push_back(address);
      if (server_fails) return std::unexpected(std::string("address in use"));
      // The engine sees the server as a shared_ptr<void>, so any non-null pointer can pass for a
      // running one.
      return std::make_shared<int>(1);
    };
    return s;
  }
};

// The shared starting point of most tests. Validation is on so that a toggle has something to
// switch off, and the None between the two Vulkan entries shows that it asks for no Vulkan device.
// Tests that use the real device factories turn validation off again.
TavikCreateDesc headless_desc() {
  TavikCreateDesc desc;
  desc.present_platform_override = PresentPlatform::None;
  desc.render_backends = {RenderBackend::Vulkan, RenderBackend::None, RenderBackend::Vulkan};
  desc.enable_crash_reporting = true;
  desc.enable_validation = true;
  return desc;
}

// Process start-up happens once per process, so the first expectation needs this to be the first
// engine made in it. The death tests may run earlier without harm, because their create calls run
// in a child process.
TEST(TavikTest, TheFirstEngineStartsTheProcessAndEveryEngineReportsItsStart) {
  Recorder first;
  // The toggle is global, so it is put back straight after create. Leaving it set would change the
  // descriptions of later engines.
  kDisableValidation.set(true);
  auto engine = Tavik::create("app", headless_desc(), first.services());
  kDisableValidation.set(false);
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(first.calls, (std::vector<std::string>{"telemetry 01234567 ci", "logging", "dev values", "profile",
                                                   "crumb build-info", "crumb cmdline", "started"}));
  ASSERT_EQ(first.started.size(), 1U);
  EXPECT_EQ(first.started[0].command_line, "/opt/app --size 8 8");
  // The description asked for validation and the toggle refused it. The start event carries the
  // result after the toggle, not the caller's request.
  EXPECT_FALSE(first.started[0].desc.enable_validation);
  EXPECT_EQ(first.started[0].present_target, tavik_render_loop::PresentTarget::None);
  // Two Vulkan entries: devices are made twice.
  EXPECT_EQ(first.device_requests.size(), 2U);
  // Follows from the recorder's empty lists: an engine without a single device is still a
  // successful creation.
  EXPECT_TRUE(engine->devices().empty());
  EXPECT_TRUE(Tavik::development_values_loaded());
  EXPECT_EQ(engine->render_loop().kind(), tavik_render_loop::EventLoopKind::Kind::Headless);

  // A second engine: no second process start-up, but a second start event.
  Recorder second;
  auto other = Tavik::create("app", headless_desc(), second.services());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(second.calls, (std::vector<std::string>{"crumb build-info", "crumb cmdline", "started"}));
}

// Only the streaming service is the real one here. The temporary directory is declared first, so
// it is removed after the engine that keeps its store there has gone.
TEST(TavikTest, EngineCreationStartsTheStreamingSystemOverTheDescribedStore) {
  const tavik_foundation::testing::TempDir root("tavik-engine-store");
  Recorder recorder;
  EngineServices services = recorder.services();
  services.start_streaming_system = default_services({}, {"app"}).start_streaming_system;
  TavikCreateDesc desc = headless_desc();
  desc.enable_validation = false;
  desc.local_asset_store_root.custom = root.path();
  {
    auto engine = Tavik::create("app", desc, services);
    ASSERT_TRUE(engine.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(root / "cooked_data" / "asset.db"));
    const auto system = engine->streaming_system();
    // A fresh store has no table of contents. The system reports that as an error value, so asking
    // too early does not end the program.
    EXPECT_EQ(system->table_of_contents().error().kind(),
              tavik_streaming_system::StreamingSystemError::Kind::TocNotSetError);
  }
  // Engines made without the service have no streaming system.
  auto bare = Tavik::create("app", desc, recorder.services());
  ASSERT_TRUE(bare.has_value());
  EXPECT_DEATH((void)bare->streaming_system(), "the engine was created without a streaming system");
}

// The list Vulkan, None, Vulkan becomes a single DX12 request: no Vulkan call and one DX12 call,
// not one per entry.
TEST(TavikTest, ForcingDx12ReplacesTheBackEndListButNotTheStartEvent) {
  Recorder recorder;
  kForceDx12.set(true);
  auto engine = Tavik::create("app", headless_desc(), recorder.services());
  kForceDx12.set(false);
  ASSERT_TRUE(engine.has_value());
  EXPECT_TRUE(recorder.device_requests.empty());
  ASSERT_EQ(recorder.dx12_device_requests.size(), 1U);
  // The toggle swaps the back end and leaves the other settings alone, so validation from
  // headless_desc still reaches the DX12 factory.
  EXPECT_TRUE(recorder.dx12_device_requests[0].enable_validation);
  ASSERT_EQ(recorder.started.size(), 1U);
  // The event keeps the list as the caller wrote it, so its first entry is still Vulkan although
  // no Vulkan device was requested. This differs from the validation toggle, whose effect does
  // show in the event.
  EXPECT_EQ(recorder.started[0].desc.render_backends.front(), RenderBackend::Vulkan);
}

// The default factory on this machine: vkd3d over lavapipe.
TEST(TavikTest, ForcingDx12ListsTheDirect3D12DeviceOfTheDefaultFactory) {
  tavik_foundation::testing::use_shader_cache();
  Recorder recorder;
  EngineServices services = recorder.services();
  // Only the DX12 factory is real. The Vulkan one stays a recorder that returns nothing, so a
  // device found below must have come from the DX12 path.
  services.create_dx12_devices = default_services({}, {"app"}).create_dx12_devices;
  TavikCreateDesc desc = headless_desc();
  desc.enable_validation = false;
  kForceDx12.set(true);
  auto engine = Tavik::create("app", desc, services);
  kForceDx12.set(false);
  ASSERT_TRUE(engine.has_value());
  const std::vector<DeviceHandle> devices = engine->devices();
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_TRUE(devices[0]->is_dx12());
  EXPECT_EQ(tavik_render_backend_api::backend_type(*devices[0]), tavik_render_backend_api::RenderBackendType::Dx12);
  // The lookup has to return the very handle in the list, found by the name the driver reports.
  EXPECT_EQ(engine->device_by_name(devices[0]->driver_info().device_name), devices[0]);
}

// An empty toggle leaves the choice to the description, and a set one wins both ways: described
// false with toggle true starts the server, described true with toggle false does not.
TEST(TavikTest, TheToggleDecidesTheInspectionServerOverTheDescription) {
  struct Case {
    bool described;
    std::optional<bool> toggle;
    bool started;
  } cases[] = {{false, std::nullopt, false}, {true, std::nullopt, true}, {false, true, true}, {true, false, false}};
  ::setenv("TAVIK_TOLMAR_PORT", "+8080", 1);
  for (const Case& c : cases) {
    Recorder recorder;
    TavikCreateDesc desc = headless_desc();
    desc.enable_tolmar_server = c.described;
    // Passing std::nullopt clears the override left by the previous case, which is different from
    // setting it to false.
    kInspectionServer.set(c.toggle);
    auto engine = Tavik::create("app", desc, recorder.services());
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(engine->has_inspection_server(), c.started);
    // The port text "+8080" is parsed to 8080 and joined to the loopback address. Where no server
    // is wanted, the service must not be called at all.
    EXPECT_EQ(recorder.server_addresses,
              c.started ? std::vector<std::string>{"127.0.0.1:8080"} : std::vector<std::string>{});
  }
  // Clears the last case's false, which would otherwise keep the failing server below from being
  // tried.
  kInspectionServer.set(std::nullopt);
  ::unsetenv("TAVIK_TOLMAR_PORT");

  Recorder failing;
  failing.server_fails = true;
  auto& logs = tavik_foundation::testing::capture_logs();
  // Drops records left by earlier engines, so the message checked below belongs to this creation.
  logs.clear();
  TavikCreateDesc desc = headless_desc();
  desc.enable_tolmar_server = true;
  auto engine = Tavik::create("app", desc, failing.services());
  // A server that cannot start costs the engine its inspection pages, not its creation: the error
  // is logged and create still succeeds.
  ASSERT_TRUE(engine.has_value());
  EXPECT_FALSE(engine->has_inspection_server());
  EXPECT_EQ(logs.records().back().message, "Failed to start tolmar server: address in use");
}

TEST(TavikTest, ThePortIsADecimalNumberWithAnOptionalPlusOrTheDefault) {
  EXPECT_EQ(inspection_port("+8080"), 8080);
  EXPECT_EQ(inspection_port("65535"), 65535);
  // Each entry breaks one rule: 65536 is one above the largest 16-bit port, and the others have a
  // minus sign, no digits, a leading blank, a trailing letter, a lone or doubled plus, or far too
  // large a value. All of them fall back to the default instead of failing.
  for (std::string_view bad : {"65536", "-80", "", " 80", "80a", "+", "++1", "1000000"}) {
    EXPECT_EQ(inspection_port(bad), kDefaultInspectionPort) << bad;
  }
  EXPECT_EQ(inspection_port(std::nullopt), kDefaultInspectionPort);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps the forks
// away from threads that other tests start.
TEST(TavikDeathTest, ImpossibleRequestsStopTheProgram) {
  Recorder recorder;
  TavikCreateDesc metal = headless_desc();
  metal.render_backends = {RenderBackend::Metal};
  EXPECT_DEATH((void)Tavik::create("app", metal, recorder.services()), "Render backend not supported");
  TavikCreateDesc both = headless_desc();
  // headless_desc already turns validation on, so adding the stable power state is enough to make
  // the forbidden pair.
  both.enable_stable_power_state = true;
  EXPECT_DEATH((void)Tavik::create("app", both, recorder.services()),
               "Can't enable validation layer and stable power clock at the same time since validation will impact "
               "performance");
}

TEST(TavikTest, TheNativeLoopRequestIsAnEventLoopError) {
  ::setenv("TAVIK_USE_V3_BACKEND", "true", 1);
  Recorder recorder;
  TavikCreateDesc desc = headless_desc();
  // Without the override create has to choose the platform itself, which is where the environment
  // variable set above comes in.
  desc.present_platform_override.reset();
  auto engine = Tavik::create("app", desc, recorder.services());
  ::unsetenv("TAVIK_USE_V3_BACKEND");
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().text(), "Event loop failed to initialize");
  // Not even the breadcrumbs that a second engine leaves are present, so the event loop is settled
  // before anything is reported.
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(TavikTest, TheDefaultInspectionServerListensOnTheLoopbackAddressOnly) {
  // Own token files, not the runtime directory of whoever runs the tests.
  const auto runtime = std::filesystem::current_path() / "tavik-test-runtime";
  std::filesystem::create_directories(runtime);
  // Replaces the mode with owner-only access, as the XDG specification demands of a runtime
  // directory.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const EngineServices services = default_services({}, {"app"});
  const struct {
    const char* address;
    bool starts;
  } cases[] = {{"127.0.0.1:0", true}, {"0.0.0.0:0", false}};
  // Port 0 lets the system pick a free port, so the two cases differ in the address alone:
  // loopback starts, all interfaces comes back as an error.
  for (const auto& c : cases) {
    auto server = services.start_inspection_server(c.address, {});
    EXPECT_EQ(server.has_value(), c.starts) << c.address;
    if (server) {
      EXPECT_NE(*server, nullptr);
    }
  }
}

// The default inspection server's memory page: the allocator report of each
// device the engine made, under the device's name, and once no device is left
// the refusal that says so.
TEST(TavikTest, TheInspectionServersMemoryPageReportsTheAllocatorOfEachLiveDevice) {
  const auto runtime = std::filesystem::current_path() / "tavik-test-runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  tavik_foundation::testing::use_shader_cache();
  const EngineServices services = default_services({}, {"app"});
  TavikCreateDesc desc = headless_desc();
  desc.enable_validation = false;
  std::vector<DeviceHandle> devices =
      services.create_vulkan_devices("app", desc, tavik_render_loop::PresentTarget::None);
  ASSERT_FALSE(devices.empty());
  const std::string name = devices.front()->driver_info().device_name;
  // The server receives its own copy of the handle list, while the test keeps the original so that
  // it can let the devices go later.
  auto started = services.start_inspection_server("127.0.0.1:0", devices);
  ASSERT_TRUE(started.has_value()) << started.error();
  // The service hands back a shared_ptr<void>. The cast is valid because the default service makes
  // a TolmarServer, and it is needed to learn which port the system chose.
  const auto server = std::static_pointer_cast<tavik_tolmar_server::server::TolmarServer>(*started);
  const auto get = [&] {
    // The -w option prints a newline and the status code after the body, so one string carries
    // both and ends in "\n200" on success. The -m limit keeps a silent server from hanging the
    // test for more than ten seconds.
    return tavik_foundation::testing::run_process(
        {"curl", "-s", "-m", "10", "-w", "\n%{http_code}",
         fmt::format("http://127.0.0.1:{}/api/memory/allocator?max_lines=3", server->port())});
  };

  const auto live = get();
  ASSERT_EQ(live.exit_code, 0) << live.standard_error;
  EXPECT_TRUE(live.standard_output.starts_with("=== " + name + " ===\nGPU memory allocator report ("))
      << live.standard_output;
  EXPECT_TRUE(live.standard_output.ends_with("\n200")) << live.standard_output;
  EXPECT_NE(live.standard_output.find("Memory blocks: "), std::string::npos) << live.standard_output;

  // Drops the test's handles while the server still runs. The refusal below shows that the
  // server's copy does not keep devices alive.
  devices.clear();
  const auto gone = get();
  EXPECT_EQ(gone.standard_output, "{\"error\":\"No device available for allocator report.\"}\n503");
}

// The default inspection server's markers page: with scopes off it says so,
// `enable=true` turns them on for good (the toggle the frame follows too), and
// then it reports the profiler's recent frames with their scopes nested.
TEST(TavikTest, TheInspectionServersMarkersPageReportsTheProfilersRecentFrames) {
  const auto runtime = std::filesystem::current_path() / "tavik-test-runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The page changes this global toggle, so its value is kept here and put back at the end.
  const bool toggle = kProfilerNamedScopes.get();
  kProfilerNamedScopes.set(false);
  tavik_profiler::set_recording(false);
  auto started = default_services({}, {"app"}).start_inspection_server("127.0.0.1:0", {});
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto server = std::static_pointer_cast<tavik_tolmar_server::server::TolmarServer>(*started);
  // Unlike the memory page request above, this one sends the server's token in a header. Body and
  // status again come back as one string.
  const auto get = [&](const std::string& query) {
    const auto reply = tavik_foundation::testing::run_process(
        {"curl", "-s", "-m", "10", "-w", "\n%{http_code}", "-H", "X-Tolmar-Token: " + server->token(),
         fmt::format("http://127.0.0.1:{}/api/profiler/markers{}", server->port(), query)});
    EXPECT_EQ(reply.exit_code, 0) << reply.standard_error;
    return reply.standard_output;
  };

  // The body ends with its own newline and curl adds another before the status, hence the two
  // newlines ahead of 503.
  EXPECT_TRUE(get("").ends_with("enable=true.\n\n503")) << get("");
  // The request that turns scopes on still answers 503, because no frame has been captured at that
  // moment. Its effect shows in the two flags checked next.
  EXPECT_TRUE(get("?enable=true").ends_with("captured.\n\n503"));
  EXPECT_TRUE(tavik_profiler::is_recording());
  EXPECT_TRUE(kProfilerNamedScopes.get());
  EXPECT_EQ(get(""), "No profiler frames captured yet.\n\n503");

  // Closes whatever came before, so the two frames of the loop begin at a known boundary.
  tavik_profiler::new_frame();
  // The inner braces end both scopes before new_frame is called, so each frame holds one complete
  // outer scope with one inner scope inside it.
  for (int frame = 0; frame < 2; ++frame) {
    {
      TAVIK_PROFILE_SCOPE("tavik_test::outer");
      TAVIK_PROFILE_SCOPE("tavik_test::inner");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    tavik_profiler::new_frame();
  }
  // Depth counts from zero: outer is at 0 and inner at 1, so max_depth=1 still shows both.
  const std::string report = get("?frames=2&max_depth=1");
  EXPECT_TRUE(report.starts_with("Profiler markers: frames ")) << report;
  EXPECT_NE(report.find("(2 frame(s))"), std::string::npos) << report;
  // Each scope ran once in each of the two frames, which matches the 1.0. On the next check the
  // two leading spaces stand for one level of nesting.
  EXPECT_NE(report.find("\ntavik_test::outer (1.0)  "), std::string::npos) << report;
  EXPECT_NE(report.find("\n  tavik_test::inner (1.0)  "), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("\n200")) << report;

  tavik_profiler::set_recording(false);
  kProfilerNamedScopes.set(toggle);
}

// A lost device's tags (set by either back end) land on the crash reporter's
// scope once the telemetry is up.
TEST(TavikTest, TheBackEndsCrashReportTagsReachTheCrashReporter) {
  tavik_foundation::testing::TempDir home("tavik-telemetry-home");
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  const EngineServices services = default_services({}, {"app"});
  // No endpoint: nothing is ever sent.
  services.init_telemetry({"tavik-tests", std::string(), "r1", "test"});
  // The tag goes to the back ends' handler, not to telemetry. It can be read back below because
  // init_telemetry has connected the two, so that call must come first.
  tavik_render_backend_api::device_removal_handler::set_crash_report_tag("tavik:crash_type", "tdr");
  const auto tags = tavik_telemetry::scope_tags();
  ASSERT_TRUE(tags.contains("tavik:crash_type"));
  EXPECT_EQ(tags.at("tavik:crash_type"), "tdr");
  // The setter is process-wide. Clearing it stops later tests from sending tags into this test's
  // telemetry scope.
  tavik_render_backend_api::device_removal_handler::set_crash_report_tag_setter(nullptr);
  ::unsetenv("XDG_DATA_HOME");
}

// The dumped text is compared whole, so renaming, adding or moving a field breaks both cases.
// Unset optionals appear as null instead of being left out.
TEST(TavikTest, TheDescriptionIsWrittenAsJsonInDeclarationOrder) {
  struct Case {
    const char* name;
    TavikCreateDesc desc;
    const char* json;
  };
  TavikCreateDesc full;
  full.app_git_commit = "abc";
  full.enable_validation = true;
  full.render_backends = {RenderBackend::Dx12, RenderBackend::Vulkan, RenderBackend::None};
  full.present_platform_override = PresentPlatform::VulkanExtHeadlessSurface;
  full.sentry_release_override = "r1";
  // A custom root turns the field from the plain string "Default" into an object with the single
  // key "Custom".
  full.local_asset_store_root.custom = "/data/store";
  full.enable_crash_reporting = true;
  const Case cases[] = {
      {"defaults", TavikCreateDesc{},
       R"({"app_git_commit":null,"enable_validation":false,"enable_debug_util":false,)"
       R"("enable_stable_power_state":false,"render_backends":[],"present_platform_override":null,)"
       R"("sentry_dsn_client_key_override":null,"sentry_release_override":null,)"
       R"("sentry_environment_override":null,"local_asset_store_root":"Default","integrity_check":false,)"
       R"("enable_tolmar_server":false,"enable_crash_reporting":false})"},
      {"full", full,
       R"({"app_git_commit":"abc","enable_validation":true,"enable_debug_util":false,)"
       R"("enable_stable_power_state":false,"render_backends":["Dx12","Vulkan","None"],)"
       R"("present_platform_override":"VulkanExtHeadlessSurface","sentry_dsn_client_key_override":null,)"
       R"("sentry_release_override":"r1","sentry_environment_override":null,)"
       R"("local_asset_store_root":{"Custom":"/data/store"},"integrity_check":false,)"
       R"("enable_tolmar_server":false,"enable_crash_reporting":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.desc).dump(), c.json) << c.name;
}

}  // namespace
}  // namespace tavik
