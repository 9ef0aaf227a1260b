// The removal report over a recording fake of the removed-extended-data
// interface (vkd3d offers none), and the watch for real on vkd3d: the removal
// fence set to all ones runs the report on the watch's thread.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dx12_test_device.hpp"
#include "removal_watch.hpp"

namespace tavik_render_backend_dx12 {
namespace {

namespace testing_support = tavik_foundation::testing;
namespace removal = api::device_removal_handler;

// One command list as the runtime describes it.
struct FakeCommandList {
  // How many operations the GPU has finished. build_nodes hands out this field's address, so the
  // list must stay where it is while the report reads.
  std::uint32_t completed = 0;
  // The operations in recording order; the node points straight into this vector and takes its
  // length as the breadcrumb count.
  std::vector<D3D12_AUTO_BREADCRUMB_OP> history;
  std::vector<std::pair<std::uint32_t, std::wstring>> contexts;  // breadcrumb index, text
};

// Answers `ID3D12DeviceRemovedExtendedData2` for itself and records the calls it gets.
class FakeDred final : public ID3D12DeviceRemovedExtendedData2 {
 public:
  // The test sets the fields from here to `lists` before calling report(); each query answers from
  // their values at the time of the call.
  D3D12_DRED_DEVICE_STATE state = D3D12_DRED_DEVICE_STATE_UNKNOWN;
  // Makes GetAutoBreadcrumbsOutput1 return E_FAIL before it writes anything to the output.
  bool breadcrumbs_fail = false;
  bool page_fault_fails = false;
  D3D12_GPU_VIRTUAL_ADDRESS page_fault_va = 0;
  D3D12_DRED_PAGE_FAULT_FLAGS page_fault_flags = D3D12_DRED_PAGE_FAULT_FLAGS_NONE;
  std::vector<FakeCommandList> lists;
  // The queries received, in order. AddRef and Release are left out, so a test can compare the
  // whole sequence without depending on how references are juggled.
  std::vector<std::string> calls;

  // Answers one interface identifier only and refuses all others, IUnknown included, with a null
  // object and E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    calls.emplace_back("QueryInterface");
    if (std::memcmp(&riid, &IID_ID3D12DeviceRemovedExtendedData2, sizeof(GUID)) != 0) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // COM hands out an interface with a reference that the caller must release. Without this the
    // count would drop below its starting value and fail the check in report().
    AddRef();
    *object = static_cast<ID3D12DeviceRemovedExtendedData2*>(this);
    return S_OK;
  }
  // AddRef and Release only count. The fake lives on the test's stack, so reaching zero must not
  // delete it.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // The older forms of the two queries are recorded and refused, so a report that fell back to
  // them would show up in `calls` and get no data.
  HRESULT STDMETHODCALLTYPE GetAutoBreadcrumbsOutput(D3D12_DRED_AUTO_BREADCRUMBS_OUTPUT*) override {
    calls.emplace_back("GetAutoBreadcrumbsOutput");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPageFaultAllocationOutput(D3D12_DRED_PAGE_FAULT_OUTPUT*) override {
    calls.emplace_back("GetPageFaultAllocationOutput");
    return E_NOTIMPL;
  }
  // Builds the linked nodes anew from `lists` on each successful call, so a test may fill the
  // lists at any time before the report runs.
  HRESULT STDMETHODCALLTYPE GetAutoBreadcrumbsOutput1(D3D12_DRED_AUTO_BREADCRUMBS_OUTPUT1* output) override {
    calls.emplace_back("GetAutoBreadcrumbsOutput1");
    if (breadcrumbs_fail) return E_FAIL;
    build_nodes();
    // With no lists the head is null, which a walker must take as an empty chain.
    output->pHeadAutoBreadcrumbNode = nodes_.empty() ? nullptr : nodes_.data();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageFaultAllocationOutput1(D3D12_DRED_PAGE_FAULT_OUTPUT1*) override {
    calls.emplace_back("GetPageFaultAllocationOutput1");
    return E_NOTIMPL;
  }
  // Writes the address and the flags only; the allocation list pointers in the output keep
  // whatever the caller put there.
  HRESULT STDMETHODCALLTYPE GetPageFaultAllocationOutput2(D3D12_DRED_PAGE_FAULT_OUTPUT2* output) override {
    calls.emplace_back("GetPageFaultAllocationOutput2");
    if (page_fault_fails) return E_FAIL;
    output->PageFaultVA = page_fault_va;
    output->PageFaultFlags = page_fault_flags;
    return S_OK;
  }
  D3D12_DRED_DEVICE_STATE STDMETHODCALLTYPE GetDeviceState() override {
    calls.emplace_back("GetDeviceState");
    return state;
  }

  // Starts at one for the test's own hold on the object, the value report() expects to find again
  // afterwards.
  ULONG references = 1;

 private:
  // Turns `lists` into the chain of nodes the runtime would give. The nodes own nothing: they
  // point into `lists` and `contexts_`, so neither may change until the report has finished.
  void build_nodes() {
    // Both vectors get their full size before the loop, because the nodes are linked by address
    // and growing the vector later would move them.
    nodes_.assign(lists.size(), D3D12_AUTO_BREADCRUMB_NODE1{});
    contexts_.assign(lists.size(), {});
    for (std::size_t i = 0; i < lists.size(); ++i) {
      // Bound by reference so that c_str() points into the string kept in `lists`; a copy would
      // end with the iteration and leave the pointer dangling.
      for (const auto& [index, text] : lists[i].contexts) contexts_[i].push_back({index, text.c_str()});
      D3D12_AUTO_BREADCRUMB_NODE1& node = nodes_[i];
      // Taken from the history and not from `completed`, which lets a test claim more finished
      // operations than the history holds.
      node.BreadcrumbCount = static_cast<UINT>(lists[i].history.size());
      node.pLastBreadcrumbValue = &lists[i].completed;
      node.pCommandHistory = lists[i].history.data();
      // The last node ends the chain with null. With two lists, node 0 points to node 1 and node 1
      // to nothing.
      node.pNext = i + 1 < lists.size() ? &nodes_[i + 1] : nullptr;
      node.BreadcrumbContextsCount = static_cast<UINT>(contexts_[i].size());
      // Read only after the contexts have been pushed, since each push may move the inner vector's
      // storage.
      node.pBreadcrumbContexts = contexts_[i].data();
    }
  }

  // Keeps the nodes alive after the query returns, as the caller receives bare pointers into them.
  // The next successful query replaces them.
  std::vector<D3D12_AUTO_BREADCRUMB_NODE1> nodes_;
  std::vector<std::vector<D3D12_DRED_BREADCRUMB_CONTEXT>> contexts_;
};

// Catches both outputs of a removal report: crash tags land in a map through the installed setter,
// and log lines are picked from the captured records.
class RemovalReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback captures this fixture and may run on the watch's thread, hence the lock here
    // and the reset in TearDown.
    removal::set_crash_report_tag_setter([this](std::string_view key, std::string_view value) {
      const std::lock_guard lock(tags_mutex_);
      tags_[std::string(key)] = std::string(value);
    });
    // Drops what earlier tests logged, as the tests compare the complete list of lines.
    testing_support::capture_logs().clear();
  }
  // The setter outlives a single test, so it must be removed before the fixture it points to is
  // destroyed.
  void TearDown() override { removal::set_crash_report_tag_setter(nullptr); }

  // Returns a copy made under the lock, so the caller can compare it while another thread still
  // sets tags.
  std::map<std::string, std::string> tags() {
    const std::lock_guard lock(tags_mutex_);
    return tags_;
  }

  // The messages of the report's records, in order.
  static std::vector<std::string> report_lines() {
    std::vector<std::string> lines;
    for (const auto& record : testing_support::capture_logs().records()) {
      // Records of other targets are skipped, so unrelated logging can't upset the exact
      // comparisons.
      if (record.target != kDeviceLogTarget) continue;
      // Each line of a report must be an error; a record at another level fails the test but is
      // still listed.
      EXPECT_EQ(record.level, tavik_foundation::log::Level::Error) << record.message;
      lines.push_back(record.message);
    }
    return lines;
  }

  // Runs a report on the fake and checks its reference balance. The added reference is the one the
  // ComPtr gives back: the count goes from 1 to 2 here and must be 1 again once the temporary is
  // gone.
  void report(FakeDred& dred) {
    dred.AddRef();
    report_device_removal({"Fake GPU", ComPtr<IUnknown>(&dred)});
    // This also covers the reference that QueryInterface hands out.
    EXPECT_EQ(dred.references, 1u) << "the report keeps no reference";
  }

  // Guards `tags_`, which the test's thread reads and the watch's thread may write.
  std::mutex tags_mutex_;
  std::map<std::string, std::string> tags_;
};

// Answers no interface at all, as vkd3d's device does for DRED.
class NoDred final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts are enough, since the object lives on the stack and no test looks at its
  // references.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// When the interface is refused, the detection line and the crash type still come out, and no
// device state or command list tag is set.
TEST_F(RemovalReport, WithoutRemovedExtendedDataOnlyTheDetectionAndTheCrashType) {
  NoDred device;
  report_device_removal({"Fake GPU", ComPtr<IUnknown>(&device)});
  EXPECT_EQ(report_lines(), std::vector<std::string>{"Device Removal Detected. Device: Fake GPU"});
  EXPECT_EQ(tags(), (std::map<std::string, std::string>{{"tavik:crash_type", "tdr"}}));
}

// Uses one finished and one stopped list. The stopped one has 3 of 7 operations done, so indices
// 2, 1 and 0 are listed in that order, and the operations from index 3 on are not named.
TEST_F(RemovalReport, AHungDeviceListsTheUnfinishedCommandListsOperationsNewestFirst) {
  FakeDred dred;
  dred.state = D3D12_DRED_DEVICE_STATE_HUNG;
  // A list with all of its operations done gives its count line and tag but none of its
  // operations.
  dred.lists.push_back({5, std::vector<D3D12_AUTO_BREADCRUMB_OP>(5, D3D12_AUTO_BREADCRUMB_OP_DISPATCH), {}});
  FakeCommandList stopped;
  stopped.completed = 3;
  // The value 47 at index 2 has no name in the report and is expected in its numeric form.
  stopped.history = {D3D12_AUTO_BREADCRUMB_OP_RESOURCEBARRIER,  D3D12_AUTO_BREADCRUMB_OP_DISPATCH,
                     static_cast<D3D12_AUTO_BREADCRUMB_OP>(47), D3D12_AUTO_BREADCRUMB_OP_COPYRESOURCE,
                     D3D12_AUTO_BREADCRUMB_OP_DISPATCH,         D3D12_AUTO_BREADCRUMB_OP_DISPATCH,
                     D3D12_AUTO_BREADCRUMB_OP_ENDEVENT};
  // A later context of the same index replaces the earlier one.
  stopped.contexts = {{1, L"first"}, {2, L"Lighting"}, {1, L"Shadows"}};
  dred.lists.push_back(stopped);
  report(dred);
  // The name is followed by a space even without a context, as for index 0 in the last line.
  EXPECT_EQ(report_lines(), (std::vector<std::string>{
                                "Device Removal Detected. Device: Fake GPU",
                                "Device is in a hung state. We either hit an infinite loop or spent long to complete "
                                "the command buffer.",
                                "Completed ops: 5 / 5",
                                "Completed ops: 3 / 7",
                                "<UnknownOp D3D12_AUTO_BREADCRUMB_OP(47)> Lighting",
                                "D3D12_AUTO_BREADCRUMB_OP_DISPATCH Shadows",
                                "D3D12_AUTO_BREADCRUMB_OP_RESOURCEBARRIER ",
                            }));
  // The number in a tag is the list's position in the chain, counted from zero, and finished lists
  // count too.
  EXPECT_EQ(tags(), (std::map<std::string, std::string>{{"dred.cmd_0_ops_completed", "5 / 5"},
                                                        {"dred.cmd_1_ops_completed", "3 / 7"},
                                                        {"dred.device_state", "hung"},
                                                        {"tavik:crash_type", "tdr"}}));
}

// Covers the states other than hung and page fault, which have tests of their own. A value without
// a meaning gets a line with its number but no state tag.
TEST_F(RemovalReport, EachDeviceStateGivesItsTagAndLine) {
  struct Case {
    std::int32_t state;
    const char* tag;  // null: no state tag
    const char* line;
  };
  const Case cases[] = {
      {0, "unknown", "Device is in an unknown state."},
      {1, nullptr, "Device in an unexpected state: D3D12_DRED_DEVICE_STATE(1)"},
      {2, nullptr, "Device in an unexpected state: D3D12_DRED_DEVICE_STATE(2)"},
      {4, nullptr, "Device in an unexpected state: D3D12_DRED_DEVICE_STATE(4)"},
      {5, nullptr, "Device in an unexpected state: D3D12_DRED_DEVICE_STATE(5)"},
      {6, "fault", "Device is in a fault state."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // The fixture is shared by all cases, so the map is emptied each time; otherwise the "unknown"
    // tag of the first case would still be there when the second expects none.
    tags_mutex_.lock();
    tags_.clear();
    tags_mutex_.unlock();
    testing_support::capture_logs().clear();
    FakeDred dred;
    dred.state = static_cast<D3D12_DRED_DEVICE_STATE>(c.state);
    report(dred);
    EXPECT_EQ(report_lines(), (std::vector<std::string>{"Device Removal Detected. Device: Fake GPU", c.line}));
    const auto set = tags();
    if (c.tag != nullptr) {
      ASSERT_TRUE(set.contains("dred.device_state"));
      EXPECT_EQ(set.at("dred.device_state"), c.tag);
    } else {
      EXPECT_FALSE(set.contains("dred.device_state"));
    }
    // Fixes the order of the queries and shows that page fault data isn't asked for in these
    // states, while breadcrumbs are, even for an unexpected one.
    EXPECT_EQ(dred.calls, (std::vector<std::string>{"QueryInterface", "GetDeviceState", "GetAutoBreadcrumbsOutput1"}));
  }
}

// Runs the same fault twice, with the page fault query working and failing; only the two lines
// about the address may differ.
TEST_F(RemovalReport, APageFaultGivesItsAddressUnlessTheQueryFails) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    testing_support::capture_logs().clear();
    FakeDred dred;
    dred.state = D3D12_DRED_DEVICE_STATE_PAGEFAULT;
    dred.page_fault_fails = fails;
    // The report prints the address in decimal: 0x123456789ABC is 20015998343868.
    dred.page_fault_va = 0x1234'5678'9ABCull;
    dred.page_fault_flags = D3D12_DRED_PAGE_FAULT_FLAGS_NONE;
    dred.lists.push_back({1, {D3D12_AUTO_BREADCRUMB_OP_DISPATCH, D3D12_AUTO_BREADCRUMB_OP_COPYTILES}, {}});
    report(dred);
    std::vector<std::string> expected{
        "Device Removal Detected. Device: Fake GPU",
        "Device is in a pagefault state. The device tried to access an unmapped page and crashed.",
    };
    if (!fails) {
      expected.emplace_back("Gpu crashed due to page fault:");
      expected.emplace_back(" - PageFaultVA: 20015998343868 D3D12_DRED_PAGE_FAULT_FLAGS(0)");
    }
    // The breadcrumbs follow in both runs, so a failed page fault query must not end the report
    // early.
    expected.emplace_back("Completed ops: 1 / 2");
    expected.emplace_back("D3D12_AUTO_BREADCRUMB_OP_DISPATCH ");
    EXPECT_EQ(report_lines(), expected);
    EXPECT_EQ(tags().at("dred.device_state"), "pagefault");
  }
}

TEST_F(RemovalReport, FailingBreadcrumbsLeaveNoCommandListLinesOrTags) {
  FakeDred dred;
  dred.state = D3D12_DRED_DEVICE_STATE_FAULT;
  dred.breadcrumbs_fail = true;
  // This list would give a count line, a tag and an operation if the failed result were ignored.
  dred.lists.push_back({1, {D3D12_AUTO_BREADCRUMB_OP_DISPATCH, D3D12_AUTO_BREADCRUMB_OP_DISPATCH}, {}});
  report(dred);
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{"Device Removal Detected. Device: Fake GPU", "Device is in a fault state."}));
  EXPECT_FALSE(tags().contains("dred.cmd_0_ops_completed"));
}

// With 20000 operations done, the newest has index 19999. Listing 15360 of them ends at index
// 20000 - 15360 = 4640, so the older ones are dropped and not the newer.
TEST_F(RemovalReport, ALongHistoryShowsItsNewest15360Operations) {
  FakeDred dred;
  dred.state = D3D12_DRED_DEVICE_STATE_HUNG;
  FakeCommandList list;
  list.completed = 20'000;
  // Neighbouring entries differ, so a range shifted by one is noticed. The remainder stays below
  // 47, the value reported as unknown in the hung device test.
  for (std::uint32_t i = 0; i < 30'000; ++i) list.history.push_back(static_cast<D3D12_AUTO_BREADCRUMB_OP>(i % 47));
  dred.lists.push_back(std::move(list));
  report(dred);
  const auto lines = report_lines();
  // The three extra lines are the detection, the device state and the completed count, which makes
  // 15363.
  ASSERT_EQ(lines.size(), 3u + kMaxLoggedBreadcrumbs);
  EXPECT_EQ(lines[2], "Completed ops: 20000 / 30000");
  // 19999 % 47 is 24 and 4640 % 47 is 34, so the first and last operation have different values.
  EXPECT_EQ(lines[3], breadcrumb_op_name(19'999 % 47) + " ");
  EXPECT_EQ(lines.back(), breadcrumb_op_name(4'640 % 47) + " ");
}

// A completed count past the history reads only the history it has.
TEST_F(RemovalReport, ACompletedCountPastTheHistoryReadsOnlyTheHistory) {
  // The count line shows the raw 9 / 4, but the walk starts at index 3, the last entry, and goes
  // down to 0. Starting at index 8 would read beyond the vector.
  FakeDred dred;
  dred.state = D3D12_DRED_DEVICE_STATE_HUNG;
  dred.lists.push_back({9,
                        {D3D12_AUTO_BREADCRUMB_OP_SETMARKER, D3D12_AUTO_BREADCRUMB_OP_BEGINEVENT,
                         D3D12_AUTO_BREADCRUMB_OP_ENDEVENT, D3D12_AUTO_BREADCRUMB_OP_DRAWINSTANCED},
                        {}});
  report(dred);
  EXPECT_EQ(report_lines(), (std::vector<std::string>{
                                "Device Removal Detected. Device: Fake GPU",
                                "Device is in a hung state. We either hit an infinite loop or spent long to complete "
                                "the command buffer.",
                                "Completed ops: 9 / 4",
                                "D3D12_AUTO_BREADCRUMB_OP_DRAWINSTANCED ",
                                "D3D12_AUTO_BREADCRUMB_OP_ENDEVENT ",
                                "D3D12_AUTO_BREADCRUMB_OP_BEGINEVENT ",
                                "D3D12_AUTO_BREADCRUMB_OP_SETMARKER ",
                            }));
}

// A damaged context string reads as replacement characters; the walk goes on.
TEST_F(RemovalReport, ADamagedContextStringDoesNotEndTheReport) {
  FakeDred dred;
  dred.state = D3D12_DRED_DEVICE_STATE_HUNG;
  // 0xD800 is half of a surrogate pair and no character by itself, so it can't be converted to
  // UTF-8.
  const std::wstring damaged{L'A', static_cast<wchar_t>(0xD800), L'B'};
  dred.lists.push_back(
      {2,
       {D3D12_AUTO_BREADCRUMB_OP_DISPATCH, D3D12_AUTO_BREADCRUMB_OP_PRESENT, D3D12_AUTO_BREADCRUMB_OP_PRESENT},
       {{1, damaged}, {0, L"Gr\u00fcn"}}});
  report(dred);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 5u);
  // EF BF BD is U+FFFD in UTF-8. The literal is split because a B directly after \xBD would be
  // read as another hex digit of the escape.
  EXPECT_EQ(lines[3],
            "D3D12_AUTO_BREADCRUMB_OP_PRESENT A\xEF\xBF\xBD"
            "B");
  // The context after the damaged one is still converted properly: ü becomes the two bytes C3 BC.
  EXPECT_EQ(lines[4], "D3D12_AUTO_BREADCRUMB_OP_DISPATCH Gr\xC3\xBCn");
}

// Waits, for a bounded while, until the watch's thread has reported.
bool wait_for_report(const DeviceRemovalWatch& watch) {
  // At most 2000 waits of 10 ms, about 20 seconds, so a watch that never reports fails the test
  // and doesn't hang it.
  for (int attempt = 0; attempt < 2000 && !watch.has_reported(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asks once more, so a report that arrives during the last sleep still counts.
  return watch.has_reported();
}

// Adds the real device to the tag and log capture of its base class.
class RemovalWatch : public RemovalReport {
 protected:
  void SetUp() override {
    // Comes before the base SetUp, which clears the captured log, so that anything logged while
    // the devices are obtained isn't taken for part of a report.
    test_devices();
    RemovalReport::SetUp();
  }
  void TearDown() override {
    expect_no_validation_errors();
    RemovalReport::TearDown();
  }
};

// The runtime sets every fence of a removed device to all ones; here the test does.
TEST_F(RemovalWatch, TheDevicesRemovalFenceAtAllOnesRunsTheReport) {
  Device& device = test_device();
  const std::string first = "Device Removal Detected. Device: " + device.driver_info().device_name;
  // Must be false beforehand, or the wait below would return at once and prove nothing about the
  // signal.
  EXPECT_FALSE(device.removal_watch().has_reported());
  // Signalled from the CPU on a device that still works, so the watch reacts to the fence value
  // alone.
  ASSERT_EQ(device.removal_watch().fence()->Signal(std::numeric_limits<std::uint64_t>::max()), S_OK);
  ASSERT_TRUE(wait_for_report(device.removal_watch()));
  // Only the detection line is expected, because the device offers no removed extended data.
  EXPECT_EQ(report_lines(), std::vector<std::string>{first});
  EXPECT_EQ(tags(), (std::map<std::string, std::string>{{"tavik:crash_type", "tdr"}}));
}

TEST_F(RemovalWatch, AWatchOnADeviceThatStaysReportsNothing) {
  {
    DeviceRemovalWatch watch(test_device().native(), "kept device");
    // An ordinary value moves the fence forward without being the all-ones value, so it must not
    // count as a removal.
    ASSERT_EQ(watch.fence()->Signal(41), S_OK);
    EXPECT_EQ(watch.fence()->GetCompletedValue(), 41u);
    EXPECT_FALSE(watch.has_reported());
  }
  // Checked after the block has destroyed the watch, so stopping it must not produce a report
  // either.
  EXPECT_EQ(report_lines(), std::vector<std::string>{});
  EXPECT_TRUE(tags().empty());
}

}  // namespace
}  // namespace tavik_render_backend_dx12
