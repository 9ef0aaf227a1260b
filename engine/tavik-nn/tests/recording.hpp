#pragma once
// What the recording-graph tests of the network library share: a graph over
// the render graph's test device, a pipeline source that hands out fake
// pipelines named after the lookup (and remembers the feature sets asked for),
// and readers of the declared passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tavik_nn/pipeline_names.hpp"
#include "tavik_nn/tensor.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_nn::testing {

namespace rg = tavik_render_graph;
using Features = tavik_shader_database::ShaderFeatureFlags;

class NamedPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline(std::string_view name) const override {
    requested_names.emplace_back(name);
    return std::make_shared<rg::testing::TestPipeline>(std::string(name));
  }
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline_with_raster_permutation(
      std::string_view name, std::uint32_t) const override {
    return get_pipeline(name);
  }
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline_with_features(std::string_view name,
                                                                                 Features features) const override {
    requested_features.push_back(features);
    return get_pipeline(name);
  }
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline_with_raster_permutation_and_features(
      std::string_view name, Features features, std::uint32_t) const override {
    return get_pipeline_with_features(name, features);
  }
  Features available_features(std::string_view) const override { return Features::None; }
  // Every pipeline claims the cooperative-matrix flag, so a layer without a
  // configuration must clear it.
  Features base_features(std::string_view) const override { return Features::CooperativeMatrix; }

  mutable std::vector<Features> requested_features;
  mutable std::vector<std::string> requested_names;
};

class RecordingTest : public ::testing::Test {
 protected:
  // Every pipeline a test looked up is one the library exports by name (the
  // workload-bucket tables are checked against that list).
  void TearDown() override {
    for (const std::string& name : pipelines.requested_names) {
      if (std::find(caller_pipelines.begin(), caller_pipelines.end(), name) != caller_pipelines.end()) continue;
      EXPECT_NE(std::find(kPipelineNames.begin(), kPipelineNames.end(), name), kPipelineNames.end())
          << "\"" << name << "\" is dispatched but missing from kPipelineNames";
    }
  }

  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  NamedPipelines pipelines;
  // Pipelines the caller names (cooperative kernels, a test's own stand-ins), not the library.
  std::vector<std::string> caller_pipelines = {"binding"};

  const std::vector<rg::PassRecord>& passes() const { return graph.passes(); }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : passes()) names.emplace_back(pass.name.view());
    return names;
  }
  static std::string pipeline_of(const rg::PassRecord& pass) {
    const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind);
    if (dispatch == nullptr) return "(not a dispatch)";
    return std::string(dispatch->pipeline->name());
  }
  static std::array<std::uint32_t, 3> groups_of(const rg::PassRecord& pass) {
    const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind);
    if (dispatch == nullptr) return {};
    return {dispatch->x, dispatch->y, dispatch->z};
  }
  // The bytes of the "constants" buffer bound at `slot` (or of inline constants there).
  std::vector<std::byte> constants_at(const rg::PassRecord& pass, std::size_t slot) const {
    const rg::Binding& binding = pass.bindings.at(slot);
    if (const auto* inline_bytes = std::get_if<rg::binding::Constants>(&binding)) return inline_bytes->bytes;
    const auto* read = std::get_if<rg::binding::Read>(&binding);
    if (read == nullptr) return {};
    const auto& entry = graph.resources().at(read->handle.index);
    if (!entry) return {};
    const auto* data = std::get_if<rg::BufferWithData>(&*entry);
    if (data == nullptr || data->name.view() != "constants") return {};
    return *data->contents;
  }
  template <class Word = std::uint32_t>
  std::vector<Word> words_at(const rg::PassRecord& pass, std::size_t slot) const {
    const std::vector<std::byte> bytes = constants_at(pass, slot);
    std::vector<Word> words(bytes.size() / sizeof(Word));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(Word));
    return words;
  }
  // One letter per slot: r(ead), w(rite), c(onstants inline), e(mpty).
  static std::string slot_kinds(const rg::PassRecord& pass) {
    std::string kinds;
    for (const rg::Binding& binding : pass.bindings) {
      if (std::holds_alternative<rg::binding::Read>(binding))
        kinds += 'r';
      else if (std::holds_alternative<rg::binding::ReadWrite>(binding))
        kinds += 'w';
      else if (std::holds_alternative<rg::binding::Constants>(binding))
        kinds += 'c';
      else if (std::holds_alternative<rg::binding::Empty>(binding))
        kinds += 'e';
      else
        kinds += '?';
    }
    return kinds;
  }
  // The graph index a binding refers to.
  static std::uint32_t index_at(const rg::PassRecord& pass, std::size_t slot) {
    const rg::Binding& binding = pass.bindings.at(slot);
    if (const auto* read = std::get_if<rg::binding::Read>(&binding)) return read->handle.index;
    if (const auto* write = std::get_if<rg::binding::ReadWrite>(&binding)) return write->handle.index;
    return ~0u;
  }
};

}  // namespace tavik_nn::testing
