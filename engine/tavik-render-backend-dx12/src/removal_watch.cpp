/*
 * Waits on its own thread for the device to be removed, then writes what DRED kept to the log and
 * to crash-report tags. The constructor arms an event on the removal fence and starts the thread;
 * the destructor sets that same event, so a stop flag tells the two wake-ups apart. The report
 * goes from general to detailed: device name and crash tag, device state, then one summary per
 * command list, with the operations of those whose counts differ. A step that cannot get its data
 * returns quietly, and what was logged before it stays.
 */
#include "removal_watch.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_foundation/thread.hpp>
#include <tavik_foundation/utf8.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <type_traits>

#include "buffer.hpp"

namespace tavik_render_backend_dx12 {
namespace {

namespace removal = api::device_removal_handler;

// Indexed by the numeric value of D3D12_AUTO_BREADCRUMB_OP, so the order is part of the data: 6
// must land on DISPATCH and 46 on BEGIN_COMMAND_LIST. A name inserted or dropped in the middle
// would mislabel the operations after it.
constexpr std::array<std::string_view, 47> kBreadcrumbOps{
    "D3D12_AUTO_BREADCRUMB_OP_SETMARKER",
    "D3D12_AUTO_BREADCRUMB_OP_BEGINEVENT",
    "D3D12_AUTO_BREADCRUMB_OP_ENDEVENT",
    "D3D12_AUTO_BREADCRUMB_OP_DRAWINSTANCED",
    "D3D12_AUTO_BREADCRUMB_OP_DRAWINDEXEDINSTANCED",
    "D3D12_AUTO_BREADCRUMB_OP_EXECUTEINDIRECT",
    "D3D12_AUTO_BREADCRUMB_OP_DISPATCH",
    "D3D12_AUTO_BREADCRUMB_OP_COPYBUFFERREGION",
    "D3D12_AUTO_BREADCRUMB_OP_COPYTEXTUREREGION",
    "D3D12_AUTO_BREADCRUMB_OP_COPYRESOURCE",
    "D3D12_AUTO_BREADCRUMB_OP_COPYTILES",
    "D3D12_AUTO_BREADCRUMB_OP_RESOLVESUBRESOURCE",
    "D3D12_AUTO_BREADCRUMB_OP_CLEARRENDERTARGETVIEW",
    "D3D12_AUTO_BREADCRUMB_OP_CLEARUNORDEREDACCESSVIEW",
    "D3D12_AUTO_BREADCRUMB_OP_CLEARDEPTHSTENCILVIEW",
    "D3D12_AUTO_BREADCRUMB_OP_RESOURCEBARRIER",
    "D3D12_AUTO_BREADCRUMB_OP_EXECUTEBUNDLE",
    "D3D12_AUTO_BREADCRUMB_OP_PRESENT",
    "D3D12_AUTO_BREADCRUMB_OP_RESOLVEQUERYDATA",
    "D3D12_AUTO_BREADCRUMB_OP_BEGINSUBMISSION",
    "D3D12_AUTO_BREADCRUMB_OP_ENDSUBMISSION",
    "D3D12_AUTO_BREADCRUMB_OP_DECODEFRAME",
    "D3D12_AUTO_BREADCRUMB_OP_PROCESSFRAMES",
    "D3D12_AUTO_BREADCRUMB_OP_ATOMICCOPYBUFFERUINT",
    "D3D12_AUTO_BREADCRUMB_OP_ATOMICCOPYBUFFERUINT64",
    "D3D12_AUTO_BREADCRUMB_OP_RESOLVESUBRESOURCEREGION",
    "D3D12_AUTO_BREADCRUMB_OP_WRITEBUFFERIMMEDIATE",
    "D3D12_AUTO_BREADCRUMB_OP_DECODEFRAME1",
    "D3D12_AUTO_BREADCRUMB_OP_SETPROTECTEDRESOURCESESSION",
    "D3D12_AUTO_BREADCRUMB_OP_DECODEFRAME2",
    "D3D12_AUTO_BREADCRUMB_OP_PROCESSFRAMES1",
    "D3D12_AUTO_BREADCRUMB_OP_BUILDRAYTRACINGACCELERATIONSTRUCTURE",
    "D3D12_AUTO_BREADCRUMB_OP_EMITRAYTRACINGACCELERATIONSTRUCTUREPOSTBUILDINFO",
    "D3D12_AUTO_BREADCRUMB_OP_COPYRAYTRACINGACCELERATIONSTRUCTURE",
    "D3D12_AUTO_BREADCRUMB_OP_DISPATCHRAYS",
    "D3D12_AUTO_BREADCRUMB_OP_INITIALIZEMETACOMMAND",
    "D3D12_AUTO_BREADCRUMB_OP_EXECUTEMETACOMMAND",
    "D3D12_AUTO_BREADCRUMB_OP_ESTIMATEMOTION",
    "D3D12_AUTO_BREADCRUMB_OP_RESOLVEMOTIONVECTORHEAP",
    "D3D12_AUTO_BREADCRUMB_OP_SETPIPELINESTATE1",
    "D3D12_AUTO_BREADCRUMB_OP_INITIALIZEEXTENSIONCOMMAND",
    "D3D12_AUTO_BREADCRUMB_OP_EXECUTEEXTENSIONCOMMAND",
    "D3D12_AUTO_BREADCRUMB_OP_DISPATCHMESH",
    "D3D12_AUTO_BREADCRUMB_OP_ENCODEFRAME",
    "D3D12_AUTO_BREADCRUMB_OP_RESOLVEENCODEROUTPUTMETADATA",
    "D3D12_AUTO_BREADCRUMB_OP_BARRIER",
    "D3D12_AUTO_BREADCRUMB_OP_BEGIN_COMMAND_LIST",
};

// A context string is the runtime's text, read to its terminator; a longer one
// is cut here so a missing terminator cannot run through memory.
constexpr std::size_t kMaxContextLength = 4096;

// The platform's wide text (UTF-16 where wchar_t has 16 bits, UTF-32 here) as
// UTF-8; what does not decode reads as U+FFFD, since a report that stops on a
// damaged string loses the rest of the evidence.
std::string utf8_of_wide(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  constexpr char32_t kReplacement = 0xFFFD;
  for (std::size_t i = 0; i < kMaxContextLength && text[i] != 0; ++i) {
    // Goes through the unsigned type because wchar_t may be signed: a 16-bit 0xD83D would
    // otherwise widen to 0xFFFFD83D and miss the surrogate test.
    auto unit = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if constexpr (sizeof(wchar_t) == 2) {
      if (unit >= 0xD800 && unit < 0xDC00) {
        // Looking one unit ahead stays inside a terminated string, since text[i] is not the
        // terminator; at worst this reads the terminator, which is no low surrogate.
        const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
        if (low >= 0xDC00 && low < 0xE000) {
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
          // `i` keeps the low half from being decoded again on its own.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        } else {
          unit = kReplacement;
        }
      }
    }
    // Catches a low surrogate with no high one before it and, where wchar_t has 32 bits, any
    // surrogate or value beyond Unicode's range.
    if ((unit >= 0xD800 && unit < 0xE000) || unit > 0x10FFFF) unit = kReplacement;
    tavik_foundation::append_code_point(out, unit);
  }
  return out;
}

// The message is passed as an argument, not as the format string, so braces in it are printed as
// they are.
void log_error(std::string_view message) { TAVIK_ERROR(kDeviceLogTarget, "{}", message); }

// Sets the state tag before logging, and each known state returns from its case, so only a value
// outside the four reaches the last line; that one is logged by number and gets no tag.
void report_device_state(ID3D12DeviceRemovedExtendedData2& dred) {
  const D3D12_DRED_DEVICE_STATE state = dred.GetDeviceState();
  switch (state) {
    case D3D12_DRED_DEVICE_STATE_UNKNOWN:
      removal::set_crash_report_tag("dred.device_state", "unknown");
      log_error("Device is in an unknown state.");
      return;
    case D3D12_DRED_DEVICE_STATE_HUNG:
      removal::set_crash_report_tag("dred.device_state", "hung");
      log_error(
          "Device is in a hung state. We either hit an infinite loop or spent long to complete the command buffer.");
      return;
    case D3D12_DRED_DEVICE_STATE_FAULT:
      removal::set_crash_report_tag("dred.device_state", "fault");
      log_error("Device is in a fault state.");
      return;
    case D3D12_DRED_DEVICE_STATE_PAGEFAULT: {
      removal::set_crash_report_tag("dred.device_state", "pagefault");
      log_error("Device is in a pagefault state. The device tried to access an unmapped page and crashed.");
      D3D12_DRED_PAGE_FAULT_OUTPUT2 page_fault{};
      // The state is read again after the query, and the address is logged only if it still says
      // page fault. The tag and the first message do not depend on this query.
      if (SUCCEEDED(dred.GetPageFaultAllocationOutput2(&page_fault)) &&
          dred.GetDeviceState() == D3D12_DRED_DEVICE_STATE_PAGEFAULT) {
        log_error("Gpu crashed due to page fault:");
        TAVIK_ERROR(kDeviceLogTarget, " - PageFaultVA: {} D3D12_DRED_PAGE_FAULT_FLAGS({})", page_fault.PageFaultVA,
                    static_cast<std::uint32_t>(page_fault.PageFaultFlags));
      }
      return;
    }
  }
  TAVIK_ERROR(kDeviceLogTarget, "Device in an unexpected state: D3D12_DRED_DEVICE_STATE({})",
              static_cast<std::int32_t>(state));
}

// Lists the operations counted as completed, newest first, each with its context string if it has
// one. With `completed` at 0 nothing is listed.
void report_breadcrumbs(const D3D12_AUTO_BREADCRUMB_NODE1& node, std::uint32_t completed) {
  std::map<std::uint32_t, std::uint32_t> contexts;
  if (node.pBreadcrumbContexts != nullptr) {
    for (std::uint32_t i = 0; i < node.BreadcrumbContextsCount; ++i) {
      // Maps an operation's index to the position of its context, so only strings that are logged
      // get converted. If two contexts name the same operation, the later one wins.
      contexts[node.pBreadcrumbContexts[i].BreadcrumbIndex] = i;
    }
  }
  if (node.pCommandHistory == nullptr) return;
  // The history holds `BreadcrumbCount` entries however far the GPU claims to have got.
  const std::uint32_t newest = std::min(completed, node.BreadcrumbCount);
  // Clamping to the history comes first, then the log limit. A `completed` of 0xFFFFFFFF with 8
  // entries gives 8 lines, not a read past the array.
  const std::uint32_t shown = std::min(newest, kMaxLoggedBreadcrumbs);
  for (std::uint32_t v = 0; v < shown; ++v) {
    // With `newest` at 5 this visits 4, 3, 2, 1, 0. `shown` never exceeds `newest`, so the
    // unsigned subtraction cannot wrap.
    const std::uint32_t index = newest - 1 - v;
    const auto context = contexts.find(index);
    const std::string text = context == contexts.end()
                                 ? std::string()
                                 : utf8_of_wide(node.pBreadcrumbContexts[context->second].pContextString);
    TAVIK_ERROR(kDeviceLogTarget, "{} {}", breadcrumb_op_name(static_cast<std::uint32_t>(node.pCommandHistory[index])),
                text);
  }
}

void report_command_lists(ID3D12DeviceRemovedExtendedData2& dred) {
  D3D12_DRED_AUTO_BREADCRUMBS_OUTPUT1 output{};
  if (FAILED(dred.GetAutoBreadcrumbsOutput1(&output))) return;
  std::uint32_t k = 0;
  for (const D3D12_AUTO_BREADCRUMB_NODE1* node = output.pHeadAutoBreadcrumbNode; node != nullptr;
       node = node->pNext, ++k) {
    // A node without a progress value counts as 0 completed, so its summary and tag are still
    // written.
    const std::uint32_t completed = node->pLastBreadcrumbValue != nullptr ? *node->pLastBreadcrumbValue : 0;
    const std::string ops = fmt::format("{} / {}", completed, node->BreadcrumbCount);
    TAVIK_ERROR(kDeviceLogTarget, "Completed ops: {}", ops);
    // `k` advances for finished lists too, so the number in the tag is the node's position in
    // DRED's list.
    removal::set_crash_report_tag(fmt::format("dred.cmd_{}_ops_completed", k), ops);
    // Tests for a difference, not for less, so a count beyond the history is reported as well.
    if (completed != node->BreadcrumbCount) report_breadcrumbs(*node, completed);
  }
}

}  // namespace

std::string breadcrumb_op_name(std::uint32_t op) {
  if (op < kBreadcrumbOps.size()) return std::string(kBreadcrumbOps[op]);
  return fmt::format("<UnknownOp D3D12_AUTO_BREADCRUMB_OP({})>", op);
}

void report_device_removal(const RemovalReportContext& context) {
  TAVIK_ERROR(kDeviceLogTarget, "Device Removal Detected. Device: {}", context.device_name);
  // Logged and tagged before anything is asked of the device, so the crash is classified even when
  // the context has no device or the device offers no DRED interface.
  removal::set_crash_report_tag("tavik:crash_type", "tdr");
  if (!context.device) return;
  ComPtr<ID3D12DeviceRemovedExtendedData2> dred;
  if (FAILED(context.device->QueryInterface(IID_ID3D12DeviceRemovedExtendedData2, dred.put())) || !dred) return;
  report_device_state(*dred.get());
  report_command_lists(*dred.get());
}

DeviceRemovalWatch::DeviceRemovalWatch(ID3D12Device* device, std::string device_name) {
  check(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence_.put()), "Removal fence creation: {}");
  set_native_name(fence_.get(), kRemovalFenceName);
  device->AddRef();
  context_ = std::make_shared<const RemovalReportContext>(
      RemovalReportContext{std::move(device_name), ComPtr<IUnknown>(device)});
  // The fence starts at 0 and is armed for the largest 64-bit value, the one a removed device
  // leaves in it.
  check(fence_->SetEventOnCompletion(std::numeric_limits<std::uint64_t>::max(), event_.native_handle()),
        "Removal fence event: {}");
  // Started last because `watch` uses the event and the context at once; a thread started earlier
  // could read `context_` while it is still being assigned.
  thread_ = std::thread([this] { watch(); });
}

DeviceRemovalWatch::~DeviceRemovalWatch() {
  // The flag must be set before the event: a thread woken first could find it false and report a
  // removal that did not happen.
  stopping_.store(true, std::memory_order_release);
  event_.signal();
  // Also waits for a report already under way, which still uses the context.
  thread_.join();
}

void DeviceRemovalWatch::watch() {
  tavik_foundation::set_current_thread_name("dx12-removal");
  // The event is set once: by the removal, or by the destructor to end the wait.
  while (!event_.wait_for(std::chrono::milliseconds(500))) {
    if (stopping_.load(std::memory_order_acquire)) return;
  }
  // The event alone does not say who set it. If removal and destruction coincide, the stop wins
  // and no report is written.
  if (stopping_.load(std::memory_order_acquire)) return;
  report_device_removal(*context_);
  // Stored after the report returns, even if it ended early; release pairs with the acquire in
  // `has_reported`.
  reported_.store(true, std::memory_order_release);
}

}  // namespace tavik_render_backend_dx12
