// Loading the cache's MLP from an ONNX file: the model must take the
// concatenated input (the encoded position and the auxiliary inputs, E + A
// channels) and give the MLP's output width. A model sized for the encoded
// position alone would read past its input rows, so it is refused like a
// missing file, and the operator keeps its MLP. Models are made by Debian's
// python3-onnx.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "nrc_recording.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace tavik_nrc {
namespace {

using NrcOnnxTest = testing::NrcRecordingTest;

TEST_F(NrcOnnxTest, AnImportedModelMustTakeTheConcatenatedInputAndGiveTheMlpsWidth) {
  const tavik_foundation::testing::TempDir folder("nrc-onnx");
  // The small network: E = 4 levels × 2 features, A = 16, 4 outputs.
  testing::write_model(folder / "concatenated.onnx", 8 + 16, 4);
  testing::write_model(folder / "position_only.onnx", 8, 4);
  testing::write_model(folder / "wide.onnx", 8 + 16, 8);
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string error;  // empty: loaded
  };
  const std::string shown = (folder / "").string();
  const Case cases[] = {
      {"E + A in, 4 out", folder / "concatenated", ""},
      {"another extension is replaced", folder / "concatenated.bin", ""},
      {"sized for E alone", folder / "position_only.onnx",
       "position_only.onnx: node gemm0 (linear): linear: the input must have 8 features, found Shape { n: 1, h: 1, "
       "w: 64, c: 24"},
      {"too many outputs", folder / "wide.onnx", "wide.onnx: the model must give 4 output channels, got 8"},
      {"no file", folder / "absent", "cannot open " + shown + "absent.onnx: No such file or directory"},
  };
  for (const Case& c : cases) {
    NrcOperator op = small_operator();
    const tavik_nn::GraphOperator* before = op.mlp.get();
    const auto loaded = op.load_onnx(c.path, graph);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error();
      EXPECT_NE(op.mlp.get(), before) << c.name;
      EXPECT_EQ(op.mlp->nodes.size(), 3u) << c.name;
      EXPECT_EQ(op.mlp->trainable_parameters().size(), 3u) << c.name << ": w1, b1, w2";
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.name;
      EXPECT_NE(loaded.error().find(c.error), std::string::npos) << c.name << ": " << loaded.error();
      EXPECT_EQ(op.mlp.get(), before) << c.name << ": a refused model changes nothing";
    }
  }
}

// What lies at the model's name may be no file at all: a FIFO would hold the
// caller (the render thread, from the editor) until someone wrote to it, and
// /dev/zero would never end.
TEST_F(NrcOnnxTest, AModelNameThatIsNotARegularFileIsRefusedWithoutWaiting) {
  const tavik_foundation::testing::TempDir folder("nrc-onnx-types");
  ASSERT_EQ(::mkfifo((folder / "fifo.onnx").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "folder.onnx");
  std::filesystem::create_symlink("/dev/zero", folder / "zero.onnx");
  for (const char* name : {"fifo", "folder", "zero"}) {
    SCOPED_TRACE(name);
    NrcOperator op = small_operator();
    const tavik_nn::GraphOperator* before = op.mlp.get();
    auto loading = std::async(std::launch::async, [&] { return op.load_onnx(folder / name, graph); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Lets the blocked open go on, so the test ends with its failure.
      const int writer = ::open((folder / "fifo.onnx").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the load waited on " << name;
    }
    const auto loaded = loading.get();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), (folder / name).string() + ".onnx: not a model file of at most 67108864 bytes");
    EXPECT_EQ(op.mlp.get(), before);
  }
}

}  // namespace
}  // namespace tavik_nrc
