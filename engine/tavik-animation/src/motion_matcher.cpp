/*
 * Records a matching tick on the GPU and, when capturing, brings its results back to the CPU some
 * time later. advance_tick decides whether a tick is due and numbers it; dispatch_tick then packs
 * the requests, uploads the records and records four compute passes. While capturing,
 * dispatch_tick also queues the tick's readback buffers in three parallel queues, which
 * poll_captures drains oldest first. Index i stands for the same request in the packed records,
 * the results buffer and the queued lists, so that order must hold throughout.
 */
#include "tavik_animation/motion_matcher.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "gpu_records.hpp"
#include "tavik_animation/record_packing.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_animation {

namespace {

constexpr api::BufferCreateDesc kReadBack{.location = api::MemoryLocation::GpuToCpu,
                                          .usage = api::BufferUsage::Storage};

using gpu_records::handle;

// The tick's records written into a kept buffer that no recorded work holds
// any more (its descriptor sets keep it while the GPU may read it), else into
// a new one sized for a power of two of records, which is kept: ticks in
// steady state make no buffers.
template <typename T>
std::shared_ptr<api::Buffer> upload_constants(api::Device& device, std::string_view name,
                                              std::vector<std::shared_ptr<api::Buffer>>& kept,
                                              const std::vector<T>& records) {
  const std::span<const std::byte> bytes = std::as_bytes(std::span<const T>(records));
  for (std::shared_ptr<api::Buffer>& buffer : kept) {
    // A count of one means the kept list is the only owner. The pointer returned below raises the
    // count, so a buffer in use is passed over until its other holders let go.
    if (buffer.use_count() != 1 || buffer->size_in_bytes() < bytes.size()) continue;
    const std::span<std::byte> mapped = buffer->mapped_contents_unchecked();
    if (mapped.size() < bytes.size()) continue;
    std::ranges::copy(bytes, mapped.begin());
    return buffer;
  }
  // A free buffer too small for this tick gives way to the larger one.
  std::erase_if(kept, [](const std::shared_ptr<api::Buffer>& buffer) { return buffer.use_count() == 1; });
  std::vector<T> padded = records;
  // Five records are padded to eight with value-initialised ones, so a later tick of up to eight
  // can reuse the buffer. The dispatch count still comes from the requests, not from the padding.
  padded.resize(std::bit_ceil(records.size()));
  auto buffer = gpu_records::upload(device, name, std::span<const T>(padded));
  // Reuse depends on the mapping: the loop above skips a buffer whose mapped range is too short,
  // and such a buffer would never be written again.
  TAVIK_ASSERT(buffer->mapped_contents_unchecked().size() >= bytes.size(), "{} is written in place", name);
  kept.push_back(buffer);
  return buffer;
}

// Clears readable on failure and never sets it, so a caller can read several buffers in a row and
// test the flag once at the end.
std::vector<std::uint32_t> read_back_words(const std::shared_ptr<api::Buffer>& buffer, bool& readable) {
  const auto words = result_words(buffer->readback_contents());
  if (!words) {
    readable = false;
    return {};
  }
  return {words->begin(), words->end()};
}

}  // namespace

// Call before dispatch_tick and pass on the step it returns: dispatch_tick stamps its records with
// tick_ as left here and divides by the step it is given. The counter stands still while matching
// is off.
TickStep MotionMatcher::advance_tick(const MotionMatcherSettings& settings, float time_step) {
  const TickStep step = tick_step(settings.matching_enabled, time_step);
  if (step.due) ++tick_;
  return step;
}

// Needs at least one request, each with a non-null playback and a slot index within slots_. Work
// is only recorded into the command buffer here; results become readable to poll_captures once the
// readback has completed.
void MotionMatcher::dispatch_tick(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                                  api::CommandBuffer& command_buffer, float time_step,
                                  std::span<const MotionMatchRequest> requests, const MotionMatcherSettings& settings) {
  TAVIK_ASSERT(!requests.empty(), "a matching tick needs at least one request");
  const auto build_query = shaders.get_pipeline("mm_build_query");
  const auto normalize_query = shaders.get_pipeline("mm_normalize_query");
  const auto match = shaders.get_pipeline("mm_match");
  const auto resolve = shaders.get_pipeline("mm_resolve_decision");
  const auto n = static_cast<std::uint32_t>(requests.size());

  std::shared_ptr<api::Buffer> results;
  // A capturing tick gets its own results buffer, since several may be waiting for readback at
  // once and a shared one would be overwritten by the next tick. Other ticks share one GPU-only
  // buffer that grows with the request count.
  if (capture) {
    results = device.create_buffer("Motion matcher results", std::uint64_t{layout::kMatchResultSize} * n, kReadBack);
  } else {
    const std::uint32_t capacity = tavik_animation::results_capacity(results_capacity_, n);
    // The null test covers a matcher that has no buffer yet although its capacity already
    // suffices.
    if (capacity != results_capacity_ || results_ == nullptr) {
      results_ = device.create_buffer("Motion matcher results", std::uint64_t{layout::kMatchResultSize} * capacity,
                                      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
      results_capacity_ = capacity;
    }
    results = results_;
  }

  std::vector<MatchRequestInput> inputs;
  inputs.reserve(n);
  std::vector<std::uint64_t> slot_list;
  std::vector<PendingCapture> pending;
  for (const MotionMatchRequest& r : requests) {
    TAVIK_ASSERT(r.slot < slots_.size(), "a motion-matching request names a slot the matcher does not have");
    MotionMatchSlot& slot = slots_[r.slot];
    // The reset is consumed here, so it reaches the records of one tick only. A second request for
    // the same slot in this tick sees it already cleared.
    const bool reset = std::exchange(slot.reset, false);
    const MotionMatchPlayback& playback = *r.playback;
    std::shared_ptr<api::Buffer> query = slot.query;
    if (capture) {
      // While capturing, the passes are given this readable buffer instead of the slot's own
      // query. The floor of four bytes avoids a zero-sized buffer when a request has no query
      // words.
      query = device.create_buffer("Motion matcher query capture",
                                   std::max<std::uint64_t>(std::uint64_t{r.query_words} * 4, 4), kReadBack);
      PendingCapture& c = pending.emplace_back();
      c.slot = r.slot;
      c.tick = tick_;
      c.flag = settings.flag;
      c.query = query;
      // The order is a contract with poll_captures, which reads the copies back by position: 0 is
      // the local pose and 4 the root adjustment trace.
      const std::array<std::pair<const char*, std::shared_ptr<api::Buffer>>, 5> sources{{
          {"Motion matcher local pose dump", r.local_pose},
          {"Motion matcher chained pose dump", r.chained_pose},
          {"Motion matcher transition trace dump", playback.transition_trace},
          {"Motion matcher spring trace dump", playback.spring_trace},
          {"Motion matcher root adjustment trace dump", playback.root_adjustment_trace},
      }};
      for (std::size_t d = 0; d < sources.size(); ++d) {
        // Holding the source next to its copy keeps it alive until the capture is drained. The
        // copy takes the source's full size, as the whole buffer is copied.
        c.dumps[d] = {sources[d].second,
                      device.create_buffer(sources[d].first, sources[d].second->size_in_bytes(), kReadBack)};
      }
      // Pushed once per request, duplicates included, so that position i matches record i in the
      // results.
      slot_list.push_back(r.slot);
    }
    inputs.push_back({.pose_a = r.pose_a,
                      .pose_b = r.pose_b,
                      .query_parameters = r.query_parameters,
                      .query_words = r.query_words,
                      .head_words = r.head_words,
                      .data_count = r.data_count,
                      .interval = r.interval,
                      .playback_count = playback.count,
                      .rate = r.rate,
                      .fixed_step = r.fixed_step,
                      .mode = r.mode,
                      .reset = reset,
                      .chained_pose = handle(r.chained_pose),
                      .data = {handle(r.data[0]), handle(r.data[1]), handle(r.data[2]), handle(r.data[3])},
                      .slot_state = handle(slot.state),
                      .query = handle(query),
                      .playback_a = handle(playback.a),
                      .playback_b = handle(playback.b)});
  }
  const PackedMatchTick packed = pack_match_tick(inputs, {.tick = tick_,
                                                          .time_step = time_step,
                                                          .flag_toggle = settings.flag,
                                                          .scale_toggle = settings.scale,
                                                          .bias_toggle = settings.bias,
                                                          .results = handle(results),
                                                          .capture = capture});
  // Each record type has its own kept list. The build and normalize passes read the same
  // constants, so three uploads serve four passes.
  const auto build_constants =
      upload_constants(device, "mm_build_query constants", kept_constants_[0], packed.build_query);
  const auto match_constants = upload_constants(device, "mm_match constants", kept_constants_[1], packed.match);
  const auto resolve_constants =
      upload_constants(device, "mm_resolve_decision constants", kept_constants_[2], packed.resolve);

  // Sets from the command buffer's own memory: a tick makes no device objects for them.
  const auto set = [&](api::DescriptorSetBuilder builder) {
    return api::DescriptorSet::create(std::move(builder), command_buffer);
  };
  // The order of the passes matters: resolve binds the results that match writes, and both follow
  // the two query passes. Each runs n groups, one per request.
  auto encoder = command_buffer.begin_compute();
  encoder->dispatch(build_query, set(api::DescriptorSetBuilder(build_query).bind_buffer(0, build_constants)), n, 1, 1);
  encoder->dispatch(normalize_query, set(api::DescriptorSetBuilder(normalize_query).bind_buffer(0, build_constants)), n,
                    1, 1);
  encoder->dispatch(
      match, set(api::DescriptorSetBuilder(match).bind_buffer(0, match_constants).bind_rw_buffer(1, results)), n, 1, 1);
  encoder->dispatch(resolve,
                    set(api::DescriptorSetBuilder(resolve).bind_buffer(0, resolve_constants).bind_buffer(1, results)),
                    n, 1, 1);
  command_buffer.end_compute(std::move(encoder));

  if (!capture) return;
  // Opened after the compute encoder has ended, so the copies pick up what the passes wrote. Each
  // dump is copied before its copy is marked for readback.
  auto dma = command_buffer.begin_dma();
  dma->mark_buffer_for_readback(results);
  for (const PendingCapture& c : pending) dma->mark_buffer_for_readback(c.query);
  for (const PendingCapture& c : pending) {
    for (const Dump& dump : c.dumps) {
      dma->copy_buffer_to_buffer(dump.source, dump.copy);
      dma->mark_buffer_for_readback(dump.copy);
    }
  }
  command_buffer.end_dma(std::move(dma));
  // The three queues are pushed together, and only on capturing ticks, so their fronts always
  // belong to the same tick. An early return between these lines would pair results with the wrong
  // slots.
  pending_results_.push_back(std::move(results));
  in_flight_slots_.push_back(std::move(slot_list));
  in_flight_captures_.push_back(std::move(pending));
}

// Each call replaces captures_ with what has become readable since the last one, so a caller must
// take the captures before polling again. last_match_costs_ is kept across calls. Draining stops
// at the first tick whose results are not ready, which keeps captures in tick order.
void MotionMatcher::poll_captures() {
  captures_.clear();
  while (!pending_results_.empty()) {
    const auto words = result_words(pending_results_.front()->readback_contents());
    if (!words) return;  // later ticks wait behind this one
    // Copied out before the pop, which may drop the last reference to the buffer the words come
    // from.
    const std::vector<std::uint32_t> result(words->begin(), words->end());
    pending_results_.pop_front();
    std::vector<std::uint64_t> slot_list;
    std::vector<PendingCapture> pending;
    if (!in_flight_slots_.empty()) {
      slot_list = std::move(in_flight_slots_.front());
      in_flight_slots_.pop_front();
    }
    if (!in_flight_captures_.empty()) {
      pending = std::move(in_flight_captures_.front());
      in_flight_captures_.pop_front();
    }
    // Reads word w of request i's record, or nothing past the end of the buffer. Words 0 to 4 are
    // read as frame, cost, candidate, current and jump, so word(2, 1) is the third request's cost.
    const auto word = [&](std::size_t i, std::size_t w) -> std::optional<std::uint32_t> {
      const std::size_t at = i * layout::kMatchResultWords + w;
      if (at >= result.size()) return std::nullopt;
      return result[at];
    };
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const PendingCapture& p = pending[i];
      bool readable = true;
      MotionMatcherCapture c;
      c.slot = p.slot;
      c.tick = p.tick;
      c.flag = p.flag;
      c.query = read_back_words(p.query, readable);
      c.local_pose = read_back_words(p.dumps[0].copy, readable);
      c.chained_pose = read_back_words(p.dumps[1].copy, readable);
      c.transition_trace = read_back_words(p.dumps[2].copy, readable);
      c.spring_trace = read_back_words(p.dumps[3].copy, readable);
      c.root_adjustment_trace = read_back_words(p.dumps[4].copy, readable);
      const auto frame = word(i, 0);
      // A capture is kept whole or not at all: one unreadable buffer or a missing match drops it.
      // The index i still advances, so later requests stay aligned with their records.
      if (!readable || !frame || *frame == layout::kNoMatch) continue;
      c.frame = *frame;
      const auto cost = word(i, 1);
      // The cost travels as the raw bits of a float, so it is reinterpreted rather than converted.
      // A missing word reads as infinity, the worst possible cost.
      c.cost = cost ? std::bit_cast<float>(*cost) : std::numeric_limits<float>::infinity();
      c.candidate = word(i, 2).value_or(layout::kNoMatch);
      c.current = word(i, 3).value_or(*frame);
      c.jump = word(i, 4).value_or(0) != 0;
      captures_.push_back(std::move(c));
    }
    // Runs apart from the captures because a cost needs only the results buffer; it is stored even
    // when a dump could not be read. A request without a match leaves the slot's earlier cost in
    // place.
    for (std::size_t i = 0; i < slot_list.size(); ++i) {
      const auto frame = word(i, 0);
      if (!frame || *frame == layout::kNoMatch) continue;
      const auto cost_bits = word(i, 1);
      const float cost = cost_bits ? std::bit_cast<float>(*cost_bits) : std::numeric_limits<float>::infinity();
      // Keeps one entry per slot, found by linear search. If a slot occurs twice in a tick, the
      // later request's cost stands.
      const auto known = std::ranges::find(last_match_costs_, slot_list[i], &std::pair<std::uint64_t, float>::first);
      if (known != last_match_costs_.end()) {
        known->second = cost;
      } else {
        last_match_costs_.emplace_back(slot_list[i], cost);
      }
    }
  }
}

}  // namespace tavik_animation
