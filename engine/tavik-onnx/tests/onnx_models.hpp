/*
 * Builds small ONNX models for tests by running an embedded Python script in a child process and
 * reading what it prints. The case name given to make_model reaches the script as an argument and
 * picks one branch, which sets up the nodes, initializers, inputs and outputs. A single write at
 * the end of the script sends the length, the model and any extra data together, and make_model
 * takes that stream apart into a MadeModel. The two sides share this layout, so a change to the
 * final write needs a matching change in make_model. The random generator has a fixed seed, so the
 * drawn weights and inputs repeat between runs.
 */
#pragma once
// Model files for the importer's tests, made by Debian's python3-onnx
// (onnx.helper, checked by onnx.checker where the model uses only standard
// operators), with numpy reference outputs where a test runs the model.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"

namespace tavik_onnx::testing {

// Writes to stdout: the model's byte count (4 bytes, little-endian), the
// model, then for "gemm_relu_gemm" the float32 inputs and reference outputs.
inline constexpr const char* kMakeModels = R"PY(
import sys
import numpy as np
import onnx
from onnx import helper, TensorProto

case = sys.argv[1]
rng = np.random.default_rng(5)
extra = b""

def half(name, array):
    array = np.asarray(array, dtype=np.float16)
    return helper.make_tensor(name, TensorProto.FLOAT16, array.shape, array.tobytes(), raw=True)

def single(name, array):
    array = np.asarray(array, dtype=np.float32)
    return helper.make_tensor(name, TensorProto.FLOAT, array.shape, array.tobytes(), raw=True)

def int64s(name, values):
    array = np.asarray(values, dtype=np.int64)
    return helper.make_tensor(name, TensorProto.INT64, array.shape, array.tobytes(), raw=True)

def info(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT16, shape)

def model(nodes, inits, inputs, outputs, check=True):
    graph = helper.make_graph(nodes, "g", inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    if check:
        onnx.checker.check_model(m)
    return m.SerializeToString()

def gemm(name, x, w, b, y):
    return helper.make_node("Gemm", [x, w] + ([b] if b else []), [y], name=name, transB=1)

if case == "gemm_relu_gemm":
    w1 = rng.uniform(-0.5, 0.5, (64, 32)).astype(np.float16)
    b1 = rng.uniform(-0.5, 0.5, (64,)).astype(np.float16)
    w2 = rng.uniform(-0.5, 0.5, (16, 64)).astype(np.float16)
    nodes = [gemm("gemm0", "x", "w1", "b1", "gemm0_output"),
             helper.make_node("Relu", ["gemm0_output"], ["relu_output"], name="relu"),
             gemm("gemm1", "relu_output", "w2", None, "y")]
    data = model(nodes, [half("w1", w1), half("b1", b1), half("w2", w2)], [info("x", [300, 32])], [info("y", [300, 16])])
    x = rng.uniform(-1, 1, (300, 32)).astype(np.float16)
    hidden = np.maximum(x.astype(np.float32) @ w1.astype(np.float32).T + b1.astype(np.float32), 0)
    y = hidden.astype(np.float16).astype(np.float32) @ w2.astype(np.float32).T
    extra = x.astype(np.float32).tobytes() + y.astype(np.float32).tobytes()
elif case == "initializers":
    # A Gemm whose weight is FLOAT: its parameter must hold the values as halves.
    w = np.array([[0.5, -1.25, 3.0, 65504.0], [1e-3, 2.0, -0.75, 0.1]], dtype=np.float32)
    nodes = [gemm("gemm", "x", "w", None, "y")]
    inits = [single("w", w), single("plain", np.ones((3, 5))), half("halves", np.ones((3, 5))),
             half("xyz_expected_loss", [1.0]), half("empty", np.zeros((0, 4)))]
    data = model(nodes, inits, [info("x", [1, 4])], [info("y", [1, 2])])
elif case == "conv":
    w = np.arange(8 * 4 * 9, dtype=np.float32).reshape(8, 4, 3, 3).astype(np.float16)
    nodes = [helper.make_node("Conv", ["x", "w", "b"], ["y"], name="conv", pads=[1, 1, 1, 1])]
    data = model(nodes, [half("w", w), half("b", np.zeros(8))], [info("x", [1, 4, 8, 8])], [info("y", [1, 8, 8, 8])])
elif case == "conv_odd":
    nodes = [helper.make_node("Conv", ["x", "w", "b"], ["y"], name="conv", pads=[1, 1, 1, 1])]
    data = model(nodes, [half("w", np.zeros((8, 3, 3, 3))), half("b", np.zeros(8))], [info("x", [1, 3, 8, 8])],
                 [info("y", [1, 8, 8, 8])])
elif case == "depth_to_space_defaults":
    nodes = [helper.make_node("DepthToSpace", ["x"], ["y"], name="d2s")]
    data = model(nodes, [], [info("x", [1, 8, 2, 2])], [info("y", [1, 2, 4, 4])], check=False)
elif case in ("resize", "resize_cubic"):
    mode = "nearest" if case == "resize" else "cubic"
    nodes = [helper.make_node("Constant", [], ["scales_output"], name="scales", value=single("s", [1, 1, 2, 2])),
             helper.make_node("Resize", ["x", "", "scales_output"], ["y"], name="resize", mode=mode)]
    data = model(nodes, [], [info("x", [1, 2, 3, 3])], [info("y", [1, 2, 6, 6])], check=False)
elif case == "resize_without_constant":
    nodes = [helper.make_node("Relu", ["x"], ["relu_output"], name="relu"),
             helper.make_node("Resize", ["relu_output", "", "s"], ["y"], name="resize", mode="nearest")]
    data = model(nodes, [single("s", [1, 1, 2, 2])], [info("x", [1, 2, 3, 3])], [info("y", [1, 2, 6, 6])])
elif case == "sigmoid_between":
    nodes = [gemm("gemm0", "x", "w1", None, "gemm0_output"),
             helper.make_node("Sigmoid", ["gemm0_output"], ["sigmoid_output"], name="squash"),
             gemm("gemm1", "sigmoid_output", "w2", None, "y")]
    data = model(nodes, [half("w1", np.ones((8, 4))), half("w2", np.ones((2, 8)))], [info("x", [1, 4])],
                 [info("y", [1, 2])])
elif case == "cycle":
    nodes = [helper.make_node("Relu", ["b_output"], ["a_output"], name="a"),
             helper.make_node("Relu", ["a_output"], ["b_output"], name="b")]
    data = model(nodes, [], [info("x", [1, 4])], [info("a_output", [1, 4])], check=False)
elif case == "slice_between":
    # Four Constants feed the Slice; the links from them are skipped and the Relu after it still links.
    consts = [helper.make_node("Constant", [], [n + "_output"], name=n, value=int64s(n, [v]))
              for n, v in (("starts", 2), ("ends", 6), ("axes", 1), ("steps", 1))]
    nodes = [gemm("gemm", "x", "w", None, "gemm_output")] + consts + [
        helper.make_node("Slice", ["gemm_output", "starts_output", "ends_output", "axes_output", "steps_output"],
                         ["slice_output"], name="slice"),
        helper.make_node("Relu", ["slice_output"], ["y"], name="relu")]
    data = model(nodes, [half("w", np.ones((8, 4)))], [info("x", [1, 4])], [info("y", [1, 4])])
elif case in ("slice_empty", "slice_stepped"):
    values = (("starts", 4), ("ends", 4), ("axes", 1), ("steps", 1)) if case == "slice_empty" else \
        (("starts", 0), ("ends", 4), ("axes", 1), ("steps", 2))
    consts = [helper.make_node("Constant", [], [n + "_output"], name=n, value=int64s(n, [v])) for n, v in values]
    nodes = consts + [helper.make_node("Slice", ["x", "starts_output", "ends_output", "axes_output", "steps_output"],
                                       ["y"], name="slice")]
    data = model(nodes, [], [info("x", [1, 8])], [info("y", [1, 4])])
elif case == "pool_stride_zero":
    nodes = [helper.make_node("MaxPool", ["x"], ["y"], name="pool", kernel_shape=[2, 2], strides=[0, 0])]
    data = model(nodes, [], [info("x", [1, 2, 8, 8])], [info("y", [1, 2, 4, 4])], check=False)
elif case == "pool":
    nodes = [helper.make_node("AveragePool", ["x"], ["y"], name="pool", kernel_shape=[3, 3], strides=[2, 2],
                              pads=[1, 1, 1, 1])]
    data = model(nodes, [], [info("x", [1, 2, 8, 8])], [info("y", [1, 2, 4, 4])])
elif case == "latent_grid_levels":
    node = helper.make_node("LatentGrid", ["x", "grid"], ["y"], name="grid")
    for name, value in (("dims", 2), ("levels", 32), ("features", 2), ("base", 2)):
        node.attribute.append(helper.make_attribute(name, value))
    node.attribute.append(helper.make_attribute("scale", 1.0))
    node.attribute.append(helper.make_attribute("type", "Dense"))
    data = model([node], [half("grid", np.zeros((128, 2)))], [info("x", [1, 4])], [info("y", [1, 64])], check=False)
else:
    sys.exit("unknown case " + case)

sys.stdout.buffer.write(len(data).to_bytes(4, "little") + data + extra)
)PY";

// The split output of one script run. Both vectors stay empty when the output is too short to be
// split.
struct MadeModel {
  // The serialized model without its length prefix, exactly as many bytes as the prefix states.
  std::vector<std::byte> bytes;
  // Filled by "gemm_relu_gemm" alone. It holds 300 * 32 = 9600 inputs row by row, then 300 * 16 =
  // 4800 reference outputs, so the outputs start at index 9600. The reference rounds the hidden
  // layer to half precision before the second product but leaves the final sums in float32, so a
  // half-precision result need not match it bit for bit.
  std::vector<float> extra;
};

// Runs the script once per call and caches nothing, so a test that needs a model twice does better
// to keep the result. The name must match a case in the script: any other name makes it exit with
// a message on stderr before it writes to stdout, which gives a failed expectation and an empty
// MadeModel.
inline MadeModel make_model(const std::string& name) {
  // After "-c" and the script text, Python puts the next argument in sys.argv[1], where the script
  // looks for the case, so the name has to follow kMakeModels directly.
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kMakeModels, name});
  // A fatal ASSERT cannot be used in a function that returns a value. This expectation records the
  // failure and carries on, so the size checks below must cope with missing output, and the
  // calling test goes on with whatever is returned.
  EXPECT_TRUE(result.succeeded()) << "python3-onnx must make " << name << ": " << result.start_error
                                  << result.standard_error;
  MadeModel made;
  const std::string& out = result.standard_output;
  // A script that fails before its final write leaves nothing here, and reading the prefix would
  // run past the end.
  if (out.size() < 4) return made;
  // Four bytes wide to match to_bytes(4, "little") in the script. The bytes are copied unchanged,
  // which gives the right count on a little-endian host.
  std::uint32_t size = 0;
  std::memcpy(&size, out.data(), 4);
  // Widened before the addition: in 32 bits, a prefix of 0xFFFFFFFF plus 4 would wrap to 3 and
  // pass the check.
  if (out.size() < 4 + std::size_t{size}) return made;
  // An empty vector's data() may be null, which memcpy must not be given even for no bytes.
  made.bytes.resize(size);
  if (size != 0) std::memcpy(made.bytes.data(), out.data() + 4, size);
  // Everything after the model counts as float32 values. For "gemm_relu_gemm" that is 57600 / 4 =
  // 14400 floats; for the other cases it is 0. The subtraction cannot wrap because of the check
  // above, and the division drops a tail shorter than one float.
  made.extra.resize((out.size() - 4 - size) / 4);
  // The same rule about null pointers applies here. The length comes from the vector rather than
  // from the output, so a dropped tail is not copied past the end of the vector.
  if (!made.extra.empty()) std::memcpy(made.extra.data(), out.data() + 4 + size, made.extra.size() * 4);
  return made;
}

}  // namespace tavik_onnx::testing
