#version 460
// One group per cluster: translates the cluster's page through the page
// table, reads its positions and triangles from the pool and writes them at
// the instance's placement. A cluster whose page is not resident draws nothing.
#extension GL_EXT_mesh_shader : require
#include "meshlet_cluster_draw_bindings.glsl"

struct ClusterPayload {
  uint instance;
  uint cluster;
};
taskPayloadSharedEXT ClusterPayload payload;

layout(local_size_x = 32) in;
layout(triangles, max_vertices = 64, max_primitives = 128) out;

layout(location = 0) perprimitiveEXT flat out uvec4 outVbuffer[];
layout(location = 1) perprimitiveEXT flat out vec3 outNormal[];

vec3 load_position(RawBuffer data, uint offset, uint vertex) {
  const uint at = offset + vertex * 12u;
  return vec3(uintBitsToFloat(rawLoad(data, at)), uintBitsToFloat(rawLoad(data, at + 4u)),
              uintBitsToFloat(rawLoad(data, at + 8u)));
}

vec3 to_world(Bindings b, uint node, vec3 p) {
  const uint at = node * 48u;
  const vec4 r0 = uintBitsToFloat(rawLoad4(b.nodeTransforms, at));
  const vec4 r1 = uintBitsToFloat(rawLoad4(b.nodeTransforms, at + 16u));
  const vec4 r2 = uintBitsToFloat(rawLoad4(b.nodeTransforms, at + 32u));
  const vec4 h = vec4(p, 1.0);
  return vec3(dot(r0, h), dot(r1, h), dot(r2, h));
}

void main() {
  Bindings b = loadBindings();
  const uint node = rawLoad(b.instanceDescs, payload.instance * MESHLET_INSTANCE_DESC_WORDS * 4u);
  const uint firstCluster = rawLoad(b.instanceDescs, (payload.instance * MESHLET_INSTANCE_DESC_WORDS + 4u) * 4u);
  const uint cluster = firstCluster + payload.cluster;
  const uvec4 desc = rawLoad4(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u);
  const uint slot = rawLoad(b.pageTable, desc.x * 4u);
  // Slices past the first are not bound to this pass.
  const bool resident = firstCluster != 0xFFFFFFFFu && (slot & MESHLET_PAGE_UNMAPPED) == 0u &&
                        (slot >> 13) == 0u;
  const uint vertexCount = resident ? min(desc.z & 0xFFFFu, MESHLET_MAX_VERTICES) : 0u;
  const uint triangleCount = resident ? min(desc.z >> 16, MESHLET_MAX_TRIANGLES) : 0u;
  SetMeshOutputsEXT(vertexCount, triangleCount);
  if (!resident) return;
  const uint base = ((slot & MESHLET_SLOTS_PER_SLICE_MASK) << MESHLET_PAGE_SHIFT) + desc.y;

  for (uint v = gl_LocalInvocationIndex; v < vertexCount; v += 32u) {
    const vec3 world = to_world(b, node, load_position(b.pageData, base, v));
    gl_MeshVerticesEXT[v].gl_Position = b.viewProjection * vec4(world, 1.0);
  }
  const uint triangles = base + vertexCount * 12u;
  for (uint t = gl_LocalInvocationIndex; t < triangleCount; t += 32u) {
    const uint packed = rawLoad(b.pageData, triangles + t * 4u);
    const uvec3 corners = min(uvec3(packed & 0xFFu, (packed >> 8) & 0xFFu, (packed >> 16) & 0xFFu),
                              uvec3(max(vertexCount, 1u) - 1u));
    gl_PrimitiveTriangleIndicesEXT[t] = corners;
    const vec3 p0 = to_world(b, node, load_position(b.pageData, base, corners.x));
    const vec3 p1 = to_world(b, node, load_position(b.pageData, base, corners.y));
    const vec3 p2 = to_world(b, node, load_position(b.pageData, base, corners.z));
    const vec3 n = cross(p1 - p0, p2 - p0);
    outNormal[t] = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    outVbuffer[t] = meshlet_vbuffer_encode(cluster, payload.instance, t);
  }
}
