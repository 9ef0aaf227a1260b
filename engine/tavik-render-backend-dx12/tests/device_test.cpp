// The back end for real on vkd3d over lavapipe: the device and what it
// reports, fences, submissions, buffers, textures and the features this
// implementation lacks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api/compiled_shader.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <expected>
#include <fstream>
#include <limits>
#include <regex>

#include "buffer.hpp"
#include "command_buffer.hpp"
#include "dx12_test_device.hpp"
#include "fence.hpp"
#include "query_pool.hpp"
#include "settings.hpp"
#include "tavik_telemetry/scope_tags.hpp"
#include "texture.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// These empty fixtures only give each group its own suite name. Dx12Test does the shared work: its
// SetUp makes the device on first use and clears the captured log, and its TearDown fails the test
// for each error logged under kHelpersLogTarget. A test that clears the log halfway therefore
// drops its earlier errors from that check.
class Dx12Buffer : public Dx12Test {};
class Dx12Device : public Dx12Test {};
class Dx12Fence : public Dx12Test {};
class Dx12Queue : public Dx12Test {};
class Dx12Texture : public Dx12Test {};
class Dx12QueryPool : public Dx12Test {};

namespace testing_support = tavik_foundation::testing;

// Compares the whole message, not a part of it, so a changed word in the log text makes this
// false. The fixture clears the log before each test, so a line logged by an earlier test or while
// the device was made is not found.
bool logged(std::string_view line) {
  const auto records = testing_support::capture_logs().records();
  return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.message == line; });
}

// Same exact match as logged(), but counted, for the tests where one record and two records mean
// different things.
std::size_t logged_count(std::string_view line) {
  const auto records = testing_support::capture_logs().records();
  return static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [&](const auto& record) { return record.message == line; }));
}

// Repeatable bytes that need no random source, so a test can build the expected contents again
// from size and seed. The cast keeps bits 13 to 20 of the sum: for i = 1 and seed 1, 2654435762 >>
// 13 is 324027, whose low byte is 187. A small seed changes a byte only where adding it carries
// into bit 13, and byte 0 is zero for every seed below 8192.
std::vector<std::byte> device_pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 2654435761u + seed) >> 13);
  return bytes;
}

// The name is checked against a separate program, so the backend is not compared with itself. The
// size check comes first because the search takes the first deviceName line only, and that line
// must belong to the one device here.
TEST_F(Dx12Device, OneLlvmPipeDeviceNamedAsVulkaninfoSays) {
  ASSERT_EQ(test_devices().size(), 1u);
  const auto info = testing_support::run_process({"vulkaninfo", "--summary"});
  ASSERT_TRUE(info.succeeded()) << info.standard_error;
  std::smatch match;
  // The match holds iterators into info.standard_output rather than a copy, so info has to outlive
  // every use of match.
  ASSERT_TRUE(std::regex_search(info.standard_output, match, std::regex("deviceName\\s*=\\s*([^\\n]*)")));
  const api::DriverInfo driver = test_device().driver_info();
  EXPECT_EQ(driver.device_name, match[1].str());
  EXPECT_EQ(driver.vendor, api::Vendor::named(api::Vendor::Kind::LLVMpipe));
  EXPECT_TRUE(test_device().is_dx12());
  EXPECT_FALSE(test_device().is_vulkan());
}

// Puts the question to the native device again and expects the level the backend settled on when
// it made the device. The last check pins the implementation below 12_0; an implementation that
// reaches 12_0 fails here and in the test of the logged refusals.
TEST_F(Dx12Device, TheDeviceRunsAtTheHighestLevelItsImplementationReports) {
  const std::array<D3D_FEATURE_LEVEL, 5> levels{D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0,
                                                D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_2};
  D3D12_FEATURE_DATA_FEATURE_LEVELS data{};
  data.NumFeatureLevels = static_cast<UINT>(levels.size());
  // The struct only points at the array, so levels must stay alive until CheckFeatureSupport
  // returns. The answer is the highest supported level among those listed, so a level left out of
  // the array can't be reported.
  data.pFeatureLevelsRequested = levels.data();
  ASSERT_EQ(test_device().native()->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &data, sizeof data), S_OK);
  EXPECT_EQ(test_device().feature_level(), data.MaxSupportedFeatureLevel);
  EXPECT_LT(test_device().feature_level(), D3D_FEATURE_LEVEL_12_0);
}

// vkd3d lacks shader model 6.6, enhanced barriers and 16-bit precision but has
// binding tier 3: its device is kept, and says what it lacks.
TEST_F(Dx12Device, TheDeviceWithoutDxilFeaturesIsKeptAndSaysWhatItLacks) {
  std::vector<std::string> verdicts;
  // The records come from the copy saved while the device was made, because SetUp has already
  // cleared the live log by now.
  for (const auto& record : creation_logs()) {
    if (record.message.starts_with("Skipping GPU") || record.message.starts_with("Keeping GPU without")) {
      // Keeps the text before the first colon, so the details after it may vary. A message without
      // a colon is kept whole, since find() then returns npos and substr() runs to the end.
      verdicts.push_back(record.message.substr(0, record.message.find(':')));
    }
  }
  // The order of the verdicts counts as well as their text. "Skipping GPU" lines are collected
  // too, so a skipped device shows up as an extra entry and breaks the comparison.
  EXPECT_EQ(verdicts,
            (std::vector<std::string>{"Keeping GPU without Shader Model 6.6", "Keeping GPU without Enhanced Barriers",
                                      "Keeping GPU without D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT"}));
  EXPECT_EQ(test_devices().size(), 1u);
}

// The collected lines trace the descent: three refusals from 12_2 down to 12_0, then the level in
// use. Refusals are cut at " not supported" to drop the reason; the "Using" line has no such text
// and stays whole, with its full stop.
TEST_F(Dx12Device, FeatureLevelsAreTriedHighestFirstAndEachRefusalIsLogged) {
  std::vector<std::string> levels;
  for (const auto& record : creation_logs()) {
    if (record.message.starts_with("D3D12 feature level: ") || record.message.starts_with("Using Dx12 feature level"))
      levels.push_back(record.message.substr(0, record.message.find(" not supported")));
  }
  // vkd3d over lavapipe stops at 11_1.
  const std::vector<std::string> expected{
      "D3D12 feature level: D3D_FEATURE_LEVEL_12_2", "D3D12 feature level: D3D_FEATURE_LEVEL_12_1",
      "D3D12 feature level: D3D_FEATURE_LEVEL_12_0", "Using Dx12 feature level: D3D_FEATURE_LEVEL_11_1."};
  EXPECT_EQ(levels, expected);
  // The high hex digit is the major version and the low one the minor, so 0x51 is shader model
  // 5.1.
  EXPECT_TRUE(std::any_of(creation_logs().begin(), creation_logs().end(),
                          [](const auto& record) { return record.message == "Highest shader model supported: 0x51"; }));
}

// Python's parser reads the file, so the JSON is proved to be readable by something other than the
// library that wrote it.
TEST_F(Dx12Device, CapabilitiesJsonIsReadByPython) {
  // The process id in the name keeps two runs started in the same directory from writing to or
  // deleting each other's file.
  const auto dir = std::filesystem::current_path() / ("dx12-capabilities-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "capabilities.json";
  nlohmann::ordered_json json = test_device().capabilities();
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before Python opens it; a named stream would need an explicit close first.
  std::ofstream(path) << json.dump();
  const auto python = testing_support::run_process(
      {"python3", "-c",
       "import json,sys; c=json.load(open(sys.argv[1])); "
       "print(c['wave_lane_count_min'], c['total_dedicated_vram'], c['supports_pipeline_ray_tracing'], len(c))",
       path.string()});
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(python.succeeded()) << python.standard_error;
  const auto& caps = test_device().capabilities();
  EXPECT_GT(caps.total_dedicated_vram, 0u);
  // Python prints a JSON false as "False". The last number is the count of top-level members, so a
  // member lost between the dump and the parse shows up as a different count.
  EXPECT_EQ(python.standard_output,
            fmt::format("{} {} False {}\n", caps.wave_lane_count_min, caps.total_dedicated_vram, json.size()));
}

// Checks the report in three ways: its copy among the telemetry attachments, its exact set of
// members, and its text as Python reads it back, with some answers compared with what the native
// device says now.
TEST_F(Dx12Device, TheDeviceReportHoldsEveryFeatureAnswerAndIsReadByPython) {
  const DeviceReport& report = test_device().device_report();
  EXPECT_EQ(report.file_name, test_device().driver_info().device_name + "-dx-info.json");
  // The crash reporter's scope carries it, so every later crash report does
  // (the last device made of a name replaces the report of an earlier one:
  // other tests make devices of this name too, so the members are compared).
  const std::vector<tavik_telemetry::Attachment> attached = tavik_telemetry::scope_attachments();
  const auto in_scope = std::ranges::find(attached, report.file_name, &tavik_telemetry::Attachment::file_name);
  ASSERT_NE(in_scope, attached.end());
  EXPECT_EQ(in_scope->content_type, "application/json");
  // nlohmann::json keeps object members sorted by key, so both lists come out in the same order
  // whatever the order in the text. This helper therefore can't show that the report itself is
  // sorted; the Python step does that.
  const auto members = [](const std::string& json) {
    const nlohmann::json parsed = nlohmann::json::parse(json);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    return keys;
  };
  EXPECT_EQ(members(in_scope->bytes), members(report.json));
  // The full list of members expected: 16 named here, 21 numbered options and 10 shader models
  // from 6_0 to 6_9, which makes 47. A new member in the report must be added here, and the count
  // changed both in the assertion below and in the expected output.
  std::vector<std::string> keys{"driver_info",
                                "capabilities",
                                "D3D12_FEATURE_ARCHITECTURE1",
                                "D3D12_FEATURE_COMMAND_QUEUE_PRIORITY",
                                "D3D12_FEATURE_CROSS_NODE",
                                "D3D12_FEATURE_D3D12_OPTIONS",
                                "D3D12_FEATURE_EXISTING_HEAPS",
                                "D3D12_FEATURE_GPU_VIRTUAL_ADDRESS_SUPPORT",
                                "D3D12_FEATURE_HARDWARE_COPY",
                                "D3D12_FEATURE_PREDICATION",
                                "D3D12_FEATURE_SHADER_CACHE",
                                "D3D12_FEATURE_SERIALIZATION",
                                "D3D12_FEATURE_ROOT_SIGNATURE",
                                "D3D12_FEATURE_FEATURE_LEVELS",
                                "D3D_SHADER_MODEL_5_1",
                                "D3D_SHADER_MODEL_6_10"};
  for (int i = 1; i <= 21; ++i) keys.push_back(fmt::format("D3D12_FEATURE_D3D12_OPTIONS{}", i));
  for (int i = 0; i <= 9; ++i) keys.push_back(fmt::format("D3D_SHADER_MODEL_6_{}", i));
  // Plain character order, the same as Python's sorted() for these ASCII names. OPTIONS10 lands
  // before OPTIONS2, and the lower-case names come after all the D3D ones.
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(keys.size(), 47u);

  const auto dir = std::filesystem::current_path() / ("dx12-device-report-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "report.json";
  std::ofstream(path, std::ios::binary) << report.json;
  // Compact (a compact dump of what was read is the text itself) and sorted by key.
  const auto python = testing_support::run_process(
      {"python3", "-c",
       "import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); r=json.loads(t); "
       "print(len(r), list(r)==sorted(r), json.dumps(r,separators=(',',':'),ensure_ascii=False)==t); "
       "print(','.join(r)); print(r['driver_info']['device_name']); print(r['capabilities']['wave_lane_count_max']); "
       "print(r['D3D12_FEATURE_ARCHITECTURE1']); print(r['D3D_SHADER_MODEL_5_1']); print(r['D3D_SHADER_MODEL_6_10']); "
       "print(r['D3D12_FEATURE_ROOT_SIGNATURE'])",
       path.string()});
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(python.succeeded()) << python.standard_error;

  // Architecture and root signature are asked of the native device, so the expected text follows
  // the machine the test runs on instead of fixed values.
  D3D12_FEATURE_DATA_ARCHITECTURE1 architecture{};
  ASSERT_EQ(
      test_device().native()->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof architecture),
      S_OK);
  // Asked for 5.1 or above, the device answers its highest, 5.1.
  D3D12_FEATURE_DATA_ROOT_SIGNATURE root_signature{D3D_ROOT_SIGNATURE_VERSION_1_2};
  (void)test_device().native()->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &root_signature,
                                                    sizeof root_signature);
  // Doubled braces are fmt's way to print a single one. The first line of the output holds the
  // member count and the two checks for sorted keys and compact text. 81 is 0x51, shader model
  // 5.1, and it is expected even under the 6_10 key: the answer is the highest model the device
  // has, not the one asked about.
  const std::string expected = fmt::format(
      "47 True True\n{}\n{}\n{}\n"
      "D3D12_FEATURE_DATA_ARCHITECTURE1 {{ NodeIndex: 0, TileBasedRenderer: {}, UMA: {}, CacheCoherentUMA: {}, "
      "IsolatedMMU: {} }}\n"
      "D3D12_FEATURE_DATA_SHADER_MODEL {{ HighestShaderModel: 81 }}\n"
      "D3D12_FEATURE_DATA_SHADER_MODEL {{ HighestShaderModel: 81 }}\n"
      "D3D12_FEATURE_DATA_ROOT_SIGNATURE {{ HighestVersion: {} }}\n",
      fmt::join(keys, ","), test_device().driver_info().device_name, test_device().capabilities().wave_lane_count_max,
      architecture.TileBasedRenderer, architecture.UMA, architecture.CacheCoherentUMA, architecture.IsolatedMMU,
      static_cast<int>(root_signature.HighestVersion));
  EXPECT_EQ(python.standard_output, expected);
}

// Follows one counter through both ways of raising it. signal() adds one and returns the new
// value, giving 1 and 2; queue_wait() raises the counter to the awaited value if that is higher,
// so after waiting for 5 the next signal is 6. A new fence stands at 0, counts 0 as complete, and
// wait() on it returns with nothing signalled.
TEST_F(Dx12Fence, SignalsCountUpAndQueueWaitsRaiseTheValue) {
  Fence fence(test_device().native(), std::make_shared<DeviceRemovalHandler>());
  EXPECT_EQ(fence.completed_value(), 0u);
  EXPECT_TRUE(fence.is_complete(0));
  fence.wait();
  ID3D12CommandQueue* queue = test_device().direct_queue().native();
  EXPECT_EQ(fence.signal(queue), 1u);
  EXPECT_EQ(fence.signal(queue), 2u);
  EXPECT_EQ(fence.busy_wait(2), 2u);
  // Nothing on the queue waits: signal 5 from the CPU so the wait can pass.
  ASSERT_EQ(fence.native()->Signal(5), S_OK);
  // The CPU signal has to come first. The signal of 6 below is queued behind this wait, so if
  // nothing brought the fence to 5, the queue would stall here and the last wait() would never
  // return.
  fence.queue_wait(queue, 5);
  EXPECT_EQ(fence.fence_value(), 5u);
  EXPECT_EQ(fence.signal(queue), 6u);
  // A wait for a value already passed must not lower the counter: it stays at 6, or later signals
  // would reuse old values.
  fence.queue_wait(queue, 1);
  EXPECT_EQ(fence.fence_value(), 6u);
  fence.wait();
  EXPECT_EQ(fence.completed_value(), 6u);
}

// The device is shared with other tests, so the queue is emptied first and fence values are
// compared with start instead of fixed numbers. An empty submission still signals the fence and
// raises its value by one.
TEST_F(Dx12Queue, SubmissionsRetireInOrderAtTheNextSubmission) {
  Queue& queue = test_device().direct_queue();
  queue.wait_for_idle();
  EXPECT_EQ(queue.in_flight_count(), 0u);
  const std::uint64_t start = queue.fence()->fence_value();
  auto fence = queue.submit({}, {});
  EXPECT_EQ(api::downcast<Fence>(*fence).fence_value(), start + 1);
  queue.submit({}, {});
  EXPECT_EQ(queue.fence()->fence_value(), start + 2);
  // Makes sure the first two submissions are finished on the GPU before the third. Without it they
  // might still be running then, and the count below could be 2 or 3. The one left is the third
  // itself: a finished submission stays counted until a later submission or wait_for_idle()
  // retires it.
  queue.fence()->wait();
  queue.submit({}, {});
  // The first two were complete at the third submission and retired there.
  EXPECT_EQ(queue.in_flight_count(), 1u);
  queue.wait_for_idle();
  EXPECT_EQ(queue.in_flight_count(), 0u);
}

// One ExecuteCommandLists call for the submission, or one per list: the
// lists run in order either way.
TEST_F(Dx12Queue, BatchedAndSeparateSubmissionsRunEveryListInOrder) {
  for (const bool batched : {true, false}) {
    SCOPED_TRACE(batched ? "batched" : "one call per list");
    kBatchedSubmission.set(batched);
    auto first = test_device().create_buffer_with_data("first", {api::MemoryLocation::GpuOnly}, device_pattern(512, 1));
    auto second =
        test_device().create_buffer_with_data("second", {api::MemoryLocation::GpuOnly}, device_pattern(512, 2));
    auto destination = test_device().create_buffer("destination", 512, {api::MemoryLocation::GpuOnly});
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    // Both command buffers overwrite the same 512 bytes, so what is left in the destination tells
    // which of them ran last.
    for (const auto& source : {first, second}) {
      auto command_buffer = test_device().graphics_queue()->create_command_buffer();
      auto dma = command_buffer->begin_dma();
      dma->copy_buffer_to_buffer(source, destination);
      command_buffer->end_dma(std::move(dma));
      list.push_back(std::move(command_buffer));
    }
    // The submission takes ownership of the command buffers, which is why the list is built anew
    // in each pass of the loop.
    test_device().direct_queue().submit(std::move(list), {});
    test_device().direct_queue().wait_for_idle();
    // The second list's copy came last.
    EXPECT_EQ(read_back(destination), device_pattern(512, 2));
  }
  // The setting is shared by the whole program, so it goes back to true for the tests that follow.
  // The loop uses only EXPECT checks, so a mismatch does not return before this line is reached.
  kBatchedSubmission.set(true);
}

// submit() raises the fence's value to the caller's 7 as soon as the signal is queued, whether or
// not the GPU has got there. wait() then has 7 to wait for; had the value stayed at 0, it could
// return before the signal.
TEST_F(Dx12Queue, ACallersSignalFenceWaitsForItsValue) {
  auto fence = test_device().create_fence("caller");
  api::SubmitDesc desc;
  desc.signal_fences.emplace_back(fence, 7);
  test_device().direct_queue().submit({}, desc);
  EXPECT_EQ(api::downcast<Fence>(*fence).fence_value(), 7u);
  fence->wait();
  EXPECT_EQ(fence->completed_value(), 7u);
  // The caller's fence says nothing about the queue's own bookkeeping, so the submission is
  // retired here and the shared queue is left empty.
  test_device().direct_queue().wait_for_idle();
}

// Uploads the same 1048576 bytes to a buffer of each memory location, then checks the size, the
// GPU address, the contents and whether a render handle exists.
TEST_F(Dx12Buffer, OneMebibyteReachesTheGpuInEveryLocation) {
  const auto bytes = device_pattern(1 << 20, 17);
  for (const api::MemoryLocation location : {api::MemoryLocation::Unknown, api::MemoryLocation::GpuOnly,
                                             api::MemoryLocation::CpuToGpu, api::MemoryLocation::GpuToCpu}) {
    auto buffer = test_device().create_buffer_with_data("data", {location}, bytes);
    ASSERT_EQ(buffer->size_in_bytes(), bytes.size());
    EXPECT_NE(buffer->gpu_va(), 0u);
    // A read-back heap is only ever a copy destination: its bytes are read where they are mapped.
    if (location == api::MemoryLocation::GpuToCpu) {
      // The unchecked call is used because no command list marked this buffer for read-back.
      // readback_contents() gives nothing for a buffer that no submission wrote, as the test of
      // the never written buffer shows.
      const auto mapped = buffer->readback_contents_unchecked();
      ASSERT_TRUE(mapped.has_value());
      EXPECT_TRUE(std::equal(mapped->begin(), mapped->end(), bytes.begin(), bytes.end()));
    } else {
      EXPECT_EQ(read_back(buffer), bytes) << api::location_name(location);
    }
    // A shader has no use for a buffer that is only a copy destination, so a GpuToCpu buffer is
    // expected to have an invalid handle and the other three locations a valid one.
    EXPECT_EQ(buffer->render_handle().is_valid(), location != api::MemoryLocation::GpuToCpu);
  }
}

// The reader writes straight into the span it is given and reports failure through its return
// value. An error does not come back as a null buffer: the process ends with a message naming the
// buffer and the reader's own text.
TEST_F(Dx12Buffer, ContentsFromAReaderFillTheBufferAndAFailingReaderEndsTheProgram) {
  const auto bytes = device_pattern(4096, 8);
  auto buffer = test_device().create_buffer_from_reader(
      "read", {api::MemoryLocation::GpuOnly}, bytes.size(),
      [&](std::span<std::byte> destination) -> std::expected<void, std::string> {
        std::copy(bytes.begin(), bytes.end(), destination.begin());
        return {};
      });
  EXPECT_EQ(read_back(buffer), bytes);
  // The driver's threads make a forked child unsafe; the child runs this test afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(test_device().create_buffer_from_reader("unreadable", {api::MemoryLocation::GpuOnly}, 16,
                                                       [](std::span<std::byte>) -> std::expected<void, std::string> {
                                                         return std::unexpected(std::string("short file"));
                                                       }),
               "Reading buffer `unreadable` failed: short file");
}

// A buffer that was never written answers with an empty optional, not with zeros or stale bytes.
// The second half takes the full path through read_back(): copy, mark for read-back, submit, wait,
// and only then read.
TEST_F(Dx12Buffer, ReadBackContentsWaitForTheSubmissionThatWroteThem) {
  auto buffer = test_device().create_buffer("never written", 256, {api::MemoryLocation::GpuToCpu});
  EXPECT_FALSE(buffer->readback_contents().has_value());
  auto source = test_device().create_buffer_with_data("source", {api::MemoryLocation::GpuOnly}, device_pattern(256, 3));
  EXPECT_EQ(read_back(source), device_pattern(256, 3));
}

// Source bytes 100 to 355 must land at 512 to 767. The destination starts as zeros, so a copy that
// begins too early or runs too long shows up in the two all-zero checks around the range.
TEST_F(Dx12Buffer, ARangeCopyLandsAtItsOffsets) {
  auto source =
      test_device().create_buffer_with_data("source", {api::MemoryLocation::CpuToGpu}, device_pattern(1024, 5));
  auto destination = test_device().create_buffer_with_data("destination", {api::MemoryLocation::GpuOnly},
                                                           std::vector<std::byte>(1024));
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->copy_buffer_to_buffer_range(source, 100, destination, 512, 256);
  command_buffer->end_dma(std::move(dma));
  submit_and_wait(std::move(command_buffer));
  const auto read = read_back(destination);
  const auto expected = device_pattern(1024, 5);
  // An ASSERT, because the iterator arithmetic below would run past the end of a shorter vector.
  ASSERT_EQ(read.size(), 1024u);
  EXPECT_TRUE(std::all_of(read.begin(), read.begin() + 512, [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_TRUE(std::equal(read.begin() + 512, read.begin() + 768, expected.begin() + 100));
  EXPECT_TRUE(std::all_of(read.begin() + 768, read.end(), [](std::byte b) { return b == std::byte{0}; }));
}

// Every texel row of every (mip, layer) image where the linear layout puts it,
// compared with what was uploaded; returns the rows compared.
std::size_t expect_rows_equal(const api::TextureCreateDesc& desc, std::span<const std::byte> read,
                              std::span<const std::byte> written) {
  std::size_t rows = 0;
  for (const auto& footprint : linear_footprints(desc)) {
    // Only the texels are compared, not the padding up to RowPitch. A row of 37 texels at 4 bytes
    // each compares 148 bytes.
    const std::size_t row_bytes = footprint.Footprint.Width * desc.format.block_size_in_bytes();
    for (std::uint32_t slice = 0; slice < footprint.Footprint.Depth; ++slice) {
      for (std::uint32_t row = 0; row < footprint.Footprint.Height; ++row) {
        // Slices follow each other with Height rows each, so slice 1, row 2 of an image 8 rows
        // high is row 10, at Offset + 10 * RowPitch. One offset serves both spans because uploads
        // and read-backs use the same layout.
        const std::size_t offset =
            footprint.Offset + (slice * footprint.Footprint.Height + row) * std::size_t{footprint.Footprint.RowPitch};
        EXPECT_TRUE(std::equal(read.begin() + offset, read.begin() + offset + row_bytes, written.begin() + offset))
            << "width " << footprint.Footprint.Width << " slice " << slice << " row " << row;
        ++rows;
      }
    }
  }
  // The caller checks this count against its own arithmetic. Without it, an empty list of
  // footprints would compare nothing and still pass.
  return rows;
}

// The expected row counts are worked out by hand from the halving of each mip: 20 + 10 + 5 = 35
// for the 2-D texture, 64 + 16 + 4 = 84 for the 3-D one, where slices and rows both halve, and 6 *
// (8 + 4) = 72 for the six faces of the cube.
TEST_F(Dx12Texture, EveryMipAndLayerReadsBackByteIdentical) {
  struct Case {
    const char* name;
    api::TextureType type;
    std::uint32_t width, height, depth, mips;
    std::size_t rows;  // texel rows over all mips, slices and layers
  };
  for (const Case& c : {
           Case{"2-D, three mips", api::TextureType::Type2d, 37, 20, 1, 3, 20 + 10 + 5},
           // Each mip of a 3-D texture halves its depth too.
           Case{"3-D, three mips", api::TextureType::Type3d, 16, 8, 8, 3, 8 * 8 + 4 * 4 + 2 * 2},
           Case{"cube, two mips", api::TextureType::TypeCube, 8, 8, 1, 2, 6 * (8 + 4)},
       }) {
    SCOPED_TRACE(c.name);
    api::TextureCreateDesc desc;
    desc.texture_type = c.type;
    desc.width = c.width;
    desc.height = c.height;
    desc.depth = c.depth;
    desc.mip_levels = c.mips;
    desc.format = api::TextureFormat::R8g8b8a8Unorm;
    // size_in_bytes() covers the whole linear layout, so the pattern also fills the padding
    // between rows and can be indexed with the same offsets as the data read back.
    const auto bytes = device_pattern(desc.size_in_bytes(), 99);
    auto texture = test_device().create_texture_with_data(c.name, desc, bytes);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->render_handle().is_valid());
    auto command_buffer = test_device().graphics_queue()->create_command_buffer();
    const auto result = record_texture_read_back(*command_buffer, texture);
    submit_and_wait(std::move(command_buffer));
    const auto read = result->readback_contents();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(expect_rows_equal(desc, *read, bytes), c.rows);
  }
}

// Two layers of a cube's mip 0 written from a buffer, then one box of one of
// them read back: the other layers stay as uploaded.
TEST_F(Dx12Texture, SubresourceCopiesReachTheirLayersAndBoxOnly) {
  api::TextureCreateDesc desc;
  desc.texture_type = api::TextureType::TypeCube;
  desc.width = 8;
  desc.height = 8;
  desc.mip_levels = 2;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  // The texture starts as zeros, so any byte written to a layer outside the copy can be told from
  // an untouched one.
  const std::vector<std::byte> zeros(desc.size_in_bytes());
  auto texture = test_device().create_texture_with_data("cube", desc, zeros);
  ASSERT_NE(texture, nullptr);
  api::TextureSubresourceCopyDesc layers;
  layers.texture_box = {0, 0, 0, 8, 8, 1};
  layers.first_layer = 2;
  layers.layer_count = 2;
  // Rows of 32 bytes at the 256-byte pitch; the last row of the last layer unpadded.
  const std::size_t layer_bytes = 8 * 256;
  // Layer 3 starts 2048 bytes in, after 8 rows of 256. Its last row begins 7 * 256 further on and
  // needs only its 32 bytes of texels, which gives 3872 bytes in all.
  const auto written = device_pattern(layer_bytes + 7 * 256 + 32, 7);
  auto source = test_device().create_buffer_with_data("layers", {api::MemoryLocation::CpuToGpu}, written);
  api::TextureSubresourceCopyDesc box;
  // The box runs from (2, 3) up to but not including (6, 5), so it is 4 texels wide and 2 high.
  // That makes two rows of 16 bytes at a 256-byte pitch, and hence a buffer of 256 + 16 bytes.
  box.texture_box = {2, 3, 0, 6, 5, 1};
  box.first_layer = 3;
  auto part = test_device().create_buffer("box", 256 + 16, {api::MemoryLocation::GpuToCpu});
  auto whole = test_device().create_buffer("whole", desc.size_in_bytes(), {api::MemoryLocation::GpuToCpu});

  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  // The order matters: both reads come after the write in the same encoder and are expected to see
  // its result.
  dma->copy_buffer_to_texture_subresource(source, texture, layers);
  dma->copy_texture_subresource_to_buffer(texture, part, box);
  dma->copy_texture_to_buffer(texture, whole);
  // Both buffers are marked because readback_contents() is called on each of them below.
  dma->mark_buffer_for_readback(part);
  dma->mark_buffer_for_readback(whole);
  command_buffer->end_dma(std::move(dma));
  submit_and_wait(std::move(command_buffer));

  const auto image = whole->readback_contents();
  ASSERT_TRUE(image.has_value());
  const auto footprints = linear_footprints(desc);  // mip 0: layers 0..5, then mip 1
  for (std::uint32_t layer = 0; layer < 6; ++layer) {
    for (std::uint32_t row = 0; row < 8; ++row) {
      const std::size_t at = footprints[layer].Offset + row * footprints[layer].Footprint.RowPitch;
      const bool copied = layer == 2 || layer == 3;
      for (std::size_t x = 0; x < 32; ++x) {
        // Source layers count from the first one copied, so texture layer 2 is source layer 0. For
        // layer 3, row 1, byte 5 the source byte is 2048 + 256 + 5 = 2309.
        const std::byte expected = copied ? written[(layer - 2) * layer_bytes + row * 256 + x] : std::byte{0};
        ASSERT_EQ((*image)[at + x], expected) << "layer " << layer << " row " << row << " byte " << x;
      }
    }
  }
  const auto rows = part->readback_contents();
  ASSERT_TRUE(rows.has_value());
  for (std::uint32_t row = 0; row < 2; ++row) {
    for (std::size_t x = 0; x < 16; ++x) {
      // The box lies in layer 3, the second source layer, and starts at row 3 and texel 2. Its
      // first byte is therefore 2048 + 3 * 256 + 2 * 4 = 2824 in the uploaded data.
      ASSERT_EQ((*rows)[row * 256 + x], written[layer_bytes + (3 + row) * 256 + 2 * 4 + x]) << row << " " << x;
    }
  }
}

// The buffer is uploaded with a pattern first, so words that the fill does not reach keep other
// contents and lower the count.
TEST_F(Dx12Buffer, AFillWritesEveryWordOfAMillionWordBuffer) {
  constexpr std::size_t kWords = 1'000'000;
  auto buffer =
      test_device().create_buffer_with_data("filled", {api::MemoryLocation::GpuOnly}, device_pattern(kWords * 4, 2));
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->fill_buffer(buffer, 0xDEADBEEF);
  command_buffer->end_dma(std::move(dma));
  submit_and_wait(std::move(command_buffer));
  const auto bytes = read_back(buffer);
  ASSERT_EQ(bytes.size(), kWords * 4);
  std::size_t filled = 0;
  for (std::size_t i = 0; i < kWords; ++i) {
    std::uint32_t word = 0;
    // Copying the bytes avoids reading a std::byte array through a uint32_t pointer, which the
    // aliasing rules do not allow.
    std::memcpy(&word, bytes.data() + i * 4, 4);
    // Counting gives one failure with the number of words reached, where a check per word could
    // print a million.
    filled += word == 0xDEADBEEF ? 1 : 0;
  }
  EXPECT_EQ(filled, kWords);
}

// With device-removal tracking on, each named replay scope is a tracked
// command and the completion buffer goes from "not started" to "completed".
TEST_F(Dx12Queue, CompletionMarkersFollowTheCommandBufferAndTheHandlerForgetsItOnceDone) {
  namespace removal = api::device_removal_handler;
  // The level has to be on when the command buffer is created, since that is when it gets its
  // tracker. It goes off again right after, yet the commands recorded later are still tracked,
  // because the tracker belongs to the command buffer.
  removal::kTdrLogging.set(removal::TdrLogLevel::Minimal);
  auto source = test_device().create_buffer_with_data("source", {api::MemoryLocation::GpuOnly}, device_pattern(256, 4));
  auto destination = test_device().create_buffer("destination", 256, {api::MemoryLocation::GpuOnly});
  auto filled = test_device().create_buffer("filled", 256, {api::MemoryLocation::GpuOnly});
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  removal::kTdrLogging.set(removal::TdrLogLevel::Off);
  auto dma = command_buffer->begin_dma();
  dma->copy_buffer_to_buffer(source, destination);
  // Packets of one encoder touch different buffers: they are not ordered against each other.
  dma->fill_buffer(filled, 7);
  command_buffer->end_dma(std::move(dma));
  const auto& ours = api::downcast<CommandBuffer>(*command_buffer);
  ASSERT_TRUE(ours.tracker().has_value());
  // Copied, not referenced: the command buffer is gone by the time the marker is read again. The
  // copy still sees the marker change from not started to completed after the submission.
  const removal::CommandTracker tracker = *ours.tracker();
  // The queue frees the command buffer once its submission retires.
  const auto id = ours.id();
  EXPECT_EQ(tracker.tracked_commands, (std::vector<std::string>{"Copy buffer to buffer", "Fill buffer"}));
  EXPECT_EQ(tracker.completion_marker(), removal::kMarkerNotStarted);

  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  test_device().direct_queue().submit(std::move(list), {});
  test_device().direct_queue().wait_for_idle();
  EXPECT_EQ(tracker.completion_marker(), removal::kMarkerCompleted);
  // The next submission prunes what has completed.
  test_device().direct_queue().submit({}, {});
  // The idle wait above completes the work, but the handler drops its entry only when another
  // submission comes in, hence the empty one just before this.
  const auto after = test_device().device_removal_handler().registered_command_buffers();
  EXPECT_EQ(std::count(after.begin(), after.end(), id), 0);
  test_device().direct_queue().wait_for_idle();
}

// A scope's two timestamps around a copy, resolved at an offset into a
// read-back buffer and read at that same offset.
TEST_F(Dx12QueryPool, TimestampsAroundWorkAreReadWhereTheyWereResolved) {
  auto pool = test_device().create_query_pool("timestamps", api::QueryType::Timestamp, 4);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->query_count(), 4u);
  auto source =
      test_device().create_buffer_with_data("source", {api::MemoryLocation::GpuOnly}, device_pattern(1 << 16, 1));
  auto destination = test_device().create_buffer("destination", 1 << 16, {api::MemoryLocation::GpuOnly});
  // Two 8-byte timestamps at offset 16 fill bytes 16 to 31, so 32 bytes is the least that holds
  // them.
  auto results = test_device().create_buffer("timestamps", 32, {api::MemoryLocation::GpuToCpu});
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  api::EncoderProfilingContext context{pool, 0, {}};
  const api::EncoderScope scope = dma->begin_profiling_scope(context, "copy");
  dma->copy_buffer_to_buffer(source, destination);
  dma->end_profiling_scope(context, scope);
  // Takes two queries starting at query 0, the pair that the scope wrote at its begin and end, and
  // puts them at byte 16. The reads below must use that same offset.
  dma->resolve_query_pool_segment(pool, 0, 2, results, 16);
  dma->mark_buffer_for_readback(results);
  command_buffer->end_dma(std::move(dma));
  submit_and_wait(std::move(command_buffer));

  const auto mapped = results->readback_contents();
  ASSERT_TRUE(mapped.has_value());
  std::array<std::uint64_t, 2> ticks{};
  std::memcpy(ticks.data(), mapped->data() + 16, sizeof ticks);
  EXPECT_GT(ticks[0], 0u);
  // Equal ticks are allowed, since a coarse counter may not advance during a short copy.
  EXPECT_GE(ticks[1], ticks[0]);
  UINT64 frequency = 0;
  ASSERT_EQ(test_device().direct_queue().native()->GetTimestampFrequency(&frequency), S_OK);
  // The pool's own conversion is checked against the raw ticks read from the same buffer,
  // converted with the queue's frequency in ticks per second.
  const auto nanoseconds =
      pool->read_timestamps(*test_device().graphics_queue(), *results, 16, api::QueryPool::QueryRange{0, 2});
  ASSERT_TRUE(nanoseconds.has_value());
  ASSERT_EQ(nanoseconds->size(), 2u);
  EXPECT_EQ((*nanoseconds)[0], ticks_to_nanoseconds(ticks[0], frequency));
  EXPECT_EQ((*nanoseconds)[1], ticks_to_nanoseconds(ticks[1], frequency));
  EXPECT_GE((*nanoseconds)[1], (*nanoseconds)[0]);
}

// A plain TEST, as the arithmetic needs no device. Three ticks at 1 MHz are 3 * 1000 = 3000 ns.
// The largest tick count at 1 Hz would need a billion times more than 64 bits hold, so the result
// stops at the maximum instead of wrapping round.
TEST(Dx12Ticks, TicksBecomeNanosecondsAndSaturate) {
  EXPECT_EQ(ticks_to_nanoseconds(0, 1'000'000), 0u);
  EXPECT_EQ(ticks_to_nanoseconds(3, 1'000'000), 3'000u);
  EXPECT_EQ(ticks_to_nanoseconds(1'000'000'000, 1'000'000'000), 1'000'000'000u);
  EXPECT_EQ(ticks_to_nanoseconds(std::numeric_limits<std::uint64_t>::max(), 1),
            std::numeric_limits<std::uint64_t>::max());
}

// A missing feature is an ordinary answer here, a null pointer or an empty optional, and the
// program goes on. Two compute pipelines are asked for so that the count of 1 shows the second
// request adds no record; the other features only have to appear in the log.
TEST_F(Dx12Device, MissingFeaturesAnswerEmptyAndAreLoggedOnce) {
  testing_support::capture_logs().clear();
  api::CompiledShaderAsset shader;
  EXPECT_EQ(test_device().create_compute_pipeline("kernel", shader), nullptr);
  EXPECT_EQ(test_device().create_compute_pipeline("kernel again", shader), nullptr);
  EXPECT_EQ(test_device().create_work_graph_pipeline("graph", {}), nullptr);
  EXPECT_EQ(test_device().create_bottom_level_acceleration_structure("blas", nullptr), nullptr);
  EXPECT_FALSE(test_device().video_decode_capabilities({}).has_value());
  EXPECT_EQ(test_device().queue(2), nullptr);
  EXPECT_EQ(logged_count("not supported by this device: DXIL pipelines"), 1u);
  EXPECT_TRUE(logged("not supported by this device: work graphs"));
  EXPECT_TRUE(logged("not supported by this device: ray tracing"));
  EXPECT_TRUE(logged("not supported by this device: video decode"));
}

}  // namespace
}  // namespace tavik_render_backend_dx12
