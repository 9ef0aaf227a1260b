#pragma once
// What the cache's recording-graph tests share: the network library's
// recording fixture, which also accepts the cache's published pipelines (any
// other lookup fails the test), and the small test network as an operator.

#include "../../tavik-nn/tests/recording.hpp"
#include "gpu/small_network.hpp"
#include "tavik_nrc/nrc_operator.hpp"
#include "tavik_nrc/pipeline_names.hpp"

namespace tavik_nrc::testing {

class NrcRecordingTest : public tavik_nn::testing::RecordingTest {
 protected:
  NrcRecordingTest() {
    caller_pipelines.insert(caller_pipelines.end(), kPipelineNames.begin(), kPipelineNames.end());
    caller_pipelines.insert(caller_pipelines.end(), kCooperativeMatrixPipelineNames.begin(),
                            kCooperativeMatrixPipelineNames.end());
  }

  // The small network with the cartesian auxiliary encoding: E = 8, A = 16,
  // 4 outputs; 64 inference rows and 256 training rows.
  NrcOperator small_operator() {
    tavik_nrc_config::NrcSettings settings = small_network_settings();
    settings.auxiliary_encoding = tavik_nrc_config::NrcAuxiliaryEncodingType::CartesianInput;
    return NrcOperator::create(
        {.radiance = settings.radiance,
         .shapes = tavik_nn::BothShapes{tavik_nn::feature_shape(64, 0), tavik_nn::feature_shape(256, 0)},
         .mlp = settings.mlp,
         .positional_encoding = settings.positional_encoding,
         .auxiliary_encoding = settings.auxiliary_encoding},
        graph, device);
  }
};

}  // namespace tavik_nrc::testing
