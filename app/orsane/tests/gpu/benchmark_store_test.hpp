#pragma once
// For the in-process GPU tests over the benchmark scene the build cooked into
// the program's store: the scene content streams from that store, nothing is
// cooked by the test, and a build that cooks the test scene there skips them.
#include <gtest/gtest.h>

#include <filesystem>

#include "orsane_app/testing/composer_gpu_test.hpp"

namespace orsane_program::testing {

class BenchmarkStoreGpuTest : public orsane_app::testing::ComposerGpuTest {
 public:
  // The build's store holds the scene already: nothing is cooked here.
  static void SetUpTestSuite() { GpuFrameTest::SetUpTestSuite(); }

 protected:
  void SetUp() override {
    if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
    ComposerGpuTest::SetUp();
  }
  std::filesystem::path content_root() const override { return TAVIK_BUILD_BENCHMARK_STORE; }
};

}  // namespace orsane_program::testing
