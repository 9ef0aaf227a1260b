// The animation passes on lavapipe against the CPU reference: a two-bone
// skinned quad and a longer strip with 16-bit joints, sampled from a clip
// with linear, step and cubic channels; the sampled channels, the bone
// matrices, the skinned vertices and their reduced boxes, and the node
// transforms of node animation and skeleton parenting; a motion-matched
// character's clip sampled where the matcher's decision and the playback
// clock put it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "animation_gpu_test.hpp"
#include "animation_reference.hpp"
#include "tavik_animation/animation_system.hpp"
#include "tavik_animation/motion_matcher.hpp"

namespace tavik_animation {
namespace {

namespace ref = reference;
namespace vk_support = tavik_render_backend_vulkan::test_support;
using tavik_model_streamer::AnimationChannel;

// An absolute bound: for values between 1 and 2 it allows about 84 float steps, enough for a
// different order of rounding on the two sides.
constexpr float kTolerance = 1e-5f;

using AnimationPassesGpuTest = testing::AnimationGpuTest;

ref::Mat4 translation(float x, float y, float z) {
  ref::Mat4 m = ref::identity();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// Bone 0 slides along x (linear, three keys) and scales in steps; bone 1, a
// unit above it, turns about z (linear) and stretches (cubic, with tangents).
ref::Clip two_bone_clip() {
  ref::Clip clip;
  // Three key sets share this array: 0, 0.5, 1 at offset 0; 0, 1 at offset 3; and 0.2, 0.9 at
  // offset 5. The calls below name them by offset.
  clip.times = {0.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.2f, 0.9f};
  const auto add = [&](std::uint32_t keys, std::uint32_t time_offset, std::uint32_t interpolation, std::uint32_t type,
                       std::uint32_t target, std::vector<float> values) {
    // The data offset is taken before the values are appended, so it points at this channel's
    // first float. The width per key is not stored; it follows from the counts, as 9 floats over 3
    // keys give 3.
    clip.channels.push_back({.key_count = keys,
                             .time_offset = time_offset,
                             .data_offset = static_cast<std::uint32_t>(clip.data.size()),
                             .data_count = static_cast<std::uint32_t>(values.size()),
                             .interpolation = interpolation,
                             .output_type = type,
                             .target = target});
    clip.data.insert(clip.data.end(), values.begin(), values.end());
  };
  // At 0.7 s this is 0.4 of the way from the second key to the third, so the expected translation
  // is (1.2, 0.3, 0.1).
  add(3, 0, layout::kInterpolationLinear, layout::kOutputTranslation, 0, {0, 0, 0, 1, 0.5f, 0, 1.5f, 0, 0.25f});
  add(2, 3, layout::kInterpolationStep, layout::kOutputScale, 0, {1, 1, 1, 2, 2, 2});
  const float h = std::sqrt(0.5f);
  // The second key is a quarter turn about z, since h is both the sine and the cosine of 45
  // degrees.
  add(2, 3, layout::kInterpolationLinear, layout::kOutputRotation, 1, {0, 0, 0, 1, 0, 0, h, h});
  // Keys 0.7 s apart, so tangents scaled by the wrong span would show.
  add(2, 5, layout::kInterpolationCubic, layout::kOutputScale, 1,
      {0, 0, 0, 1, 1, 1, 0.5f, 1, 0, -0.5f, 0, 0, 1.5f, 2, 1, 0, 0, 0});
  // Bone 1 also has a translation of its own, kept in place by a one-key channel.
  add(1, 0, layout::kInterpolationLinear, layout::kOutputTranslation, 1, {0, 1, 0});
  clip.max_target = 1;
  return clip;
}

// Uploads a clip into the buffers of a streamed animation, so the passes read the same keys that
// the CPU reference samples.
std::shared_ptr<tavik_model_streamer::StreamedAnimation> stream(api::Device& device, const ref::Clip& clip) {
  auto animation = std::make_shared<tavik_model_streamer::StreamedAnimation>();
  const auto buffer = [&](const char* name, auto span) {
    return device.create_buffer_with_data(name, {.location = api::MemoryLocation::GpuOnly}, std::as_bytes(span));
  };
  animation->channel_buffer = buffer("Animation channels: None", std::span(clip.channels));
  animation->data_buffer = buffer("Animation data: None", std::span(clip.data));
  animation->time_point_buffer = buffer("Animation timepoints: None", std::span(clip.times));
  const std::array<std::uint32_t, 2> constants{static_cast<std::uint32_t>(clip.channels.size()), 0};
  animation->constants_buffer = buffer("Animation constants: None", std::span(constants));
  const auto flags = tavik_model_streamer::channel_flags(clip.channels, clip.max_target);
  animation->channel_flags_buffer = buffer("Animation channel flags: None", std::span(*flags));
  animation->channel_count = static_cast<std::uint32_t>(clip.channels.size());
  animation->max_target = clip.max_target;
  // Matches the last key time of the two-bone clip. The loop and hold cases of the motion matching
  // test depend on it, so a clip of another length would need its own duration here.
  animation->duration = 1.0f;
  return animation;
}

// Every channel output the GPU sampled against the CPU's.
void expect_channels(const std::vector<ref::ChannelOutput>& gpu, const std::vector<ref::ChannelOutput>& expected,
                     const char* what) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. It keeps the loop below
  // from indexing past the shorter array.
  ASSERT_EQ(gpu.size(), expected.size()) << what;
  for (std::size_t c = 0; c < gpu.size(); ++c) {
    EXPECT_EQ(gpu[c].written, expected[c].written) << what << ", channel " << c;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(gpu[c].rotation[k], expected[c].rotation[k], kTolerance) << what << c;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gpu[c].translation[k], expected[c].translation[k], kTolerance) << what << c;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gpu[c].scale[k], expected[c].scale[k], kTolerance) << what << c;
  }
}

// Parallel arrays with one entry per vertex. A weights word packs four bytes, lowest first; the
// joints stay unpacked for the CPU reference, and pack_joints makes the form for the GPU.
struct Mesh {
  std::vector<ref::Vec3> positions;
  std::vector<std::uint32_t> normals;
  std::vector<std::uint32_t> tangents;
  std::vector<std::uint32_t> weights;
  std::vector<std::array<std::uint32_t, 4>> joints;
};

// The top two bits hold 1 or, as a two-bit signed number, -1 (binary 11). Skinning has to carry
// them through, which decoded_distance checks.
std::uint32_t unit(float x, float y, float z, bool negative = false) {
  return ref::to_snorm10(x) | (ref::to_snorm10(y) << 10) | (ref::to_snorm10(z) << 20) | ((negative ? 3u : 1u) << 30);
}

// A quad two units high: its bottom on bone 0, its top shared by both bones.
Mesh quad() {
  Mesh m;
  m.positions = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {-0.5f, 2, 0}, {0.5f, 2, 0}};
  m.normals.assign(4, unit(0, 0, 1));
  m.tangents.assign(4, unit(1, 0, 0, true));
  // The bytes of each vertex add up to 255, so the blend neither shrinks nor grows the mesh: 128 +
  // 127 for the third vertex and 64 + 191 for the fourth.
  m.weights = {255u, 255u, 128u | (127u << 8), 64u | (191u << 8)};
  m.joints.assign(4, {0, 1, 0, 0});
  return m;
}

// A strip of 70 vertices (two vertex groups), weights sliding from bone 0 to bone 1.
Mesh strip() {
  Mesh m;
  for (std::uint32_t v = 0; v < 70; ++v) {
    const float t = static_cast<float>(v) / 69.0f;
    m.positions.push_back({(v % 2 == 0 ? -0.3f : 0.3f), 2.0f * t, 0.1f * t});
    m.normals.push_back(unit(0, std::sin(t), std::cos(t)));
    m.tangents.push_back(unit(1, 0, 0));
    const auto w1 = static_cast<std::uint32_t>(std::lround(255.0f * t));
    // Taking the first weight as the remainder keeps the sum at 255 whatever the rounding: vertex
    // 35 gets 129 for bone 1 and 126 for bone 0.
    m.weights.push_back((255u - w1) | (w1 << 8));
    m.joints.push_back({0, 1, 0, 0});
  }
  return m;
}

// Sixteen-bit joints take two words per vertex, eight-bit joints one. The indices {0, 1, 0, 0}
// become 0x00010000 and 0 in the wide form, and 0x00000100 in the narrow one.
std::vector<std::uint32_t> pack_joints(const Mesh& m, bool sixteen_bit) {
  std::vector<std::uint32_t> words;
  for (const auto& j : m.joints) {
    if (sixteen_bit) {
      words.push_back(j[0] | (j[1] << 16));
      words.push_back(j[2] | (j[3] << 16));
    } else {
      words.push_back(j[0] | (j[1] << 8) | (j[2] << 16) | (j[3] << 24));
    }
  }
  return words;
}

// Gives the largest difference of the three decoded components. Decoded values lie between -1 and
// 1, so a true distance is at most 2; the 10 returned for differing top bits fails any tolerance
// used here.
float decoded_distance(std::uint32_t a, std::uint32_t b) {
  float d = 0;
  for (int s = 0; s < 30; s += 10) d = std::max(d, std::abs(ref::snorm10(a >> s) - ref::snorm10(b >> s)));
  return (a >> 30) == (b >> 30) ? d : 10.0f;
}

// Runs sampling, bones, skinning and both node passes in one submission, then compares each stage
// with the CPU reference. Comparing the intermediate buffers as well shows which stage first goes
// wrong.
TEST_F(AnimationPassesGpuTest, TwoBoneSkinnedQuadMatchesTheCpu) {
  const ref::Clip clip = two_bone_clip();
  const auto animation = stream(device(), clip);
  const std::vector<ref::Mat4> bind_pose{ref::identity(), translation(0, 1, 0)};
  // These undo the bind pose, as translations by 1 and -1 along y cancel. Unanimated bones would
  // therefore leave the mesh where it is.
  const std::vector<ref::Mat4> ibms{ref::identity(), translation(0, -1, 0)};
  const std::vector<std::uint32_t> parents{layout::kNoParentBone, 0};
  auto skeleton = std::make_shared<tavik_model_streamer::StreamedSkeleton>();
  skeleton->bind_pose_buffer = gpu_buffer("skeleton bind pose matrices: None", bind_pose);
  skeleton->ibm_buffer = gpu_buffer("skeleton ibms: None", ibms);
  skeleton->parents_buffer = gpu_buffer("Animation parents: None", parents);
  skeleton->bone_count = 2;

  const auto sample = SkeletonSample::create(device(), *skeleton, "Skeleton sample: None");
  // The same clip is also sampled into a target without a skeleton, which the node animation pass
  // reads later.
  const auto node_sample = AnimationSample::create(device(), 2, "Animation sample: None");
  EXPECT_EQ(sample->animated_bones->name(), "SkeletonSample animated bones: Skeleton sample: None");
  // The leading space is part of the expected name, here and in the next check, but not in the one
  // above.
  EXPECT_EQ(sample->bone_transforms->name(), " SkeletonSample bone transforms: Skeleton sample: None");
  EXPECT_EQ(node_sample->channel_output->name(), " AnimationSample channel output: Animation sample: None");

  struct GpuMesh {
    Mesh mesh;
    bool sixteen_bit;
    std::uint32_t aabb_index;
    std::shared_ptr<api::Buffer> positions, normals, tangents;
  };
  // The meshes differ in joint width and write to boxes 1 and 3, which leaves boxes 0, 2 and 4 to
  // show stray writes.
  std::vector<GpuMesh> meshes{{quad(), false, 1, {}, {}, {}}, {strip(), true, 3, {}, {}, {}}};
  std::vector<SkinningWork> work;
  for (GpuMesh& m : meshes) {
    const auto n = static_cast<std::uint32_t>(m.mesh.positions.size());
    // Positions are three tightly packed floats, 12 bytes per vertex; normals and tangents are one
    // packed word each.
    m.positions = device().create_buffer("skinned positions", n * 12ull, {});
    m.normals = device().create_buffer("skinned normals", n * 4ull, {});
    m.tangents = device().create_buffer("skinned tangents", n * 4ull, {});
    work.push_back({.sample = sample,
                    .source_positions = gpu_buffer("positions", m.mesh.positions),
                    .source_normals = gpu_buffer("normals", m.mesh.normals),
                    .source_tangents = gpu_buffer("tangents", m.mesh.tangents),
                    .weights = gpu_buffer("weights", m.mesh.weights),
                    .joints = gpu_buffer("joints", pack_joints(m.mesh, m.sixteen_bit)),
                    .output_positions = m.positions,
                    .output_normals = m.normals,
                    .output_tangents = m.tangents,
                    .vertex_count = n,
                    .aabb_index = m.aabb_index,
                    .joints_16_bit = m.sixteen_bit});
  }
  // Five boxes of six floats, filled with a value that no vertex of these meshes reaches, so a box
  // that was not written stands out.
  const std::vector<float> no_boxes(5 * 6, -7.0f);
  const auto node_aabbs = gpu_buffer("node aabbs", no_boxes);
  // A recognisable matrix in each node; node 1, which no work item names, must still hold it at
  // the end.
  std::vector<ref::Mat4> no_nodes(4, translation(9, 9, 9));
  const auto node_transforms = gpu_buffer("node transforms", no_nodes);

  // Lies strictly between two keys of every channel that has more than one: 0.5 to 1, 0 to 1, and
  // 0.2 to 0.9. Each kind of interpolation is therefore exercised away from its keys.
  constexpr float kTime = 0.7f;
  const std::vector<SamplingRequest> requests{{animation, sample->animation, kTime, 0.1f, 1.0f, true, true},
                                              {animation, node_sample, kTime, 0.1f, 1.0f, true, true}};
  const std::vector<SkeletonUpdate> updates{{skeleton, sample}};
  const std::vector<NodeWork> animated_nodes{{.sample = node_sample, .node = 2, .channel = 1}};
  const std::vector<NodeWork> parented_nodes{{.skeleton = sample, .node = 0, .channel = 1}};
  std::vector<std::string> kernels;
  FrameRecords records;
  // The order follows the data: bones read the sampled channels, skinning reads the bone matrices,
  // and the node passes read channels and chained bones. Recording a reader before its writer
  // would leave it with stale contents.
  submit([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_compute();
    animation_system::sample_animations(device(), shaders(), *encoder, requests, records);
    animation_system::update_bones(device(), shaders(), *encoder, updates, records);
    animation_system::skin_vertices(device(), shaders(), *encoder, work, node_aabbs, records);
    animation_system::apply_node_animations(device(), shaders(), *encoder, animated_nodes, node_transforms);
    animation_system::apply_skeleton_parenting(device(), shaders(), *encoder, parented_nodes, node_transforms);
    // The packets are read while the encoder is still owned here; end_compute takes it over.
    for (const auto& packet : encoder->packets()) {
      if (const auto* dispatch = std::get_if<api::compute_packet::Dispatch>(&packet)) {
        kernels.push_back(
            fmt::format("{} {}x{}x{}", dispatch->pipeline->name(), dispatch->x, dispatch->y, dispatch->z));
      }
    }
    command_buffer.end_compute(std::move(encoder));
  });
  // The vertex pass has three groups because the quad's 4 vertices need one and the strip's 70
  // need two. Both meshes share that one dispatch, whereas each sampling request has its own.
  EXPECT_EQ(kernels, (std::vector<std::string>{"channel_animation 1x1x1", "channel_animation 1x1x1",
                                               "apply_bone_animation 1x1x1", "apply_skeleton_hierarchy 1x1x1",
                                               "update_bones 1x1x1", "apply_vertex_bones 3x1x1", "reduce_aabbs 2x1x1",
                                               "apply_node_animation 1x1x1", "apply_skeleton_parenting 1x1x1"}));

  // Channels.
  const std::vector<ref::ChannelOutput> channels = ref::sample(clip, kTime, 2);
  // Checks the reference itself first. If it had skipped a channel, a GPU pass that skipped the
  // same one would otherwise agree with it.
  ASSERT_EQ(channels[0].written, layout::kWrittenTranslation | layout::kWrittenScale);
  ASSERT_EQ(channels[1].written, layout::kWrittenTranslation | layout::kWrittenRotation | layout::kWrittenScale);
  for (const auto& output : {sample->animation->channel_output, node_sample->channel_output}) {
    expect_channels(read_back<ref::ChannelOutput>(output), channels, "sampled by time");
  }
  // The stepped scale holds its first key, the cubic one lies off the straight line between its keys.
  EXPECT_EQ(channels[0].scale, (ref::Vec3{1, 1, 1}));
  // The fraction is about 0.714, so a straight line would give a scale of 1.357. The cubic with
  // its tangents gives about 1.472, well outside the margin of 0.01.
  const float along = (kTime - 0.2f) / 0.7f;
  EXPECT_GT(std::abs(channels[1].scale[0] - (1.0f + 0.5f * along)), 0.01f);

  // Bones.
  const ref::Pose pose = ref::pose(channels, bind_pose, parents, ibms);
  const auto chained = read_back<ref::Mat4>(sample->chained_bones);
  const auto bones = read_back<std::array<float, 12>>(sample->bone_transforms);
  ASSERT_EQ(bones.size(), 2u);
  for (std::size_t b = 0; b < 2; ++b) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(chained[b][k], pose.chained[b][k], kTolerance) << b << " " << k;
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(bones[b][k], pose.skinning[b][k], kTolerance) << b << " " << k;
  }

  // Vertices and boxes.
  const auto boxes = read_back<std::array<float, 6>>(node_aabbs);
  for (const GpuMesh& m : meshes) {
    // The expected vertices come from the CPU's pose and not from the matrices read back, so an
    // error in the bone passes cannot cancel out here.
    const ref::SkinnedMesh expected =
        ref::skin(pose.skinning, m.mesh.positions, m.mesh.normals, m.mesh.tangents, m.mesh.weights, m.mesh.joints);
    const auto positions = read_back<ref::Vec3>(m.positions);
    const auto normals = read_back<std::uint32_t>(m.normals);
    const auto tangents = read_back<std::uint32_t>(m.tangents);
    ASSERT_EQ(positions.size(), expected.positions.size());
    // Tracks the largest move along one axis. Without it, a pose that left the mesh in place would
    // let a pass that merely copies its input succeed.
    float moved = 0;
    for (std::size_t v = 0; v < positions.size(); ++v) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(positions[v][k], expected.positions[v][k], kTolerance) << "vertex " << v;
        moved = std::max(moved, std::abs(positions[v][k] - m.mesh.positions[v][k]));
      }
      // One step of the ten-bit encoding is 1 / 511. A component close to a rounding boundary may
      // land on either side of it, so one step is allowed, with a little slack for the float
      // arithmetic.
      EXPECT_LE(decoded_distance(normals[v], expected.normals[v]), 1.01f / 511.0f) << "vertex " << v;
      EXPECT_LE(decoded_distance(tangents[v], expected.tangents[v]), 1.01f / 511.0f) << "vertex " << v;
    }
    EXPECT_GT(moved, 0.5f) << "the pose moves the mesh";
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(boxes[m.aabb_index][k], expected.box[k], kTolerance) << m.aabb_index;
  }
  // These boxes were not named by any mesh, so the comparison is exact.
  for (const std::size_t untouched : {0u, 2u, 4u}) EXPECT_EQ(boxes[untouched][0], -7.0f) << untouched;

  // Nodes: node 2 takes channel 1 over the identity, node 0 bone 1's model-space matrix.
  const auto nodes = read_back<ref::Mat4>(node_transforms);
  const ref::Mat4 animated = ref::compose(channels[1], ref::identity());
  // Node 0 is compared with the chained matrix, which does not include the ibms; the skinning
  // matrix would be wrong for a node attached to a bone. Node 1 must be unchanged to the bit.
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(nodes[2][k], animated[k], kTolerance) << k;
    EXPECT_NEAR(nodes[0][k], pose.chained[1][k], kTolerance) << k;
    EXPECT_EQ(nodes[1][k], no_nodes[1][k]);
  }
}

// The passes' records over frames: bytes equal to one of the last two uploads
// of a use (a name and a record size) take that buffer again, as the two
// frame parities do; other bytes make a new buffer, which puts the older one
// out. A set built again from equal bytes is the same set; scratch only grows.
TEST_F(AnimationPassesGpuTest, KeptRecordsAreTakenAgainOnlyForEqualBytes) {
  FrameRecords records;
  const api::BufferCreateDesc desc{.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage};
  // The content is always two words, so a record size of 4 or 8 changes only the use under which
  // the same bytes are filed.
  const auto upload = [&](std::uint32_t value, std::size_t record_size = 4) {
    const std::array<std::uint32_t, 2> words{value, value + 1};
    return records.upload(device(), "records", record_size, std::as_bytes(std::span(words)), desc);
  };
  const auto even = upload(1);
  const auto odd = upload(2);
  EXPECT_NE(even, odd);
  // Taking the two in turn must not make new buffers. It also sets the order for the later checks:
  // after these three calls, value 1 is the more recently used.
  EXPECT_EQ(upload(1), even);
  EXPECT_EQ(upload(2), odd);
  EXPECT_EQ(upload(1), even);
  const auto other_use = upload(1, 8);
  EXPECT_NE(other_use, even) << "records of another size are another use";
  // Puts out value 2, although its buffer was made after that of value 1, because what counts is
  // the latest use and not the creation. The checks below rely on this.
  const auto third = upload(3);
  EXPECT_NE(third, even);
  EXPECT_NE(third, odd);
  EXPECT_EQ(upload(1), even) << "the latest two are kept";
  EXPECT_NE(upload(2), odd) << "the oldest went out";
  // The uploads of size 4 in between did not push this one out, so each use keeps its own pair.
  EXPECT_EQ(upload(1, 8), other_use);

  const auto scratch = records.scratch(device(), "scratch", 64, desc);
  // A smaller request gets the larger buffer back, so callers must not take the buffer's size as
  // the size they asked for.
  EXPECT_EQ(records.scratch(device(), "scratch", 32, desc), scratch);
  const auto grown = records.scratch(device(), "scratch", 128, desc);
  EXPECT_NE(grown, scratch);
  // Compared with >= because a grown buffer may be larger than requested.
  EXPECT_GE(grown->size_in_bytes(), 128u);

  const auto pipeline = shaders().get_pipeline("update_bones");
  // Builds a fresh builder on each call, so getting the same set back can come only from equal
  // bindings and not from reusing the builder.
  const auto set = [&](const std::shared_ptr<api::Buffer>& first) {
    return records.descriptor_set(device(),
                                  api::DescriptorSetBuilder(pipeline).bind_buffer(0, first).bind_buffer(1, odd));
  };
  const auto with_even = set(even);
  const auto with_third = set(third);
  EXPECT_NE(with_even, with_third);
  // Going back to the first set after the second was made shows that both are kept, as with the
  // uploads.
  EXPECT_EQ(set(even), with_even);
  EXPECT_EQ(set(third), with_third);
}

// Covers two kinds of nothing to do: a list whose instances have no vertices, and empty lists. In
// both cases the encoder must stay empty, without pipeline or binding packets either.
TEST_F(AnimationPassesGpuTest, ASkinningBatchWithoutVerticesRecordsNothing) {
  auto skeleton = std::make_shared<tavik_model_streamer::StreamedSkeleton>();
  skeleton->bone_count = 1;
  const auto sample = SkeletonSample::create(device(), *skeleton, "empty");
  const auto any = device().create_buffer("unused", 64, {});
  // One buffer stands in for all the others, since nothing should be recorded that reads it. The
  // two entries differ in joint width and box index.
  const std::vector<SkinningWork> work{{sample, any, any, any, any, any, any, any, any, 0, 0, false},
                                       {sample, any, any, any, any, any, any, any, any, 0, 1, true}};
  FrameRecords records;
  submit([&](api::CommandBuffer& command_buffer) {
    auto encoder = command_buffer.begin_compute();
    animation_system::skin_vertices(device(), shaders(), *encoder, work, any, records);
    animation_system::skin_vertices(device(), shaders(), *encoder, {}, any, records);
    animation_system::sample_animations(device(), shaders(), *encoder, {}, records);
    animation_system::update_bones(device(), shaders(), *encoder, {}, records);
    animation_system::apply_node_animations(device(), shaders(), *encoder, {}, any);
    EXPECT_TRUE(encoder->packets().empty());
    command_buffer.end_compute(std::move(encoder));
  });
}

// Matched characters on the two-bone clip (1 s, its frames 1/30 s apart): a
// one-word database holds 0.1 × f for frame f, and each character's state
// asks for one frame while its playback stands at another. The tick's
// decision and the sampling's clock advance, recorded in one submission as
// the world records them, sample the clip at the playback's new time; the
// request's own sample time (0.9 s) is not used. A plain request beside them
// still samples by its time.
TEST_F(AnimationPassesGpuTest, MatchedCharactersSampleTheClipWhereTheirMatchPutsIt) {
  constexpr float kRate = 30.0f;
  // Frames 0 to 30 at 30 per second include both ends of the one-second clip, hence 31 and not 30.
  constexpr std::uint32_t kFrames = 31;
  constexpr float kByTime = 0.9f;
  // One character: where its playback starts, which frame it asks for, how the clock moves, and
  // the time and frame expected afterwards.
  struct Case {
    const char* what;
    MotionMatchPlaybackClock start;
    std::uint32_t asked;  // the frame whose feature the state holds
    float time_step, speed;
    bool loop;
    float time;  // where the playback then stands
    std::uint32_t frame;
  };
  // The new time is the start, or the chosen frame's time after a jump, plus time step times
  // speed: 17 / 30 + 0.01 * 2 is about 0.587. The expected frame is that time multiplied by the
  // rate and rounded down, so 17.6 gives 17 and 3.3 gives 3. Then 1.01 wraps to 0.01 when looping
  // and stops at 1 otherwise, and 0.03 - 0.04 stops at 0.
  const std::vector<Case> cases{
      {"a jump plays the chosen frame", {0, 0.0f, kRate, 1.0f}, 17, 0.01f, 2.0f, true, 17.0f / kRate + 0.02f, 17},
      {"the clip loops", {29, 0.99f, kRate, 1.0f}, 29, 0.02f, 1.0f, true, 0.01f, 0},
      {"a frame just ahead keeps playing", {3, 0.1f, kRate, 1.0f}, 4, 0.01f, 1.0f, true, 0.11f, 3},
      {"the clip holds its end", {29, 0.99f, kRate, 1.0f}, 29, 0.02f, 1.0f, false, 1.0f, 30},
      {"running backwards stops at the start", {1, 0.03f, kRate, 1.0f}, 1, 0.02f, -2.0f, true, 0.0f, 0},
  };
  const ref::Clip clip = two_bone_clip();
  const auto animation = stream(device(), clip);
  // The weight comes first, so the feature of frame f is at index f + 1 and the array has 32
  // floats.
  std::vector<float> database{1.0f};  // the weight
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    database.push_back(0.1f * static_cast<float>(f));
    candidates.push_back(f);
  }
  const std::array<std::shared_ptr<api::Buffer>, 4> data{
      gpu_buffer("motion database", database), gpu_buffer("selectors", std::vector<std::uint32_t>{0}),
      gpu_buffer("statistics", std::vector<float>{0.0f, 1.0f}), gpu_buffer("candidates", candidates)};

  MotionMatcher matcher;
  std::vector<MotionMatchRequest> matches;
  std::vector<SamplingRequest> requests;
  for (const Case& c : cases) {
    auto playback = std::make_shared<MotionMatchPlayback>();
    playback->a = gpu_buffer("playback a", std::vector<MotionMatchPlaybackClock>{c.start});
    playback->b = gpu_buffer("playback b", std::vector<std::uint32_t>(4, 0));
    // The three traces can share one buffer because this test reads none of them back.
    playback->transition_trace = playback->spring_trace = playback->root_adjustment_trace =
        gpu_buffer("trace", std::vector<std::uint32_t>(4, 0));
    // Taken before the slot is added, so it is the index the new slot will have.
    const std::uint64_t slot = matcher.slots().size();
    matcher.slots().push_back(
        {.state = device().create_buffer("slot state", 64, {}), .query = device().create_buffer("slot query", 4, {})});
    const auto pose = gpu_buffer("chained pose", std::vector<float>(16, 0.0f));
    MotionMatchRequest match{.slot = slot,
                             .local_pose = pose,
                             .chained_pose = pose,
                             .data = data,
                             .playback = playback,
                             .data_count = kFrames,
                             .query_words = 1,
                             .head_words = 0,
                             .interval = 2,
                             .rate = kRate};
    // The same expression filled the database, so the asked frame's feature is equal to the bit
    // and its distance is zero. For frame 17 both are about 1.7.
    match.pose_b[0] = 0.1f * static_cast<float>(c.asked);
    matches.push_back(match);
    // Passes the unused time of 0.9 s on purpose: a pass that sampled by it instead of by the
    // playback would miss the expected channels.
    requests.push_back({animation, AnimationSample::create(device(), 2, c.what), kByTime, c.time_step, c.speed, true,
                        c.loop, playback});
  }
  // The plain request must stay last, because the checks below treat the index after the last case
  // as the one sampled by time.
  requests.push_back({animation, AnimationSample::create(device(), 2, "by time"), kByTime, 0.01f, 1.0f, true, true});

  const TickStep step = matcher.advance_tick({}, 1.0f / 60.0f);
  // Without a due tick there would be no decision to test, so the test stops here.
  ASSERT_TRUE(step.due);
  std::vector<std::string> kernels;
  FrameRecords records;
  submit([&](api::CommandBuffer& command_buffer) {
    // The matcher's decision has to be recorded before the sampling, which advances the playback
    // clocks from it. The matcher takes the command buffer itself, so the sampling encoder is
    // opened only afterwards.
    matcher.dispatch_tick(device(), shaders(), command_buffer, step.time_step, matches, {});
    auto encoder = command_buffer.begin_compute();
    animation_system::sample_animations(device(), shaders(), *encoder, requests, records);
    for (const auto& packet : encoder->packets()) {
      if (const auto* dispatch = std::get_if<api::compute_packet::Dispatch>(&packet)) {
        kernels.push_back(fmt::format("{} {}", dispatch->pipeline->name(), dispatch->x));
      }
    }
    command_buffer.end_compute(std::move(encoder));
  });
  // One advance per time step, whatever the order of the requests.
  std::vector<std::string> expected_kernels{"mm_advance_playback 2", "mm_advance_playback 3"};
  // Two cases step by 0.01 s and three by 0.02 s, which explains the 2 and 3 above. The plain
  // request also steps by 0.01 s but has no playback to advance, so it is not counted. Sampling
  // then takes one dispatch per request.
  expected_kernels.insert(expected_kernels.end(), cases.size(), "mm_channel_animation 1");
  expected_kernels.push_back("channel_animation 1");
  EXPECT_EQ(kernels, expected_kernels);

  const auto results = read_back<MotionMatchResult>(matcher.results());
  // The results buffer may have room for more characters than this test uses.
  ASSERT_GE(results.size(), cases.size());
  // Runs one past the cases to include the plain request, which has neither a match result nor a
  // playback to check.
  for (std::size_t i = 0; i <= cases.size(); ++i) {
    const bool matched = i < cases.size();
    const char* what = matched ? cases[i].what : "by time";
    float time = kByTime;
    if (matched) {
      const Case& c = cases[i];
      // The matcher reports the asked frame even when the playback does not jump to it: the third
      // case asks for 4 while its clock stays at frame 3.
      EXPECT_EQ(results[i].frame, c.asked) << what;
      const auto clock = read_back<MotionMatchPlaybackClock>(requests[i].playback->a);
      ASSERT_EQ(clock.size(), 1u);
      EXPECT_EQ(clock[0].frame, c.frame) << what;
      // The tolerance is tighter than for the channels, since a clock takes only a few operations.
      EXPECT_NEAR(clock[0].time, c.time, 1e-6f) << what;
      EXPECT_EQ(clock[0].rate, kRate) << what;
      time = c.time;
    }
    expect_channels(read_back<ref::ChannelOutput>(requests[i].sample->channel_output), ref::sample(clip, time, 2),
                    what);
  }
  // The clip's bone 0 slides the whole second: a pose sampled at the request's time would differ.
  for (const Case& c : cases) {
    // Bone 0 stands at x = 1.4 at 0.9 s. The closest case is the held end, where x is 1.5, so even
    // the smallest gap of 0.1 is twice the margin.
    EXPECT_GT(
        std::abs(ref::sample(clip, c.time, 2)[0].translation[0] - ref::sample(clip, kByTime, 2)[0].translation[0]),
        0.05f)
        << c.what;
  }
}

}  // namespace
}  // namespace tavik_animation
