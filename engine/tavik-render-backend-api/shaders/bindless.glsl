// The bindless access layer every shader of the engine includes (GLSL 4.60,
// Vulkan). Resources are reached through 32-bit render handles (bits 0-22
// index, 23-24 tag, 25 access type, 26-31 version; 0xFFFFFFFF is the invalid
// handle) that index the device's global descriptor arrays. A draw, dispatch or
// ray dispatch receives its descriptor set's handle as `bindingsOffset`, the
// first push-constant word, and its push constants as `userData0`-`userData5`.
//
// A shader declares `struct Bindings { ... };` mirroring the set's slots
// (constants as plain members, resources as the handle wrappers below), then
// `TAVIK_DECLARE_BINDINGS()`, and reads the whole set with `loadBindings()`.
// Scalar block layout makes the members' offsets those of the CPU byte image:
// packed in order, 4-byte aligned, no padding.
#ifndef TAVIK_BINDLESS_GLSL
#define TAVIK_BINDLESS_GLSL

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_image_load_formatted : require
#extension GL_EXT_samplerless_texture_functions : require
#ifdef TAVIK_RAY_TRACING_STAGE
#extension GL_KHR_shader_subgroup_basic : require
#else
#extension GL_KHR_shader_subgroup_ballot : require
#endif

// The global descriptor arrays, one set per resource kind as the Vulkan back
// end's bindless pool lays them out: set 0 the storage buffers; set 1 the seven
// immutable samplers (binding 0), the comparison sampler (binding 1) and the
// sampled images (binding 2); set 2 the storage images; set 3 the top-level
// acceleration structures.
#define TAVIK_BUFFER_SET 0
#define TAVIK_STORAGE_BUFFERS_BINDING 0
#define TAVIK_TEXTURE_SET 1
#define TAVIK_SAMPLERS_BINDING 0
#define TAVIK_COMPARISON_SAMPLER_BINDING 1
#define TAVIK_SAMPLED_IMAGES_BINDING 2
#define TAVIK_SAMPLER_COUNT 7
#define TAVIK_RW_TEXTURE_SET 2
#define TAVIK_STORAGE_IMAGES_BINDING 0
#define TAVIK_TLAS_SET 3
#define TAVIK_ACCELERATION_STRUCTURES_BINDING 0

#define TAVIK_INVALID_HANDLE 0xFFFFFFFFu
#define TAVIK_TAG_TLAS 0u
#define TAVIK_TAG_BUFFER 1u
#define TAVIK_TAG_TEXTURE 2u

// The push-constant record. Word 0 is the descriptor set's handle; with
// logging or validation compiled in, words 7-9 carry the log buffer's handle,
// the current command index and the version heap's handle.
layout(push_constant, scalar) uniform BindingsOffset {
  uint bindingsOffset;
  uint userData0;
  uint userData1;
  uint userData2;
  uint userData3;
  uint userData4;
  uint userData5;
#if defined(SHADER_LOGGING) || defined(SHADER_VALIDATION)
  uint infoBufferHandleU32;
  uint commandIndex;
  uint versionHeapU32;
#endif
};

uint handleIndex(uint handle) { return handle & 0x7FFFFFu; }
uint handleTag(uint handle) { return (handle >> 23) & 3u; }
bool handleIsWritable(uint handle) { return ((handle >> 25) & 1u) == 1u; }
uint handleVersion(uint handle) { return handle >> 26; }
bool handleIsValid(uint handle) { return handle != TAVIK_INVALID_HANDLE; }

// PRINT, WARNING, ASSERT and the access checks below.
#include "shader_logging.glsl"

// Where bounds checks and handle validation hook in: `inBounds` says whether
// the element or texel lies inside the resource. Empty unless shader logging
// defines them (with BOUNDS_CHECK or SHADER_VALIDATION).
#ifndef TAVIK_CHECK_BUFFER_ACCESS
#define TAVIK_CHECK_BUFFER_ACCESS(handle, writable, inBounds)
#endif
#ifndef TAVIK_CHECK_TEXTURE_ACCESS
#define TAVIK_CHECK_TEXTURE_ACCESS(handle, writable, inBounds)
#endif

// Handle wrappers: one 32-bit render handle each, so a `Bindings` member has
// the size of the slot the CPU wrote.
struct ArrayBuffer {
  uint handle;
};
struct RawBuffer {
  uint handle;
};
struct RwRawBuffer {
  uint handle;
};
struct Texture {
  uint handle;
};
struct RwTexture {
  uint handle;
};
struct Tlas {
  uint handle;
};

layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) readonly buffer TavikRawBuffer {
  uint words[];
} tavik_rawBuffers[];
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) buffer TavikRwRawBuffer {
  uint words[];
} tavik_rwRawBuffers[];
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform texture2D tavik_textures2D[];
// The same sampled images seen with an unsigned-integer result type, for
// textures of *Uint formats (a float view of them is undefined).
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform utexture2D tavik_uintTextures2D[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform image2D tavik_rwTextures2D[];
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLERS_BINDING) uniform sampler tavik_samplers[TAVIK_SAMPLER_COUNT];
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_COMPARISON_SAMPLER_BINDING) uniform samplerShadow tavik_comparisonSampler;

// Raw buffers: 32-bit words at byte offsets (multiples of 4).
uint rawLoad(RawBuffer raw, uint byteOffset) {
  TAVIK_CHECK_BUFFER_ACCESS(raw.handle, false,
                            (byteOffset >> 2) < uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length()))
  return tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2];
}
bool tavikRwWordInBounds(RwRawBuffer raw, uint byteOffset) {
  return (byteOffset >> 2) < uint(tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

// The word count of bound buffer `raw` (`rwRawWordCount`: of `raw` bound for
// writing), right in every lane whatever buffers its neighbours name. Use these
// wherever the handle may differ between lanes (one read from a buffer, or
// picked by a lane's own index): lavapipe answers a length query of a
// non-uniformly indexed buffer with one lane's buffer for all the lanes of its
// subgroup, so a lane whose buffer is longer than that one's finds its words
// missing, and one whose buffer is shorter reads past its end. The length is
// asked once per distinct buffer among the lanes, with that buffer's index
// uniform across them. The ray-tracing stages may have no subgroup operations
// (lavapipe offers them in none): there each lane asks in a pass of its own,
// the only lane active. lavapipe runs queries for lanes a branch left idle too,
// whose handles may be unbound or garbage: the index asked stays inside the
// descriptor table (the Vulkan back end's pool holds 100 000 buffers).
uint tavikLengthQueryIndex(uint handle) { return handleIsValid(handle) ? min(handleIndex(handle), 99999u) : 0u; }
#ifdef TAVIK_RAY_TRACING_STAGE
#define TAVIK_PER_LANE_LENGTH(handle, array, member)                                     \
  uint count = 0u;                                                                        \
  for (uint lane = 0u; lane < gl_SubgroupSize; ++lane) {                                  \
    if (lane == gl_SubgroupInvocationID) {                                                \
      count = uint(array[nonuniformEXT(tavikLengthQueryIndex(handle))].member.length());  \
    }                                                                                     \
  }                                                                                       \
  return count;
#else
#define TAVIK_PER_LANE_LENGTH(handle, array, member)                                   \
  uint count = 0u;                                                                      \
  for (;;) {                                                                            \
    const uint first = subgroupBroadcastFirst(handle);                                  \
    if (first == handle) {                                                              \
      count = uint(array[nonuniformEXT(tavikLengthQueryIndex(first))].member.length()); \
      break;                                                                            \
    }                                                                                   \
  }                                                                                     \
  return count;
#endif
uint rawWordCount(RawBuffer raw) { TAVIK_PER_LANE_LENGTH(raw.handle, tavik_rawBuffers, words) }
uint rwRawWordCount(RwRawBuffer raw) { TAVIK_PER_LANE_LENGTH(raw.handle, tavik_rwRawBuffers, words) }
#undef TAVIK_PER_LANE_LENGTH
// Whether bound buffer `raw` holds a word at byte offset `byteOffset`, right
// in every lane (rawWordCount).
bool rawHasWord(RawBuffer raw, uint byteOffset) { return (byteOffset >> 2) < rawWordCount(raw); }
bool rwRawHasWord(RwRawBuffer raw, uint byteOffset) { return (byteOffset >> 2) < rwRawWordCount(raw); }
// Whether `raw` is a bound handle whose buffer holds a word at byte offset
// `byteOffset`. The handle is tested in a branch of its own: glslang turns
// `valid && length` into an unconditional logical and, and lavapipe then reads
// the descriptor of an empty slot, past the table.
bool rawHandleHasWord(RawBuffer raw, uint byteOffset) {
  if (!handleIsValid(raw.handle)) return false;
  return rawHasWord(raw, byteOffset);
}

uvec2 rawLoad2(RawBuffer raw, uint byteOffset) {
  return uvec2(rawLoad(raw, byteOffset), rawLoad(raw, byteOffset + 4u));
}
uvec4 rawLoad4(RawBuffer raw, uint byteOffset) {
  return uvec4(rawLoad2(raw, byteOffset), rawLoad2(raw, byteOffset + 8u));
}
uint rawLoad(RwRawBuffer raw, uint byteOffset) {
  TAVIK_CHECK_BUFFER_ACCESS(raw.handle, false, tavikRwWordInBounds(raw, byteOffset))
  return tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2];
}
void rawStore(RwRawBuffer raw, uint byteOffset, uint value) {
  TAVIK_CHECK_BUFFER_ACCESS(raw.handle, true, tavikRwWordInBounds(raw, byteOffset))
  tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2] = value;
}
uint rawAtomicAdd(RwRawBuffer raw, uint byteOffset, uint value) {
  TAVIK_CHECK_BUFFER_ACCESS(raw.handle, true, tavikRwWordInBounds(raw, byteOffset))
  return atomicAdd(tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2], value);
}
// Stores `value` where the word equals `compare`; returns the word before.
uint rawAtomicCompSwap(RwRawBuffer raw, uint byteOffset, uint compare, uint value) {
  TAVIK_CHECK_BUFFER_ACCESS(raw.handle, true, tavikRwWordInBounds(raw, byteOffset))
  return atomicCompSwap(tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2], compare,
                        value);
}

// Typed array buffers: `TAVIK_DECLARE_ARRAY_BUFFER(Type)` once per element type
// gives `Type arrayLoad_Type(ArrayBuffer array, uint index)`.
#define TAVIK_DECLARE_ARRAY_BUFFER(Type)                                                               \
  layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) readonly buffer    \
      TavikArrayBuffer_##Type {                                                                         \
    Type elements[];                                                                                    \
  } tavik_arrayBuffers_##Type[];                                                                        \
  Type arrayLoad_##Type(ArrayBuffer array, uint index) {                                                \
    TAVIK_CHECK_BUFFER_ACCESS(array.handle, false,                                                      \
        index < uint(tavik_arrayBuffers_##Type[nonuniformEXT(handleIndex(array.handle))].elements.length())) \
    return tavik_arrayBuffers_##Type[nonuniformEXT(handleIndex(array.handle))].elements[index];         \
  }

// Textures (2D views).
vec4 textureLoad(Texture tex, ivec2 texel, int mip) {
  TAVIK_CHECK_TEXTURE_ACCESS(tex.handle, false,
                             all(lessThan(uvec2(texel), uvec2(textureSize(tavik_textures2D[nonuniformEXT(
                                                                              handleIndex(tex.handle))], mip)))))
  return texelFetch(tavik_textures2D[nonuniformEXT(handleIndex(tex.handle))], texel, mip);
}
uvec4 textureLoadUint(Texture tex, ivec2 texel, int mip) {
  TAVIK_CHECK_TEXTURE_ACCESS(tex.handle, false,
                             all(lessThan(uvec2(texel), uvec2(textureSize(tavik_uintTextures2D[nonuniformEXT(
                                                                              handleIndex(tex.handle))], mip)))))
  return texelFetch(tavik_uintTextures2D[nonuniformEXT(handleIndex(tex.handle))], texel, mip);
}
vec4 textureSampleLevel(Texture tex, uint samplerIndex, vec2 uv, float lod) {
  // Sampling clamps or wraps by the sampler; only the handle is checked.
  TAVIK_CHECK_TEXTURE_ACCESS(tex.handle, false, true)
  return textureLod(sampler2D(tavik_textures2D[nonuniformEXT(handleIndex(tex.handle))],
                              tavik_samplers[nonuniformEXT(samplerIndex)]),
                    uv, lod);
}
ivec2 textureSize(Texture tex, int mip) {
  return textureSize(tavik_textures2D[nonuniformEXT(handleIndex(tex.handle))], mip);
}
bool tavikTexelInBounds(RwTexture tex, ivec2 texel) {
  return all(lessThan(uvec2(texel), uvec2(imageSize(tavik_rwTextures2D[nonuniformEXT(handleIndex(tex.handle))]))));
}
vec4 textureLoad(RwTexture tex, ivec2 texel) {
  TAVIK_CHECK_TEXTURE_ACCESS(tex.handle, false, tavikTexelInBounds(tex, texel))
  return imageLoad(tavik_rwTextures2D[nonuniformEXT(handleIndex(tex.handle))], texel);
}
void textureStore(RwTexture tex, ivec2 texel, vec4 value) {
  TAVIK_CHECK_TEXTURE_ACCESS(tex.handle, true, tavikTexelInBounds(tex, texel))
  imageStore(tavik_rwTextures2D[nonuniformEXT(handleIndex(tex.handle))], texel, value);
}

// Top-level acceleration structures, for shaders that trace rays inline.
#ifdef TAVIK_BINDLESS_RAY_QUERY
#extension GL_EXT_ray_query : require
layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING)
    uniform accelerationStructureEXT tavik_accelerationStructures[];
#define TAVIK_TLAS(tlas) tavik_accelerationStructures[nonuniformEXT(handleIndex((tlas).handle))]
#endif

// After `struct Bindings { ... };`: declares the set's buffer view and
// `Bindings loadBindings()`, which reads the whole set named by `bindingsOffset`.
#define TAVIK_DECLARE_BINDINGS()                                                                                   \
  layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) readonly buffer               \
      TavikBindingsBuffer {                                                                                        \
    Bindings bindings;                                                                                             \
  } tavik_bindingsBuffers[];                                                                                       \
  Bindings loadBindings() { return tavik_bindingsBuffers[nonuniformEXT(handleIndex(bindingsOffset))].bindings; }

#endif  // TAVIK_BINDLESS_GLSL
