#pragma once
// Skeletons for tests of the BLAS composer's refits: each animated instance
// given one has a skeleton whose last pose-update frame the test sets; every
// other instance has none. Render thread only, like the animation composer it
// stands in for.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "tavik_scene_runtime/blas_composer.hpp"

namespace tavik_scene_runtime::testing {

class PosedSkeleton final : public hierarchy::SkeletonState {
 public:
  std::optional<std::uint64_t> last_pose_update_frame() const override { return pose_frame; }
  std::optional<std::uint64_t> pose_frame;
};

class PosedSkeletons final : public blas_composer::SkeletonStates {
 public:
  // The instance's skeleton, made unposed on first use.
  PosedSkeleton& skeleton(blas_composer::AnimatedInstance instance) {
    auto& skeleton = skeletons_[instance];
    if (!skeleton) skeleton = std::make_shared<PosedSkeleton>();
    return *skeleton;
  }
  std::shared_ptr<const hierarchy::SkeletonState> skeleton_state(
      blas_composer::AnimatedInstance instance) const override {
    const auto found = skeletons_.find(instance);
    return found == skeletons_.end() ? nullptr : found->second;
  }

 private:
  std::map<blas_composer::AnimatedInstance, std::shared_ptr<PosedSkeleton>> skeletons_;
};

}  // namespace tavik_scene_runtime::testing
