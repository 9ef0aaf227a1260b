#pragma once
// The fixture of the wavefront tracer's GPU tests: a path-tracing scene test
// with the tracer made over its store, skipped on a device without ray
// queries.
#include <gtest/gtest.h>

#include <optional>

#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer::testing {

class WavefrontTracerTest : public tavik_path_tracer::testing::PathTracingSceneTest {
 protected:
  void SetUp() override {
    PathTracingSceneTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device lacks ray queries";
    auto tracer = WavefrontPathTracer::create(device(), *store_);
    ASSERT_TRUE(tracer) << tracer.error();
    tracer_.emplace(*tracer);
  }

  std::optional<WavefrontPathTracer> tracer_;
};

}  // namespace tavik_wavefront_path_tracer::testing
