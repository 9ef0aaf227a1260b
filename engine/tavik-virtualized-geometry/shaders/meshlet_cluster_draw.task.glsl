#version 460
// One task invocation per drawable entry (the indirect arguments carry the
// entry count as the group count): hands the entry to one mesh group.
#extension GL_EXT_mesh_shader : require
#include "meshlet_cluster_draw_bindings.glsl"

struct ClusterPayload {
  uint instance;
  uint cluster;
};
taskPayloadSharedEXT ClusterPayload payload;

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  const uint entry = gl_WorkGroupID.x + gl_WorkGroupID.y * gl_NumWorkGroups.x;
  const uvec2 drawable = rawLoad2(b.drawables, entry * 8u);
  payload.instance = drawable.x;
  payload.cluster = drawable.y;
  EmitMeshTasksEXT(1, 1, 1);
}
