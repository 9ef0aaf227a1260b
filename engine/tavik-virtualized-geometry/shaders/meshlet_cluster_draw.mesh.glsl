#version 460
// One group per cluster: translates the cluster's page through the page
// table, finds its slice through the slice handles, reads its positions and
// triangles from the page and writes them at the instance's placement; a
// skinned instance with a posed copy reads the copy in the frame's skinned
// pool instead (meshlet_cluster_layout.glsl). A cluster whose page is not
// resident draws nothing. Triangles facing away
// (meshlet-cluster-draw-flag-a) or towards the camera (flag b) are culled;
// front faces wind counter-clockwise on screen, as the raster pipelines take them.
// A cut-out instance (with the draw's cut-outs on) hands its vertices' texture
// coordinates and its node's first mesh part, whose material the fragment
// tests, on; the others hand on no part (0xFFFFFFFF).
#extension GL_EXT_mesh_shader : require
#include "meshlet_cluster_draw_bindings.glsl"

struct ClusterPayload {
  uint instance;
  uint cluster;
};
taskPayloadSharedEXT ClusterPayload payload;

layout(local_size_x = 32) in;
layout(triangles, max_vertices = 64, max_primitives = 128) out;

// Only the members this shader writes, so no shading-rate output is declared.
out gl_MeshPerVertexEXT {
  vec4 gl_Position;
} gl_MeshVerticesEXT[];
out gl_MeshPerPrimitiveEXT {
  perprimitiveEXT bool gl_CullPrimitiveEXT;
} gl_MeshPrimitivesEXT[];

layout(location = 0) perprimitiveEXT flat out uvec4 outVbuffer[];
layout(location = 1) perprimitiveEXT flat out vec3 outNormal[];
layout(location = 2) perprimitiveEXT flat out uint outCutOutPart[];
layout(location = 3) out vec2 outTexCoord[];

shared vec4 clipPositions[MESHLET_MAX_VERTICES];

vec3 load_position(RawBuffer data, uint offset, uint vertex) {
  const uint at = offset + vertex * 12u;
  return vec3(uintBitsToFloat(rawLoad(data, at)), uintBitsToFloat(rawLoad(data, at + 4u)),
              uintBitsToFloat(rawLoad(data, at + 8u)));
}

vec3 to_world(Bindings b, uint node, vec3 p) {
  const vec4 h = vec4(p, 1.0);
  return vec3(dot(meshletNodeRow(b.nodeTransforms, node, 0u), h), dot(meshletNodeRow(b.nodeTransforms, node, 1u), h),
              dot(meshletNodeRow(b.nodeTransforms, node, 2u), h));
}

// Twice the signed area in normalized device coordinates (y up): positive for
// a counter-clockwise, front-facing triangle. Triangles crossing w = 0 are
// never culled here; clipping handles them.
bool facing_culled(Bindings b, vec4 c0, vec4 c1, vec4 c2) {
  if (c0.w <= 0.0 || c1.w <= 0.0 || c2.w <= 0.0) return false;
  const vec2 p0 = c0.xy / c0.w;
  const vec2 e1 = c1.xy / c1.w - p0;
  const vec2 e2 = c2.xy / c2.w - p0;
  const float area = e1.x * e2.y - e1.y * e2.x;
  return (area < 0.0 && b.cullBackFaces != 0u) || (area > 0.0 && b.cullFrontFaces != 0u);
}

void main() {
  Bindings b = loadBindings();
  const uint descAt = payload.instance * MESHLET_INSTANCE_DESC_WORDS * 4u;
  const uint node = rawLoad(b.instanceDescs, descAt);
  const uint firstCluster = rawLoad(b.instanceDescs, descAt + MESHLET_INSTANCE_FIRST_CLUSTER * 4u);
  const uint cluster = firstCluster + payload.cluster;
  // The entries come from level-of-detail selection, which keeps each within
  // its mesh; here a cluster only has to have a descriptor.
  const uint descCount = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(b.clusterDescs.handle))].words.length()) /
                         MESHLET_CLUSTER_DESC_WORDS;
  const bool inMesh = firstCluster != 0xFFFFFFFFu && cluster >= firstCluster && cluster < descCount;
  const uvec4 desc = inMesh ? rawLoad4(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u) : uvec4(0u);
  bool skinnedCopy = false;
  const uint physical = inMesh ? meshletClusterPageEntry(b.instanceDescs, b.clusterDescs, b.pageTable,
                                                         b.skinnedRootPages, b.skinnedPoolPageTable, payload.instance,
                                                         desc.x, skinnedCopy)
                               : kClusterPageUnmapped;
  const bool resident = clusterPageIsMapped(physical);
  uint vertexCount = min(desc.z & 0xFFFFu, MESHLET_MAX_VERTICES);
  uint triangleCount = min(desc.z >> 16, MESHLET_MAX_TRIANGLES);
  // A cluster must lie inside its page and have vertices for its triangles.
  const bool drawable = resident && vertexCount > 0u && desc.y <= kClusterPageSize &&
                        meshletClusterBytes(vertexCount, triangleCount) <= kClusterPageSize - desc.y;
  if (!drawable) {
    vertexCount = 0u;
    triangleCount = 0u;
  }
  SetMeshOutputsEXT(vertexCount, triangleCount);
  if (!drawable) return;
  const RawBuffer sliceHandles = skinnedCopy ? b.skinnedPageTable : b.pageDataHandles;
  const RawBuffer slice = RawBuffer(rawLoad(sliceHandles, clusterPageSlice(physical, b.sliceShift) * 4u));
  const uint base = clusterPageByteOffset(physical, b.sliceShift) + desc.y;
  const uint flags = rawLoad(b.instanceDescs, descAt + MESHLET_INSTANCE_FLAGS * 4u);
  const uint partCount = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(b.nodeMeshParts.handle))].words.length());
  const bool cutOut = b.cutOuts != 0u && (flags & MESHLET_INSTANCE_FLAG_CUT_OUT) != 0u && node < partCount;
  const uint cutOutPart = cutOut ? rawLoad(b.nodeMeshParts, node * 4u) : 0xFFFFFFFFu;
  const uint texCoords = base + meshletClusterTexCoords(vertexCount, triangleCount);

  for (uint v = gl_LocalInvocationIndex; v < vertexCount; v += 32u) {
    const vec4 clip = b.viewProjection * vec4(to_world(b, node, load_position(slice, base, v)), 1.0);
    gl_MeshVerticesEXT[v].gl_Position = clip;
    clipPositions[v] = clip;
    const uint texCoord = texCoords + v * 8u;
    outTexCoord[v] = uintBitsToFloat(uvec2(rawLoad(slice, texCoord), rawLoad(slice, texCoord + 4u)));
  }
  barrier();
  const uint triangles = base + vertexCount * 12u;
  for (uint t = gl_LocalInvocationIndex; t < triangleCount; t += 32u) {
    const uint packed = rawLoad(slice, triangles + t * 4u);
    const uvec3 corners = min(uvec3(packed & 0xFFu, (packed >> 8) & 0xFFu, (packed >> 16) & 0xFFu),
                              uvec3(vertexCount - 1u));
    gl_PrimitiveTriangleIndicesEXT[t] = corners;
    gl_MeshPrimitivesEXT[t].gl_CullPrimitiveEXT =
        facing_culled(b, clipPositions[corners.x], clipPositions[corners.y], clipPositions[corners.z]);
    const vec3 p0 = to_world(b, node, load_position(slice, base, corners.x));
    const vec3 p1 = to_world(b, node, load_position(slice, base, corners.y));
    const vec3 p2 = to_world(b, node, load_position(slice, base, corners.z));
    const vec3 n = cross(p1 - p0, p2 - p0);
    outNormal[t] = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    outVbuffer[t] = meshlet_vbuffer_encode(cluster, payload.instance, t);
    outCutOutPart[t] = cutOutPart;
  }
}
