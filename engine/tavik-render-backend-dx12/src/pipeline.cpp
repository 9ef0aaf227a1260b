#include "pipeline.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include "buffer.hpp"
#include "descriptor_pool.hpp"
#include "dxbc.hpp"

namespace tavik_render_backend_dx12 {

std::shared_ptr<Pipeline> Pipeline::create_compute(ID3D12Device* device, std::string_view name,
                                                   const api::CompiledShaderAsset& shader) {
  const auto* code = std::get_if<api::DxilCode>(&shader.container);
  if (code == nullptr) {
    log_unsupported("DXIL pipelines");
    return nullptr;
  }
  const auto kind = inspect_shader_container(code->shader);
  if (!kind && code->shader.empty()) {
    log_unsupported("DXIL pipelines");
    return nullptr;
  }
  if (!kind) {
    TAVIK_ERROR(kLogTarget, "compute pipeline `{}` refused: {}", name, kind.error());
    return nullptr;
  }
  if (*kind == ShaderCodeKind::Dxil) {
    log_unsupported("DXIL pipelines");
    return nullptr;
  }
  // The pipeline keeps its own reference to the signature.
  const ComPtr<ID3D12RootSignature> root_signature = create_root_signature(device, false);
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = root_signature.get();
  desc.CS = {code->shader.data(), code->shader.size()};
  ComPtr<ID3D12PipelineState> state;
  check(device->CreateComputePipelineState(&desc, IID_ID3D12PipelineState, state.put()),
        "Compute pipeline creation: {}");
  set_native_name(state.get(), name);
  return std::shared_ptr<Pipeline>(new Pipeline(std::move(state), std::string(name)));
}

std::string Pipeline::debug_text() const {
  return fmt::format("Pipeline {{ pipeline: Compute {{ pipeline_state: ComputePipelineState }}, name: {:?} }}", name_);
}

const api::WorkGraphData& Pipeline::work_graph_data() const {
  tavik_panic(fmt::format("Pipeline contents mismatch, expected work graph pipeline, got Compute (`{}`)", name_));
}

}  // namespace tavik_render_backend_dx12
