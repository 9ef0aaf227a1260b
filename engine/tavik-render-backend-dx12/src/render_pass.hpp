#pragma once
// `RenderPass`: the attachment formats and load and store operations a
// render-pass begin replays. This device has no native render passes: the
// command buffer binds the colour targets and the depth-stencil attachment,
// clears those whose load operation is `Clear` to their texture's clear value
// and ignores store operations.
// Immutable; shared between threads.

#include <tavik_render_backend_api/gpu_objects.hpp>

#include <string>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

class RenderPass final : public api::RenderPass {
 public:
  RenderPass(api::RenderPassCreateDesc desc, std::string name) : desc_(std::move(desc)), name_(std::move(name)) {}

  std::string debug_text() const override {
    return fmt::format("RenderPass `{}` {{ render_targets: {}, depth_stencil: {} }}", name_,
                       desc_.render_targets.size(), desc_.depth_stencil_target.has_value());
  }
  const api::RenderPassCreateDesc& desc() const { return desc_; }

 private:
  api::RenderPassCreateDesc desc_;
  std::string name_;
};

}  // namespace tavik_render_backend_dx12
