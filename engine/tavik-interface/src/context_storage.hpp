#pragma once
// Per-ImGui-context state of this library (texture registry, pending paint
// callbacks), made on first use and dropped when ImGui shuts the context down.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <mutex>
#include <unordered_map>

namespace tavik_interface::detail {

template <typename State>
class ContextStorage {
 public:
  // Runs `fn` on the context's state under the storage's lock.
  template <typename Fn>
  decltype(auto) with(ImGuiContext& context, Fn&& fn) {
    std::scoped_lock lock(mutex_);
    auto [it, inserted] = states_.try_emplace(&context);
    if (inserted) hook(context);
    return std::invoke(std::forward<Fn>(fn), it->second);
  }

  // With `reset_each_frame` the state also starts over when a frame begins.
  explicit ContextStorage(bool reset_each_frame = false) : reset_on_new_frame_(reset_each_frame) {}

 private:
  void hook(ImGuiContext& context) {
    ImGuiContextHook shutdown;
    shutdown.Type = ImGuiContextHookType_Shutdown;
    shutdown.Callback = [](ImGuiContext* ctx, ImGuiContextHook* self) {
      auto* storage = static_cast<ContextStorage*>(self->UserData);
      std::scoped_lock lock(storage->mutex_);
      storage->states_.erase(ctx);
    };
    shutdown.UserData = this;
    ImGui::AddContextHook(&context, &shutdown);
    if (!reset_on_new_frame_) return;
    ImGuiContextHook new_frame;
    new_frame.Type = ImGuiContextHookType_NewFramePre;
    new_frame.Callback = [](ImGuiContext* ctx, ImGuiContextHook* self) {
      auto* storage = static_cast<ContextStorage*>(self->UserData);
      std::scoped_lock lock(storage->mutex_);
      if (auto it = storage->states_.find(ctx); it != storage->states_.end()) it->second = State{};
    };
    new_frame.UserData = this;
    ImGui::AddContextHook(&context, &new_frame);
  }

  std::mutex mutex_;
  std::unordered_map<ImGuiContext*, State> states_;
  const bool reset_on_new_frame_;
};

}  // namespace tavik_interface::detail
