#pragma once
// What every sampling test shader repeats after its `Bindings`: the bindings
// themselves, 64-wide groups, a PCG hash for the random numbers and the start
// of `main` with the bindings in `b` and the invocation index in `i`. A
// string literal, so that it joins the shaders' own literals.
#define TAVIK_SAMPLE_SHADER_PROLOGUE                                         \
  "TAVIK_DECLARE_BINDINGS()\n"                                               \
  "layout(local_size_x = 64) in;\n"                                          \
  "uint pcg(uint v) {\n"                                                     \
  "  uint state = v * 747796405u + 2891336453u;\n"                           \
  "  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;\n" \
  "  return (word >> 22u) ^ word;\n"                                         \
  "}\n"                                                                      \
  "void main() {\n"                                                          \
  "  Bindings b = loadBindings();\n"                                         \
  "  const uint i = gl_GlobalInvocationID.x;\n"
