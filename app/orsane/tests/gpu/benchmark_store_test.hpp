#pragma once
// For the in-process GPU tests over the benchmark scene the build cooked into
// the program's store: the scene content streams from that store, nothing is
// cooked by the test, and a build that cooks the test scene there skips them.
#include <gtest/gtest.h>

#include <chrono>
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
  // Frames from here on at the program's fixed timing: 1/60 s a frame, whatever they take on lavapipe.
  void compose_at_fixed_timing() {
    composer_.reset();
    composer_.emplace(orsane_app::FrameComposerDesc{
        devices_->at(0), &shaders(), content_.get(),
        std::chrono::duration_cast<tavik_global_time::Duration>(std::chrono::duration<double>(1.0 / 60.0)),
        std::nullopt, true});
  }
};

}  // namespace orsane_program::testing
