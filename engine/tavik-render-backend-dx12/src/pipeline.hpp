#pragma once
// `Pipeline`: one compute or graphics pipeline state made from DXBC code with
// the root signature every pipeline of the device shares, so a command buffer
// binds one root signature for all of them. Graphics pipelines come from the
// classic description (this device has no pipeline-state streams) and keep
// the topology their draws set. Immutable after creation; shared between
// threads.

#include <tavik_render_backend_api/compiled_shader.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/graphics_state.hpp>

#include <memory>
#include <optional>
#include <string>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

class Pipeline final : public api::Pipeline {
 public:
  // A container this device cannot compile (DXIL or SPIR-V code) answers
  // null with the one-time "not supported by this device: DXIL pipelines";
  // a malformed DXBC container or one whose checksum does not match is
  // refused with an error naming the pipeline. Native failures are fatal.
  // Pipelines hold a reference to the device's shared root signature: this
  // implementation reads it when it makes a graphics pipeline's native object
  // at its first draw, long after creation.
  static std::shared_ptr<Pipeline> create_compute(ID3D12Device* device,
                                                  const ComPtr<ID3D12RootSignature>& root_signature,
                                                  std::string_view name, const api::CompiledShaderAsset& shader);

  // A vertex shader and optional geometry and pixel shaders. Besides the
  // container checks above: "Number of blend states for pipeline {} must match
  // the number of rendertargets", "Only 8 blend attachments can be used per
  // blend description", "DX12 does not support under-conservative
  // rasterization" and "(Inverse) constant color blend mode not supported on
  // DX12" end the program.
  static std::shared_ptr<Pipeline> create_graphics(ID3D12Device* device,
                                                   const ComPtr<ID3D12RootSignature>& root_signature,
                                                   std::string_view name, const api::CompiledShaderAsset& vertex_shader,
                                                   const api::CompiledShaderAsset* geometry_shader,
                                                   const api::CompiledShaderAsset* pixel_shader,
                                                   const api::GraphicsPipelineCreateDesc& desc);

  std::string debug_text() const override;
  // The debug text of what the pipeline holds ("Compute { ... }", "Graphics { ... }").
  std::string contents_debug_text() const;
  std::string_view name() const override { return name_; }
  const api::WorkGraphData& work_graph_data() const override;

  ID3D12PipelineState* native() const { return state_.get(); }
  bool is_graphics() const { return topology_.has_value(); }
  // The topology draws set; empty for compute pipelines.
  std::optional<D3D_PRIMITIVE_TOPOLOGY> topology() const { return topology_; }

 private:
  Pipeline(ComPtr<ID3D12RootSignature> root_signature, ComPtr<ID3D12PipelineState> state, std::string name,
           std::optional<D3D_PRIMITIVE_TOPOLOGY> topology)
      : root_signature_(std::move(root_signature)),
        state_(std::move(state)),
        name_(std::move(name)),
        topology_(topology) {}

  ComPtr<ID3D12RootSignature> root_signature_;
  ComPtr<ID3D12PipelineState> state_;
  std::string name_;
  std::optional<D3D_PRIMITIVE_TOPOLOGY> topology_;
};

}  // namespace tavik_render_backend_dx12
