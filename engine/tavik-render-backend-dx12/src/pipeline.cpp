/*
 * Translates the back end's pipeline descriptions into Direct3D 12 ones and wraps the resulting
 * state objects. Both creation functions first pass their shaders through one container check,
 * which answers nothing for code that cannot be used; creation then returns null before any native
 * call is made. The enum helpers rely on the order of the back-end enumerators. The constructor's
 * topology argument decides for good whether a pipeline counts as graphics or compute.
 */
#include "pipeline.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include "buffer.hpp"
#include "descriptor_pool.hpp"
#include "dxbc.hpp"
#include "texture.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace tavik_render_backend_dx12 {

namespace {

// The DXBC bytes of a shader this device can compile; empty (after the log)
// otherwise.
std::optional<D3D12_SHADER_BYTECODE> dxbc_code(const api::CompiledShaderAsset& shader, std::string_view kind_name,
                                               std::string_view name) {
  // Any alternative of the container variant other than `DxilCode` ends here, before its bytes are
  // looked at.
  const auto* code = std::get_if<api::DxilCode>(&shader.container);
  if (code == nullptr) {
    log_unsupported("DXIL pipelines");
    return std::nullopt;
  }
  const auto kind = inspect_shader_container(code->shader);
  // Empty code also fails inspection, but it is reported as a missing feature and not as a
  // malformed container, so it must be tested before the error branch below.
  if ((!kind && code->shader.empty()) || (kind && *kind == ShaderCodeKind::Dxil)) {
    log_unsupported("DXIL pipelines");
    return std::nullopt;
  }
  if (!kind) {
    TAVIK_ERROR(kLogTarget, "{} pipeline `{}` refused: {}", kind_name, name, kind.error());
    return std::nullopt;
  }
  // The result points into the asset's own bytes and copies nothing, so the asset must outlive the
  // native creation call that reads it.
  return D3D12_SHADER_BYTECODE{code->shader.data(), code->shader.size()};
}

// Direct3D numbers its comparison functions from 1 (NEVER), so an underlying value of 0 becomes 1.
// This holds only while the back-end enum starts at zero and keeps Direct3D's order; inserting an
// enumerator in the middle would silently shift the later ones.
D3D12_COMPARISON_FUNC comparison(api::CompareFunc func) {
  return static_cast<D3D12_COMPARISON_FUNC>(std::to_underlying(func) + 1);
}
// Both casts depend on matching enumerator order in the same way as `comparison`: Direct3D's first
// stencil operation (KEEP) and first blend operation (ADD) are 1, not 0.
D3D12_STENCIL_OP stencil_op(api::StencilOp op) { return static_cast<D3D12_STENCIL_OP>(std::to_underlying(op) + 1); }
D3D12_BLEND_OP blend_op(api::BlendOp op) { return static_cast<D3D12_BLEND_OP>(std::to_underlying(op) + 1); }

// Spelled out case by case, because the factors need individual treatment: the constant colour
// pair ends the program, and the constant alpha pair maps to source alpha.
D3D12_BLEND blend(api::BlendMode mode) {
  using M = api::BlendMode;
  switch (mode) {
    case M::Zero: return D3D12_BLEND_ZERO;
    case M::One: return D3D12_BLEND_ONE;
    case M::SrcColor: return D3D12_BLEND_SRC_COLOR;
    case M::OneMinusSrcColor: return D3D12_BLEND_INV_SRC_COLOR;
    case M::SrcAlpha: return D3D12_BLEND_SRC_ALPHA;
    case M::OneMinusSrcAlpha: return D3D12_BLEND_INV_SRC_ALPHA;
    case M::DstColor: return D3D12_BLEND_DEST_COLOR;
    case M::OneMinusDstColor: return D3D12_BLEND_INV_DEST_COLOR;
    case M::DstAlpha: return D3D12_BLEND_DEST_ALPHA;
    case M::OneMinusDstAlpha: return D3D12_BLEND_INV_DEST_ALPHA;
    case M::SrcAlphaSaturate: return D3D12_BLEND_SRC_ALPHA_SAT;
    case M::ConstantColor:
    case M::OneMinusConstantColor: tavik_panic("(Inverse) constant color blend mode not supported on DX12");
    // Constant alpha reads the source alpha, not the blend factor.
    case M::ConstantAlpha: return D3D12_BLEND_SRC_ALPHA;
    case M::OneMinusConstantAlpha: return D3D12_BLEND_INV_SRC_ALPHA;
    case M::Src1Color: return D3D12_BLEND_SRC1_COLOR;
    case M::OneMinusSrc1Color: return D3D12_BLEND_INV_SRC1_COLOR;
    case M::Src1Alpha: return D3D12_BLEND_SRC1_ALPHA;
    case M::OneMinusSrc1Alpha: return D3D12_BLEND_INV_SRC1_ALPHA;
  }
  // Reached only by a value that is none of the enumerators above.
  return D3D12_BLEND_ZERO;
}

// The enum's underlying value is the base-two logarithm of the sample count: 0 gives 1 sample, 2
// gives 4.
UINT sample_count(api::Msaa msaa) { return 1u << std::to_underlying(msaa); }

// The topology type of the pipeline and the topology its draws set.
std::pair<D3D12_PRIMITIVE_TOPOLOGY_TYPE, D3D_PRIMITIVE_TOPOLOGY> topologies(api::PrimitiveType type) {
  using T = api::PrimitiveType;
  switch (type) {
    case T::PointList: return {D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT, D3D_PRIMITIVE_TOPOLOGY_POINTLIST};
    case T::LineList: return {D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, D3D_PRIMITIVE_TOPOLOGY_LINELIST};
    case T::LineStrip: return {D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, D3D_PRIMITIVE_TOPOLOGY_LINESTRIP};
    case T::TriangleList: return {D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST};
    case T::TriangleStrip: return {D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP};
    // Patch lists are fixed at three control points per patch; the description's primitive type
    // carries no other count.
    case T::PatchList: return {D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH, D3D_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST};
  }
  return {D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST};
}

// The depth-bias constant as the integer bias: truncated, saturated, NaN as 0.
INT depth_bias(float constant) {
  // NaN must be handled first: it fails both range comparisons below and would reach the cast,
  // whose result is undefined for it.
  if (std::isnan(constant)) return 0;
  // As a float this literal rounds up to 2147483648, the first value an INT cannot hold. The next
  // smaller float, 2147483520, still fits, so everything that passes both tests converts without
  // overflow; 2.9 becomes 2 and -2.9 becomes -2.
  if (constant >= 2147483647.0F) return std::numeric_limits<INT>::max();
  if (constant <= -2147483648.0F) return std::numeric_limits<INT>::min();
  return static_cast<INT>(constant);
}

}  // namespace

// Checks the description first, then the shaders, then fills the native description from top to
// bottom. A contract violation ends the program, while an unusable shader only returns null, so
// callers must handle a null pipeline.
std::shared_ptr<Pipeline> Pipeline::create_graphics(
    ID3D12Device* device, const ComPtr<ID3D12RootSignature>& root_signature, std::string_view name,
    const api::CompiledShaderAsset& vertex_shader, const api::CompiledShaderAsset* geometry_shader,
    const api::CompiledShaderAsset* pixel_shader, const api::GraphicsPipelineCreateDesc& desc) {
  const api::RenderState& state = desc.render_state;
  const auto& targets = desc.render_pass_desc.render_targets;
  TAVIK_ASSERT(state.blend_states.size() == targets.size(),
               "Number of blend states for pipeline {} must match the number of rendertargets", name);
  // Eight is the length of the native `RenderTarget` and `RTVFormats` arrays. Together with the
  // equal-count assertion above, this keeps both index loops below inside their arrays.
  if (state.blend_states.size() > 8) tavik_panic("Only 8 blend attachments can be used per blend description");
  if (state.conservative_raster == api::ConservativeRasterMode::Underestimate) {
    tavik_panic("DX12 does not support under-conservative rasterization");
  }
  // Zero initialisation matters: a stage that is not supplied keeps a null bytecode pointer and
  // zero length, which Direct3D reads as an absent stage.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC native{};
  const auto vs = dxbc_code(vertex_shader, "graphics", name);
  if (!vs) return nullptr;
  native.VS = *vs;
  if (geometry_shader != nullptr) {
    const auto gs = dxbc_code(*geometry_shader, "graphics", name);
    if (!gs) return nullptr;
    native.GS = *gs;
  }
  if (pixel_shader != nullptr) {
    const auto ps = dxbc_code(*pixel_shader, "graphics", name);
    if (!ps) return nullptr;
    native.PS = *ps;
  }
  // Without this flag Direct3D would apply the blend settings of target 0 to every target and
  // ignore the others.
  native.BlendState.IndependentBlendEnable = TRUE;
  for (std::size_t i = 0; i < state.blend_states.size(); ++i) {
    const api::BlendState& blend_state = state.blend_states[i];
    D3D12_RENDER_TARGET_BLEND_DESC& target = native.BlendState.RenderTarget[i];
    target.BlendEnable = blend_state.enable;
    // The factors are translated whether or not blending is enabled for the target, so an
    // unsupported constant colour factor ends the program even on a target that does not blend.
    target.SrcBlend = blend(blend_state.src_color);
    target.DestBlend = blend(blend_state.dst_color);
    target.BlendOp = blend_op(blend_state.op_color);
    target.SrcBlendAlpha = blend(blend_state.src_alpha);
    target.DestBlendAlpha = blend(blend_state.dst_alpha);
    target.BlendOpAlpha = blend_op(blend_state.op_alpha);
    target.LogicOp = D3D12_LOGIC_OP_NOOP;
    target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  }
  native.SampleMask = 0xFFFFFFFF;
  native.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // Direct3D's cull modes start at 1 (NONE), so this cast has the same dependence on enumerator
  // order as the helpers above.
  native.RasterizerState.CullMode = static_cast<D3D12_CULL_MODE>(std::to_underlying(state.cull_mode) + 1);
  native.RasterizerState.FrontCounterClockwise = TRUE;
  native.RasterizerState.DepthBias = depth_bias(state.depth.depth_bias_constant);
  native.RasterizerState.DepthBiasClamp = state.depth.depth_bias_constant;
  native.RasterizerState.SlopeScaledDepthBias = state.depth.depth_bias_slope_scaled;
  native.RasterizerState.DepthClipEnable = state.depth.depth_clip;
  native.RasterizerState.MultisampleEnable = desc.render_pass_desc.msaa != api::Msaa::None;
  native.RasterizerState.ConservativeRaster = state.conservative_raster == api::ConservativeRasterMode::Overestimate
                                                  ? D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON
                                                  : D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
  native.DepthStencilState.DepthEnable = state.depth.depth_test_enable;
  native.DepthStencilState.DepthWriteMask =
      state.depth.depth_write_enable ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
  native.DepthStencilState.DepthFunc = comparison(state.depth.depth_func);
  native.DepthStencilState.StencilEnable = state.stencil.enable;
  native.DepthStencilState.StencilReadMask = state.stencil.read_mask;
  native.DepthStencilState.StencilWriteMask = state.stencil.write_mask;
  // The pairs hold pointers, so the loop writes straight into the two native face descriptions
  // although the pairs themselves are temporary.
  for (const auto& [side, native_side] : {std::pair{&state.stencil.front, &native.DepthStencilState.FrontFace},
                                          std::pair{&state.stencil.back, &native.DepthStencilState.BackFace}}) {
    native_side->StencilFailOp = stencil_op(side->fail_op);
    native_side->StencilDepthFailOp = stencil_op(side->depth_fail_op);
    native_side->StencilPassOp = stencil_op(side->pass_op);
    native_side->StencilFunc = comparison(side->func);
  }
  // No index value restarts a strip: 0xFFFF in a 16-bit index buffer is an ordinary vertex index.
  native.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  const auto [topology_type, draw_topology] = topologies(desc.primitive_type);
  native.PrimitiveTopologyType = topology_type;
  native.NumRenderTargets = static_cast<UINT>(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) native.RTVFormats[i] = to_dxgi_format(targets[i].format);
  // Without a depth-stencil target the format stays zero, which is DXGI_FORMAT_UNKNOWN, the value
  // Direct3D expects when none is bound.
  if (desc.render_pass_desc.depth_stencil_target) {
    native.DSVFormat = to_dxgi_format(desc.render_pass_desc.depth_stencil_target->format);
  }
  native.SampleDesc.Count = sample_count(desc.render_pass_desc.msaa);
  // The description borrows the root signature without adding a reference; the `Pipeline` built
  // below takes its own.
  native.pRootSignature = root_signature.get();
  ComPtr<ID3D12PipelineState> pipeline_state;
  // No removal handler is passed here, so a removed device ends the program without the handler
  // being told.
  check(device->CreateGraphicsPipelineState(&native, IID_ID3D12PipelineState, pipeline_state.put()),
        "Graphics pipeline creation: {}");
  set_native_name(pipeline_state.get(), name);
  // The constructor is private, which rules out `std::make_shared`. Passing a topology is what
  // makes `is_graphics` true.
  return std::shared_ptr<Pipeline>(
      new Pipeline(root_signature, std::move(pipeline_state), std::string(name), draw_topology));
}

// Follows the graphics path with a single stage: unusable code returns null, and a failed native
// call ends the program.
std::shared_ptr<Pipeline> Pipeline::create_compute(ID3D12Device* device,
                                                   const ComPtr<ID3D12RootSignature>& root_signature,
                                                   std::string_view name, const api::CompiledShaderAsset& shader) {
  const auto code = dxbc_code(shader, "compute", name);
  if (!code) return nullptr;
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = root_signature.get();
  desc.CS = *code;
  ComPtr<ID3D12PipelineState> state;
  check(device->CreateComputePipelineState(&desc, IID_ID3D12PipelineState, state.put()),
        "Compute pipeline creation: {}");
  set_native_name(state.get(), name);
  // The empty topology marks the pipeline as compute for `is_graphics` and the debug texts.
  return std::shared_ptr<Pipeline>(new Pipeline(root_signature, std::move(state), std::string(name), std::nullopt));
}

std::string Pipeline::contents_debug_text() const {
  if (is_graphics()) {
    return fmt::format("Graphics {{ pipeline_state: GraphicsPipelineState {{ primitive_topology: {} }} }}",
                       static_cast<int>(*topology_));
  }
  return "Compute { pipeline_state: ComputePipelineState }";
}

// The `{:?}` format quotes and escapes the name, so unusual characters stay readable in a log
// line.
std::string Pipeline::debug_text() const {
  return fmt::format("Pipeline {{ pipeline: {}, name: {:?} }}", contents_debug_text(), name_);
}

// Ends the program on every call, because both creation functions make only graphics or compute
// pipelines; the message says which of the two was found.
const api::WorkGraphData& Pipeline::work_graph_data() const {
  tavik_panic(fmt::format("Pipeline contents mismatch, expected work graph pipeline, got {} (`{}`)",
                          is_graphics() ? "Graphics" : "Compute", name_));
}

}  // namespace tavik_render_backend_dx12
