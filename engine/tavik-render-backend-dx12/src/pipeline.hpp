#pragma once
// `Pipeline`: one compute pipeline state made from DXBC code with the root
// signature every pipeline of the device shares, so a command buffer binds
// one root signature for all of them. Immutable after creation; shared
// between threads.

#include <tavik_render_backend_api/compiled_shader.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>

#include <memory>
#include <string>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

class Pipeline final : public api::Pipeline {
 public:
  // A container this device cannot compile (DXIL or SPIR-V code) answers
  // null with the one-time "not supported by this device: DXIL pipelines";
  // a malformed DXBC container or one whose checksum does not match is
  // refused with an error naming the pipeline. Native failures are fatal.
  static std::shared_ptr<Pipeline> create_compute(ID3D12Device* device, std::string_view name,
                                                  const api::CompiledShaderAsset& shader);

  std::string debug_text() const override;
  std::string_view name() const override { return name_; }
  const api::WorkGraphData& work_graph_data() const override;

  ID3D12PipelineState* native() const { return state_.get(); }

 private:
  Pipeline(ComPtr<ID3D12PipelineState> state, std::string name) : state_(std::move(state)), name_(std::move(name)) {}

  ComPtr<ID3D12PipelineState> state_;
  std::string name_;
};

}  // namespace tavik_render_backend_dx12
