/*
 * Each create call ends in make(), which appends a line to `created` and returns a FakePipeline
 * with the same name and kind, so a test can check either the record or the object it got back.
 * The loader under test reads `caps` through capabilities(), so a test sets it before loading.
 * Shader code and graphics state are dropped: the record shows which call was made, not what was
 * passed in those arguments.
 */
#pragma once
// A device that records the pipelines it is asked for instead of creating
// any, with capabilities a test sets.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_shader_database::testing {

namespace api = tavik_render_backend_api;

class FakePipeline final : public api::Pipeline {
 public:
  FakePipeline(std::string name, std::string kind, std::uint32_t flags)
      : name_(std::move(name)), kind_(std::move(kind)), flags_(flags) {}
  // The same text that make() records, so a pipeline can be matched to its line in `created`.
  std::string debug_text() const override { return kind_ + " " + name_; }
  std::string_view name() const override { return name_; }
  // Must return a reference and the fake has no such data, so a test that gets this far stops at
  // once.
  const api::WorkGraphData& work_graph_data() const override { TAVIK_PANIC("no work graph"); }
  const std::string& kind() const { return kind_; }
  // Nonzero only for ray-tracing pipelines, as the other create calls leave the default of 0.
  std::uint32_t flags() const { return flags_; }

 private:
  std::string name_;
  std::string kind_;
  std::uint32_t flags_;
};

class FakePipelines final : public api::DevicePipelines {
 public:
  // Handed out by reference, so a change takes effect for the next load that asks.
  api::DeviceCapabilities caps;
  // "<kind> <debug name>", in creation order; the streamer's IO threads create
  // pipelines in parallel, so read it once the loads are done.
  std::vector<std::string> created;

  api::DriverInfo driver_info() const override { return {}; }
  std::shared_ptr<api::Pipeline> create_compute_pipeline(std::string_view name,
                                                         const api::CompiledShaderAsset&) override {
    return make("compute", name);
  }
  std::shared_ptr<api::Pipeline> create_raytracing_pipeline(std::string_view name,
                                                            std::span<const api::RayTracingShaderEntry> entries,
                                                            std::uint32_t depth,
                                                            api::PipelineCreationFlags flags) override {
    // The kind carries the number of entries and the recursion depth: three groups at depth 1 are
    // recorded as `rt3x1 <name>`. The flags are not part of the text and can be read only from the
    // returned pipeline.
    return make(fmt::format("rt{}x{}", entries.size(), depth), name, std::to_underlying(flags));
  }
  std::shared_ptr<api::Pipeline> create_vs_pipeline(std::string_view name, const api::CompiledShaderAsset&,
                                                    const api::GraphicsState&) override {
    return make("vs", name);
  }
  std::shared_ptr<api::Pipeline> create_vs_ps_pipeline(std::string_view name, const api::CompiledShaderAsset&,
                                                       const api::CompiledShaderAsset&,
                                                       const api::GraphicsState&) override {
    return make("vs_ps", name);
  }
  std::shared_ptr<api::Pipeline> create_vs_gs_ps_pipeline(std::string_view name, const api::CompiledShaderAsset&,
                                                          const api::CompiledShaderAsset&,
                                                          const api::CompiledShaderAsset&,
                                                          const api::GraphicsState&) override {
    return make("vs_gs_ps", name);
  }
  std::shared_ptr<api::Pipeline> create_ms_ps_pipeline(std::string_view name, const api::CompiledShaderAsset&,
                                                       const api::CompiledShaderAsset&,
                                                       const api::GraphicsState&) override {
    return make("ms_ps", name);
  }
  std::shared_ptr<api::Pipeline> create_ts_ms_ps_pipeline(std::string_view name, const api::CompiledShaderAsset&,
                                                          const api::CompiledShaderAsset&,
                                                          const api::CompiledShaderAsset&,
                                                          const api::GraphicsState&) override {
    return make("ts_ms_ps", name);
  }
  std::shared_ptr<api::Pipeline> create_work_graph_pipeline(std::string_view name,
                                                            std::span<const api::CompiledShaderAsset* const>) override {
    // The span of shaders is ignored, so its length does not show in the record, unlike the entry
    // count of ray tracing.
    return make("work_graph", name);
  }
  const api::DeviceCapabilities& capabilities() const override { return caps; }

 private:
  // Shared end of the create calls. The lock covers just the append, so with parallel loads the
  // order in `created` is the order in which threads got the lock, and the pipeline itself is
  // built outside it.
  std::shared_ptr<api::Pipeline> make(const std::string& kind, std::string_view name, std::uint32_t flags = 0) {
    {
      const std::lock_guard lock(created_mutex_);
      created.push_back(kind + " " + std::string(name));
    }
    return std::make_shared<FakePipeline>(std::string(name), kind, flags);
  }

  // Protects the appends only; `created` is public and readers take no lock. It also makes the
  // class non-copyable, so a test shares one instance by reference or pointer.
  std::mutex created_mutex_;
};

}  // namespace tavik_shader_database::testing
