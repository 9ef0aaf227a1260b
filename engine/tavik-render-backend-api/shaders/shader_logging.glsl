// Shader logging (GLSL 4.60, Vulkan): shaders report what they cannot report
// themselves (failed warnings and assertions, printed values, out-of-bounds
// bindless accesses, invalid handles) by appending 24-byte packets to the log
// buffer of the command buffer they run in; the CPU decodes the buffer once the
// command buffer has finished (shader_logging.hpp holds the format).
// bindless.glsl includes this file after its push-constant block.
//
// Switches, set by the shader compilation for devices that ask for them:
//   SHADER_LOGGING             PRINT, WARNING, ASSERT, ASSERT_SCALAR and
//                              ASSERT_ALL_LANES_ACTIVE write packets; without it
//                              they expand to nothing.
//   SHADER_VALIDATION          bindless accesses check their handle against the
//                              version heap (with SHADER_LOGGING).
//   BOUNDS_CHECK               bindless accesses check their element or texel
//                              against the resource's size (with SHADER_LOGGING).
//   SHADER_LOGGING_MAX_PRINTS  prints stop once the counter passes this value.
//   TAVIK_SHADER_STAGE         the stage written into packets (TAVIK_STAGE_*);
//                              Invalid when the compilation does not say.
#ifndef TAVIK_SHADER_LOGGING_GLSL
#define TAVIK_SHADER_LOGGING_GLSL

// Plain integers so that `#if TAVIK_SHADER_STAGE == ...` works.
#define TAVIK_STAGE_VERTEX 0
#define TAVIK_STAGE_PIXEL 1
#define TAVIK_STAGE_GEOMETRY 2
#define TAVIK_STAGE_HULL 3
#define TAVIK_STAGE_DOMAIN 4
#define TAVIK_STAGE_COMPUTE 5
#define TAVIK_STAGE_AMPLIFICATION 6
#define TAVIK_STAGE_MESH 7
#define TAVIK_STAGE_LIBRARY 8
#define TAVIK_STAGE_INVALID 9
#ifndef TAVIK_SHADER_STAGE
#define TAVIK_SHADER_STAGE TAVIK_STAGE_INVALID
#endif

#define MAX_ALLOWED_SHADER_MESSAGES 8192u

#define kShaderLogWarningId 0u
#define kShaderLogAssertId 1u
#define kShaderLogValidationId 2u
#define kShaderLogPrintId 3u
#define kShaderLogOutOfBoundsAccessId 4u

#define kShaderPrintTypeFloat 0u
#define kShaderPrintTypeFloat2 1u
#define kShaderPrintTypeFloat3 2u
#define kShaderPrintTypeFloat4 3u
#define kShaderPrintTypeUint 4u
#define kShaderPrintTypeUint2 5u
#define kShaderPrintTypeUint3 6u
#define kShaderPrintTypeUint4 7u
#define kShaderPrintTypeUnsupported 8u

#define kValidationTypeResourceTag 0u
#define kValidationTypeResourceAccess 1u
#define kValidationTypeVersion 2u

#ifdef SHADER_LOGGING
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require

// The log buffer as 32-bit words: word 0 is the message counter, packet n
// occupies words 6·(n+1) ... 6·(n+1)+5.
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) buffer TavikShaderLogBuffer {
  uint words[];
} tavik_shaderLogBuffers[];
#define TAVIK_SHADER_LOG tavik_shaderLogBuffers[handleIndex(infoBufferHandleU32)]

uvec2 createShaderLogHeader(uint messageType, uint line, uint printType) {
  return uvec2(uint(TAVIK_SHADER_STAGE) | (messageType << 4) | ((line & 0xFFFFFFu) << 7),
               (commandIndex & 0xFFFFFFu) | (printType << 24));
}

// Slot `n` as counted by the counter; beyond the capacity nothing is stored
// (the decoder still sees the real count and warns).
void storeShaderLogPacket(uint n, uvec2 header) {
  if (n >= MAX_ALLOWED_SHADER_MESSAGES) return;
  uint base = (n + 1u) * 6u;
  TAVIK_SHADER_LOG.words[base] = header.x;
  TAVIK_SHADER_LOG.words[base + 1u] = header.y;
}

void storeCustomShaderPacket(uint n, uvec2 header, uvec4 data) {
  if (n >= MAX_ALLOWED_SHADER_MESSAGES) return;
  storeShaderLogPacket(n, header);
  uint base = (n + 1u) * 6u + 2u;
  TAVIK_SHADER_LOG.words[base] = data.x;
  TAVIK_SHADER_LOG.words[base + 1u] = data.y;
  TAVIK_SHADER_LOG.words[base + 2u] = data.z;
  TAVIK_SHADER_LOG.words[base + 3u] = data.w;
}

uint tavikCountShaderMessage() { return atomicAdd(TAVIK_SHADER_LOG.words[0], 1u); }

// The condition is passed in (not tested by the macro) so that WARNING and
// ASSERT are single expressions, safe under an unbraced if/else.
void shaderWarningInternal(bool condition, uint line) {
  if (condition) return;
  storeShaderLogPacket(tavikCountShaderMessage(),
                       createShaderLogHeader(kShaderLogWarningId, line, kShaderPrintTypeUnsupported));
}

void shaderAssertInternal(bool condition, uint line) {
  if (condition) return;
  storeShaderLogPacket(tavikCountShaderMessage(),
                       createShaderLogHeader(kShaderLogAssertId, line, kShaderPrintTypeUnsupported));
}

void tavikStorePrint(uint printType, uvec4 data, uint line) {
#ifdef SHADER_LOGGING_MAX_PRINTS
  if (TAVIK_SHADER_LOG.words[0] > uint(SHADER_LOGGING_MAX_PRINTS)) return;
#endif
  storeCustomShaderPacket(tavikCountShaderMessage(), createShaderLogHeader(kShaderLogPrintId, line, printType), data);
}

// One overload per printable type; values wider than 16 bytes have none and
// do not compile.
void shaderPrintInternal(float value, uint line) {
  tavikStorePrint(kShaderPrintTypeFloat, uvec4(floatBitsToUint(value), 0u, 0u, 0u), line);
}
void shaderPrintInternal(vec2 value, uint line) {
  tavikStorePrint(kShaderPrintTypeFloat2, uvec4(floatBitsToUint(value), 0u, 0u), line);
}
void shaderPrintInternal(vec3 value, uint line) {
  tavikStorePrint(kShaderPrintTypeFloat3, uvec4(floatBitsToUint(value), 0u), line);
}
void shaderPrintInternal(vec4 value, uint line) {
  tavikStorePrint(kShaderPrintTypeFloat4, floatBitsToUint(value), line);
}
void shaderPrintInternal(uint value, uint line) { tavikStorePrint(kShaderPrintTypeUint, uvec4(value, 0u, 0u, 0u), line); }
void shaderPrintInternal(uvec2 value, uint line) { tavikStorePrint(kShaderPrintTypeUint2, uvec4(value, 0u, 0u), line); }
void shaderPrintInternal(uvec3 value, uint line) { tavikStorePrint(kShaderPrintTypeUint3, uvec4(value, 0u), line); }
void shaderPrintInternal(uvec4 value, uint line) { tavikStorePrint(kShaderPrintTypeUint4, value, line); }
// Signed values print as their bits read unsigned.
void shaderPrintInternal(int value, uint line) { shaderPrintInternal(uint(value), line); }
void shaderPrintInternal(ivec2 value, uint line) { shaderPrintInternal(uvec2(value), line); }
void shaderPrintInternal(ivec3 value, uint line) { shaderPrintInternal(uvec3(value), line); }
void shaderPrintInternal(ivec4 value, uint line) { shaderPrintInternal(uvec4(value), line); }

#define PRINT(value) shaderPrintInternal(value, __LINE__)
#define WARNING(condition) shaderWarningInternal(condition, __LINE__)
#define ASSERT(condition) shaderAssertInternal(condition, __LINE__)
// `x` is the same in every active lane.
#define ASSERT_SCALAR(x) shaderAssertInternal(subgroupBroadcastFirst(x) == (x), __LINE__)
#define ASSERT_ALL_LANES_ACTIVE() shaderAssertInternal(subgroupBallotBitCount(subgroupBallot(true)) == gl_SubgroupSize, __LINE__)

#else  // SHADER_LOGGING
#define PRINT(value)
#define WARNING(condition)
#define ASSERT(condition)
#define ASSERT_SCALAR(x)
#define ASSERT_ALL_LANES_ACTIVE()
#endif  // SHADER_LOGGING

#if defined(SHADER_LOGGING) && defined(SHADER_VALIDATION)
// One version per bindless slot, at the slot's index (the heap covers the
// whole bindless table).
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) readonly buffer TavikVersionHeap {
  uint versions[];
} tavik_versionHeaps[];

// True when `handle` may be used as a resource of `expectedTag` (and written,
// when `writable`); otherwise writes one validation packet naming the first
// failed check in the order tag, access, version.
bool validateResourceInternal(bool writable, uint expectedTag, uint handle) {
  uint index = handleIndex(handle);
  // An index past the heap (a corrupt or invalid handle) cannot have the right
  // version. The heap is read in a branch of its own: as a selection the read
  // ran for such an index too, past the heap's end.
  bool indexInHeap = index < uint(tavik_versionHeaps[handleIndex(versionHeapU32)].versions.length());
  uint expectedVersion = 0u;
  if (indexInHeap) {
    expectedVersion = tavik_versionHeaps[handleIndex(versionHeapU32)].versions[index];
  }
  bool tagOk = handleTag(handle) == expectedTag;
  bool accessOk = !writable || handleIsWritable(handle);
  bool versionOk = indexInHeap && handleVersion(handle) == expectedVersion;
  if (tagOk && accessOk && versionOk) return true;

  uint validationType = !tagOk ? kValidationTypeResourceTag
                               : (!accessOk ? kValidationTypeResourceAccess : kValidationTypeVersion);
  uvec4 data = uvec4(validationType | (expectedTag << 2) | ((expectedVersion & 0x3Fu) << 4), handle, 0u, 0u);
  uvec2 header = createShaderLogHeader(kShaderLogValidationId, 0u, kShaderPrintTypeUnsupported);
#if TAVIK_SHADER_STAGE == TAVIK_STAGE_LIBRARY
  // Library stages do not count the packet; they overwrite slot 0. The counter
  // is raised to at least 1 so that the decoder, which stops at a zero count,
  // still sees it.
  atomicMax(TAVIK_SHADER_LOG.words[0], 1u);
  storeCustomShaderPacket(0u, header, data);
#else
  storeCustomShaderPacket(tavikCountShaderMessage(), header, data);
#endif
  return false;
}
#endif

#if defined(SHADER_LOGGING) && defined(BOUNDS_CHECK)
void accessOutOfBoundsViolationPacket(uint handle, uint line) {
  storeCustomShaderPacket(tavikCountShaderMessage(),
                          createShaderLogHeader(kShaderLogOutOfBoundsAccessId, line, kShaderPrintTypeUint),
                          uvec4(handleIndex(handle), 0u, 0u, 0u));
}
#endif

// The hooks of the bindless access functions. `inBounds` is evaluated only
// with BOUNDS_CHECK; the access itself goes ahead either way.
#if defined(SHADER_LOGGING) && (defined(SHADER_VALIDATION) || defined(BOUNDS_CHECK))
void tavikCheckResourceAccess(uint handle, uint expectedTag, bool writable, bool inBounds, uint line) {
#ifdef SHADER_VALIDATION
  validateResourceInternal(writable, expectedTag, handle);
#endif
#ifdef BOUNDS_CHECK
  if (!inBounds) accessOutOfBoundsViolationPacket(handle, line);
#endif
}
#ifdef BOUNDS_CHECK
#define TAVIK_ACCESS_IN_BOUNDS(inBounds) (inBounds)
#else
#define TAVIK_ACCESS_IN_BOUNDS(inBounds) true
#endif
#define TAVIK_CHECK_BUFFER_ACCESS(handle, writable, inBounds) \
  tavikCheckResourceAccess(handle, TAVIK_TAG_BUFFER, writable, TAVIK_ACCESS_IN_BOUNDS(inBounds), __LINE__);
#define TAVIK_CHECK_TEXTURE_ACCESS(handle, writable, inBounds) \
  tavikCheckResourceAccess(handle, TAVIK_TAG_TEXTURE, writable, TAVIK_ACCESS_IN_BOUNDS(inBounds), __LINE__);
#endif

#endif  // TAVIK_SHADER_LOGGING_GLSL
