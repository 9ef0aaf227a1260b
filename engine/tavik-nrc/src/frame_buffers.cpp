/*
 * Turns a create info and a frame mode into the constants and the nine GPU storage buffers that a
 * frame's passes share. frame_constants settles the counts first, and create_frame_buffers derives
 * its buffer sizes from those same counts, so the numbers handed to a shader agree with the memory
 * it indexes. The half that a mode leaves out keeps the defaults of NrcConstants.
 */
#include "tavik_nrc/frame_buffers.hpp"

#include <string>

namespace tavik_nrc {

namespace api = tavik_render_backend_api;

NrcConstants frame_constants(const NrcCreateInfo& info, NrcFrameMode mode) {
  NrcConstants constants;
  if (mode != NrcFrameMode::TrainingOnly) {
    constants.inference_width = info.inference_resolution.width;
    constants.inference_height = info.inference_resolution.height;
    // Without deferred mode the spp of the info is ignored: deferred off with spp 4 still gives 1.
    constants.spp = info.inference_mode.deferred ? info.inference_mode.spp : 1u;
    constants.inference_vertex_count = static_cast<std::uint32_t>(info.inference_vertex_capacity());
  }
  if (mode != NrcFrameMode::InferenceOnly) {
    constants.training_width = info.training_resolution.width;
    constants.training_height = info.training_resolution.height;
    constants.training_vertex_count = static_cast<std::uint32_t>(info.training_vertex_capacity());
    constants.num_training_paths = static_cast<std::uint32_t>(info.training_paths());
    constants.max_training_bounces = info.max_training_bounces;
  }
  return constants;
}

NrcBindings create_frame_buffers(tavik_render_graph::RenderGraph& graph, const NrcCreateInfo& info, NrcFrameMode mode,
                                 std::string_view label) {
  const NrcConstants c = frame_constants(info, mode);
  const std::string prefix = "NRC(" + std::string(label) + ")";
  const api::BufferCreateDesc desc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};
  const auto buffer = [&](std::string_view role, std::uint64_t size) {
    return graph.create_buffer(prefix + std::string(role), size, desc);
  };
  const std::uint64_t inference = c.inference_vertex_count;
  const std::uint64_t training = c.training_vertex_count;
  const std::uint64_t paths = c.num_training_paths;
  // The order is a contract, because the cache picks buffers by position: 4 is the training
  // counter, 7 and 8 are the terminating vertices and their infos. Moving an entry here means
  // changing those indices too. The three counters take 4 bytes whatever the mode.
  return {.constants = c,
          .buffers = {buffer(" vertices for inference", inference * kVertexRecordSize),
                      buffer(" inference vertex counter", 4), buffer(" inference vertex IDs", inference * 4),
                      buffer(" Training Vertices", training * kVertexRecordSize), buffer(" Training Vertex Counter", 4),
                      buffer(" Training Vertex Infos", training * kVertexInfoRecordSize),
                      buffer(" Terminating Vertex Counter", 4),
                      buffer(" Terminating Training Vertices", paths * kVertexRecordSize),
                      buffer(" Terminating Training Vertices Infos", paths * kTerminatingInfoRecordSize)}};
}

}  // namespace tavik_nrc
