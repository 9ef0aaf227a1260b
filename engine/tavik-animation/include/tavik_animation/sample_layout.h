// What the animation passes leave in an animation sample and a skeleton
// sample, shared by the kernels that write and read them and by the CPU
// reference. Matrices are 16 floats, column-major, unless named otherwise.
#ifndef TAVIK_ANIMATION_SAMPLE_LAYOUT_H
#define TAVIK_ANIMATION_SAMPLE_LAYOUT_H

#include "record_layout_prelude.h"

TAVIK_ANIMATION_LAYOUT_BEGIN
// One channel output per sampled transform: the components the animation's
// channels wrote this sample, and which of them (the written mask, one bit per
// output type as the channel flags count them). A component not written keeps the
// bind pose (bones) or the identity (nodes).
TAVIK_ANIMATION_CONST kChannelOutputSize = 48u;
TAVIK_ANIMATION_CONST kChannelOutputRotation = 0u;      // quaternion x, y, z, w
TAVIK_ANIMATION_CONST kChannelOutputTranslation = 16u;  // x, y, z
TAVIK_ANIMATION_CONST kChannelOutputWritten = 28u;
TAVIK_ANIMATION_CONST kChannelOutputScale = 32u;  // x, y, z
TAVIK_ANIMATION_CONST kWrittenTranslation = 1u;
TAVIK_ANIMATION_CONST kWrittenRotation = 2u;
TAVIK_ANIMATION_CONST kWrittenScale = 4u;

// Four interpolator entries per sampled transform, one per output type: the
// key the previous sample stopped at {that key's time, key index}, where the
// next sample starts its search.
TAVIK_ANIMATION_CONST kInterpolatorSize = 8u;
TAVIK_ANIMATION_CONST kInterpolatorsPerChannel = 4u;

TAVIK_ANIMATION_CONST kAnimatedBoneSize = 64u;
TAVIK_ANIMATION_CONST kChainedBoneSize = 64u;
// Three rows of four floats: the affine skinning matrix of a bone.
TAVIK_ANIMATION_CONST kBoneTransformSize = 48u;

// Interpolation codes of an animation channel.
TAVIK_ANIMATION_CONST kInterpolationLinear = 0u;
TAVIK_ANIMATION_CONST kInterpolationStep = 1u;
// Three values per key: in-tangent, value, out-tangent.
TAVIK_ANIMATION_CONST kInterpolationCubic = 2u;
// Output types: translation, rotation, scale, and one the passes ignore.
TAVIK_ANIMATION_CONST kOutputTranslation = 0u;
TAVIK_ANIMATION_CONST kOutputRotation = 1u;
TAVIK_ANIMATION_CONST kOutputScale = 2u;

TAVIK_ANIMATION_CONST kNoParentBone = 0xFFFFFFFFu;
TAVIK_ANIMATION_LAYOUT_END

#endif
