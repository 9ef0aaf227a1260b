// The optimizers' settings panels.
#include <fmt/format.h>
#include <imgui.h>

#include "tavik_interface/extensions.hpp"
#include "tavik_nn/optimizer.hpp"

namespace tavik_nn {

namespace {

// Learning rates from 0.000001 to 1 span six decades; a linear slider would squeeze everything
// below 0.01 into about 1% of its width.
constexpr ImGuiSliderFlags kLogarithmic = ImGuiSliderFlags_Logarithmic;

bool learning_rate_slider(float& value) {
  return ImGui::SliderFloat("Learning rate", &value, 0.000001f, 1.0f, "%.6f", kLogarithmic);
}
// Eight decimals: the smallest positive step of a logarithmic slider from 0 is 1e-8.
bool weight_decay_slider(float& value) {
  return ImGui::SliderFloat("Weight decay", &value, 0.0f, 1.0f, "%.8f", kLogarithmic);
}
// The range matches the limits that AdamOptimizer's constructor applies to the same factor.
bool gradient_scaling_slider(float& value) {
  return ImGui::SliderFloat("Gradient scaling factor", &value, 1.0f, 32768.0f, "%.0f", kLogarithmic);
}

}  // namespace

bool AdamOptimizer::ui(std::string_view header) {
  // The formatted string gives ImGui the null-terminated label that a string_view does not
  // guarantee. ImGui also derives the header's ID from it, so two Adam panels in one window need
  // different headers. A collapsed panel reports no change.
  if (!ImGui::CollapsingHeader(fmt::format("{} (Adam)", header).c_str())) return false;
  bool changed = false;
  ImGui::Text("Step %u", step_);
  // Using |= runs each widget call regardless of earlier results; a short-circuiting || would drop
  // the remaining widgets from the frame in which one changes.
  changed |= learning_rate_slider(config_.learning_rate);
  // Both limits stay below 1: at exactly 1, a moving average would ignore new gradients.
  changed |= tavik_interface::inverse_log_slider(config_.beta1, 0.9999f, "Beta 1");
  changed |= tavik_interface::inverse_log_slider(config_.beta2, 0.999999f, "Beta 2");
  changed |= ImGui::SliderFloat("Epsilon", &config_.epsilon, 1e-16f, 0.01f, "%.3e", kLogarithmic);
  changed |= weight_decay_slider(config_.weight_decay);
  changed |= ImGui::Checkbox("Decoupled weight decay (AdamW)", &config_.decoupled_weight_decay);
  changed |= gradient_scaling_slider(config_.gradient_scaling_factor);
  // Two decimals: the smallest positive magnitude is 0.01.
  changed |= ImGui::SliderFloat("Gradient clipping magnitude (0 = off)", &config_.gradient_clipping_magnitude, 0.0f,
                                1000.0f, "%.2f", kLogarithmic);
  return changed;
}

// Edits go straight into config_, and the next step copies them into its constants. The result
// tells the caller whether a setting changed in this frame.
bool SgdOptimizer::ui(std::string_view header) {
  if (!ImGui::CollapsingHeader(fmt::format("{} (SGD)", header).c_str())) return false;
  bool changed = false;
  ImGui::Text("Step %u", step_);
  changed |= learning_rate_slider(config_.learning_rate);
  changed |= ImGui::SliderFloat("Momentum", &config_.momentum, 0.0f, 1.0f);
  changed |= ImGui::SliderFloat("Dampening", &config_.dampening, 0.0f, 1.0f);
  changed |= weight_decay_slider(config_.weight_decay);
  changed |= gradient_scaling_slider(config_.gradient_scaling_factor);
  return changed;
}

}  // namespace tavik_nn
