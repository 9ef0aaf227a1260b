#version 460
// The training propagation drawn into textures, one thread per training
// path at its texel of the training resolution (row-major). Layer k of a
// layered texture is the path's k-th vertex from the camera: the radiance it
// adds, its throughput, its target after propagation, its vertex index and
// its share of the first vertex's target (the throughputs before it times
// its radiance). Layers past the path's end are zero (indices: no vertex).
// The walk, bounds and dropout draw are those of "nrc-propagate-radiance",
// so the post-propagation layer equals the measured radiance it writes.
#include "nrc_propagate.glsl"

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform image3D nrcLayers[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage3D nrcUintLayers[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D nrcUintImages[];

struct Bindings {
  uint width;
  uint height;
  uint random;
  uint layers;
  RawBuffer terminatingInfos;
  TensorShape predictionShape;
  RawBuffer prediction;
  RawBuffer predictionGradient;
  RawBuffer vertexInfos;
  RawBuffer vertexCounter;
  TensorShape measuredShape;
  RawBuffer measured;
  RawBuffer measuredGradient;
  RwTexture preRadiance;
  RwTexture throughput;
  RwTexture postRadiance;
  RwTexture vertexCount;
  RwTexture vertexIndices;
  RwTexture contribution;
};
TAVIK_DECLARE_BINDINGS()

void storeLayer(RwTexture image, ivec2 texel, uint layer, vec4 value) {
  imageStore(nrcLayers[nonuniformEXT(handleIndex(image.handle))], ivec3(texel, int(layer)), value);
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint paths = userData0;
  const float dropout = uintBitsToFloat(userData2);
  const uint bounces = min(userData3, b.layers);
  const uint path = gl_WorkGroupID.x * 64u + gl_LocalInvocationID.x;
  if (path >= paths || b.width == 0u || path / b.width >= b.height) return;
  const ivec2 texel = ivec2(path % b.width, path / b.width);
  const uint written = min(rawLoad(b.vertexCounter, 0u), b.measuredShape.w);
  const uint info = rawLoad(b.terminatingInfos, path * 4u);

  // The path's length, as far as the propagation walks it.
  uint count = 0u;
  if (info != NRC_NO_VERTEX) {
    uint vertex = info & ~NRC_ENDS_AT_QUERY;
    while (count < bounces && vertex < written) {
      vertex = nrcLoadPathVertex(b.vertexInfos, vertex).previous;
      ++count;
    }
  }
  imageStore(nrcUintImages[nonuniformEXT(handleIndex(b.vertexCount.handle))], texel, uvec4(min(count, 255u)));

  if (count > 0u) {
    vec3 radiance = nrcPathStartRadiance(info, b.prediction, path, b.random, dropout);
    uint vertex = info & ~NRC_ENDS_AT_QUERY;
    for (uint step = 0u; step < count; ++step) {
      const NrcPathVertex v = nrcLoadPathVertex(b.vertexInfos, vertex);
      radiance = v.radiance + v.throughput * radiance;
      const uint layer = count - 1u - step;
      storeLayer(b.preRadiance, texel, layer, vec4(v.radiance, 1.0));
      storeLayer(b.throughput, texel, layer, vec4(v.throughput, 1.0));
      storeLayer(b.postRadiance, texel, layer, vec4(radiance, 1.0));
      imageStore(nrcUintLayers[nonuniformEXT(handleIndex(b.vertexIndices.handle))], ivec3(texel, int(layer)),
                 uvec4(vertex));
      vertex = v.previous;
    }
    // From the camera on: each vertex's radiance seen through the throughputs before it.
    vec3 carried = vec3(1.0);
    for (uint layer = 0u; layer < count; ++layer) {
      const uint index =
          imageLoad(nrcUintLayers[nonuniformEXT(handleIndex(b.vertexIndices.handle))], ivec3(texel, int(layer))).x;
      const NrcPathVertex v = nrcLoadPathVertex(b.vertexInfos, index);
      storeLayer(b.contribution, texel, layer, vec4(carried * v.radiance, 1.0));
      carried *= v.throughput;
    }
  }
  for (uint layer = count; layer < b.layers; ++layer) {
    storeLayer(b.preRadiance, texel, layer, vec4(0.0));
    storeLayer(b.throughput, texel, layer, vec4(0.0));
    storeLayer(b.postRadiance, texel, layer, vec4(0.0));
    storeLayer(b.contribution, texel, layer, vec4(0.0));
    imageStore(nrcUintLayers[nonuniformEXT(handleIndex(b.vertexIndices.handle))], ivec3(texel, int(layer)),
               uvec4(NRC_NO_VERTEX));
  }
}
