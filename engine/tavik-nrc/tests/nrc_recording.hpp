#pragma once
// What the cache's recording-graph tests share: the network library's
// recording fixture, which also accepts the cache's published pipelines (any
// other lookup fails the test), the small test network as an operator, and
// ONNX model files of two linear layers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../tavik-nn/tests/recording.hpp"
#include "gpu/small_network.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_nrc/nrc_operator.hpp"
#include "tavik_nrc/pipeline_names.hpp"

namespace tavik_nrc::testing {

// A model file made by Debian's python3-onnx.
// Writes a Gemm (in → 32), Relu, Gemm (32 → out) model to argv[1].
inline constexpr const char* kWriteModel = R"PY(
import sys
import numpy as np
from onnx import helper, TensorProto
path, inputs, outputs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def half(name, shape):
    array = np.full(shape, 0.25, dtype=np.float16)
    return helper.make_tensor(name, TensorProto.FLOAT16, array.shape, array.tobytes(), raw=True)
nodes = [helper.make_node("Gemm", ["x", "w1", "b1"], ["gemm0_output"], name="gemm0", transB=1),
         helper.make_node("Relu", ["gemm0_output"], ["relu_output"], name="relu"),
         helper.make_node("Gemm", ["relu_output", "w2"], ["y"], name="gemm1", transB=1)]
info = lambda name, c: helper.make_tensor_value_info(name, TensorProto.FLOAT16, [1, c])
graph = helper.make_graph(nodes, "g", [info("x", inputs)], [info("y", outputs)],
                          [half("w1", (32, inputs)), half("b1", (32,)), half("w2", (outputs, 32))])
open(path, "wb").write(helper.make_model(graph).SerializeToString())
)PY";

inline void write_model(const std::filesystem::path& path, std::uint32_t inputs, std::uint32_t outputs) {
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kWriteModel, path.string(),
                                              std::to_string(inputs), std::to_string(outputs)});
  ASSERT_TRUE(result.succeeded()) << "python3-onnx must write the model: " << result.start_error
                                  << result.standard_error;
}

class NrcRecordingTest : public tavik_nn::testing::RecordingTest {
 protected:
  NrcRecordingTest() {
    caller_pipelines.insert(caller_pipelines.end(), kPipelineNames.begin(), kPipelineNames.end());
    caller_pipelines.insert(caller_pipelines.end(), kCooperativeMatrixPipelineNames.begin(),
                            kCooperativeMatrixPipelineNames.end());
    caller_pipelines.insert(caller_pipelines.end(), kStandalonePipelineNames.begin(), kStandalonePipelineNames.end());
    caller_pipelines.insert(caller_pipelines.end(), kDebugPipelineNames.begin(), kDebugPipelineNames.end());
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
