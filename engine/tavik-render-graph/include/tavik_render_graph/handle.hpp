#pragma once
// Handles of render-graph resources: `RenderGraphHandle` names one version of
// one resource of a frame's graph; `MutRenderGraphHandle` is the cell held
// inside every resource value, whose version advances with every declared
// write. `DebugName` is the name every resource and pass carries, either a
// literal held by reference or an owned string. Used on the render thread only.

#include <fmt/core.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tavik_render_graph {

struct RenderGraphHandle {
  std::uint32_t index = 0;
  std::uint32_t version = 0;
  friend constexpr bool operator==(const RenderGraphHandle&, const RenderGraphHandle&) = default;
  friend constexpr auto operator<=>(const RenderGraphHandle&, const RenderGraphHandle&) = default;
};

// The version lives in a cell so that a write declared through a shared
// resource value advances it for every later reader of that value. The cell is
// not copyable: a copy would carry on with a stale version.
class MutRenderGraphHandle {
 public:
  explicit MutRenderGraphHandle(std::uint32_t index, std::uint32_t version = 0) : index_(index), version_(version) {}
  MutRenderGraphHandle(MutRenderGraphHandle&&) = default;
  MutRenderGraphHandle& operator=(MutRenderGraphHandle&&) = default;
  MutRenderGraphHandle(const MutRenderGraphHandle&) = delete;
  MutRenderGraphHandle& operator=(const MutRenderGraphHandle&) = delete;

  RenderGraphHandle current() const { return {index_, version_}; }
  std::uint32_t index() const { return index_; }
  void bump_version() const { ++version_; }

  // "MutRenderGraphHandle { index: 3, version: 1 }".
  std::string debug_text() const;

 private:
  std::uint32_t index_;
  mutable std::uint32_t version_;
};

// A name that is either a literal of program lifetime (copied by reference) or
// an owned string (copied by value).
class DebugName {
 public:
  DebugName() = default;
  // Only for literals and other texts that outlive the graph.
  DebugName(const char* literal) : text_(std::string_view(literal)) {}  // implicit on purpose
  DebugName(std::string owned) : text_(std::move(owned)) {}             // implicit on purpose
  static DebugName borrowed(std::string_view text_of_program_lifetime) {
    DebugName name;
    name.text_ = text_of_program_lifetime;
    return name;
  }

  std::string_view view() const {
    return std::visit([](const auto& text) { return std::string_view(text); }, text_);
  }
  bool is_owned() const { return std::holds_alternative<std::string>(text_); }

 private:
  std::variant<std::string_view, std::string> text_;
};

}  // namespace tavik_render_graph

template <>
struct fmt::formatter<tavik_render_graph::DebugName> : fmt::formatter<std::string_view> {
  auto format(const tavik_render_graph::DebugName& name, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(name.view(), ctx);
  }
};
