#pragma once
// GPU motion matching: once per matching tick every character's request
// becomes one thread group of four kernels recorded into the caller's
// command buffer (mm_build_query, mm_normalize_query, mm_match,
// mm_resolve_decision). Nothing is read back unless capture is on; then each
// tick's results and the buffers its requests read are copied out and
// completed, strictly in tick order, by a later poll. Render thread only.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "tavik_animation/matcher_packing.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_animation {

namespace api = tavik_render_backend_api;

// One matched character's persistent state, created by the caller.
struct MotionMatchSlot {
  std::shared_ptr<api::Buffer> state{};
  std::shared_ptr<api::Buffer> query{};  // query words floats
  // Reaches the next tick's constants once, then is cleared.
  bool reset = false;
};

// The buffers a character's matched animation plays from.
struct MotionMatchPlayback {
  std::shared_ptr<api::Buffer> a{};
  std::shared_ptr<api::Buffer> b{};
  std::shared_ptr<api::Buffer> transition_trace{};
  std::shared_ptr<api::Buffer> spring_trace{};
  std::shared_ptr<api::Buffer> root_adjustment_trace{};
  std::uint32_t count = 0;
  std::uint32_t channel_count = 0;
};

struct MotionMatchRequest {
  std::array<float, 12> pose_a{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::array<float, 12> pose_b{};
  std::uint64_t slot = 0;
  std::shared_ptr<api::Buffer> local_pose{};
  std::shared_ptr<api::Buffer> chained_pose{};
  // Data buffers 1 to 4, as matcher_records.h lays them out.
  std::array<std::shared_ptr<api::Buffer>, 4> data{};
  std::shared_ptr<MotionMatchPlayback> playback{};
  std::uint32_t data_count = 0;
  std::uint32_t query_words = 0;
  std::uint32_t head_words = 0;
  std::array<std::uint32_t, 3> query_parameters{};
  std::uint32_t interval = 0;
  float rate = 0;
  bool fixed_step = false;
  std::uint8_t mode = 0;
};

// The settings a tick reads once.
struct MotionMatcherSettings {
  bool matching_enabled = true;
  bool flag = true;
  float scale = 10.0f;
  float bias = 0.0f;
};

// One completed capture: the result the tick wrote for the slot and the
// buffers its kernels read, as 32-bit words.
struct MotionMatcherCapture {
  std::uint64_t slot = 0;
  std::uint64_t tick = 0;
  std::uint32_t candidate = layout::kNoMatch;  // result word 2
  std::uint32_t frame = layout::kNoMatch;      // result word 0
  float cost = 0;
  std::uint32_t current = 0;  // result word 3
  bool flag = false;
  bool jump = false;  // result word 4
  std::vector<std::uint32_t> query, local_pose, chained_pose, transition_trace, spring_trace, root_adjustment_trace;
};

class MotionMatcher {
 public:
  // Whether a tick is due and the step it runs with; a due tick is counted.
  TickStep advance_tick(const MotionMatcherSettings& settings, float time_step);
  // Records one tick over `requests` (at least one, each naming an existing slot).
  void dispatch_tick(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                     api::CommandBuffer& command_buffer, float time_step, std::span<const MotionMatchRequest> requests,
                     const MotionMatcherSettings& settings);
  // Completes the captured ticks whose read-backs have arrived, oldest first.
  void poll_captures();

  std::vector<MotionMatchSlot>& slots() { return slots_; }
  bool capture = false;
  std::uint64_t tick() const { return tick_; }
  std::uint32_t results_capacity() const { return results_capacity_; }
  const std::shared_ptr<api::Buffer>& results() const { return results_; }
  const std::vector<MotionMatcherCapture>& captures() const { return captures_; }
  const std::vector<std::pair<std::uint64_t, float>>& last_match_costs() const { return last_match_costs_; }
  std::size_t ticks_in_flight() const { return pending_results_.size(); }

 private:
  struct Dump {
    std::shared_ptr<api::Buffer> source;
    std::shared_ptr<api::Buffer> copy;
  };
  struct PendingCapture {
    std::uint64_t slot = 0;
    std::uint64_t tick = 0;
    bool flag = false;
    std::shared_ptr<api::Buffer> query;
    std::array<Dump, 5> dumps;
  };

  std::deque<std::shared_ptr<api::Buffer>> pending_results_;
  std::deque<std::vector<std::uint64_t>> in_flight_slots_;
  std::deque<std::vector<PendingCapture>> in_flight_captures_;
  std::vector<MotionMatchSlot> slots_;
  std::vector<std::pair<std::uint64_t, float>> last_match_costs_;
  std::vector<MotionMatcherCapture> captures_;
  std::uint64_t tick_ = 0;
  std::shared_ptr<api::Buffer> results_;
  std::uint32_t results_capacity_ = 0;
  // The constants buffers of earlier ticks (build query, match, resolve), written again once the GPU is done.
  std::array<std::vector<std::shared_ptr<api::Buffer>>, 3> kept_constants_;
};

}  // namespace tavik_animation
