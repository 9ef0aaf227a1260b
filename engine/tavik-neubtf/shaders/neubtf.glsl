// Neural BTF materials in shaders: the twenty bindings of one material, in
// the order `ImportedNeuBtf::bind_to_pass` appends them, the evaluation of
// its SIREN networks and the material's response to a light that the frame
// renderers' neural passes share. Include after bindless.glsl.
//
// Networks hold 32-bit floats, weights row-major [out, in]. Layers 0 to 2
// compute h' = sin(omega * (b + W h)), layer 3 computes b + W h; each sum
// starts from the bias and adds the products in input order, as the CPU
// reference (`tavik_neubtf::evaluate_siren`) does.
#ifndef TAVIK_NEUBTF_GLSL
#define TAVIK_NEUBTF_GLSL

// The material reader refuses wider networks.
#define NEUBTF_MAX_WIDTH 64

struct NeuBtfNetwork {
  RawBuffer w0;
  RawBuffer b0;
  RawBuffer w1;
  RawBuffer b1;
  RawBuffer w2;
  RawBuffer b2;
  RawBuffer w3;
  RawBuffer b3;
};

struct NeuBtfBindings {
  Texture offsetInput;
  NeuBtfNetwork offsetNetwork;
  Texture mainInput;
  NeuBtfNetwork mainNetwork;
  RawBuffer mainOmega;
  Texture albedo;
};

uint neubtfWordCount(RawBuffer raw) {
  return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

// Input, output and hidden width, read from the tensors' sizes.
uvec3 neubtfNetworkWidths(NeuBtfNetwork net) {
  const uint hidden = neubtfWordCount(net.b0);
  return uvec3(neubtfWordCount(net.w0) / max(hidden, 1u), neubtfWordCount(net.b3), hidden);
}

float neubtfLoad(RawBuffer raw, uint index) { return uintBitsToFloat(rawLoad(raw, index * 4u)); }

// h[0 .. rows) = b + W x[0 .. columns), then sin(omega * h) unless `linear`.
void neubtfLayer(RawBuffer w, RawBuffer b, uint rows, uint columns, float omega, bool linear,
                 in float x[NEUBTF_MAX_WIDTH], out float h[NEUBTF_MAX_WIDTH]) {
  columns = min(columns, uint(NEUBTF_MAX_WIDTH));
  for (uint row = 0u; row < NEUBTF_MAX_WIDTH; ++row) {
    if (row >= rows) {
      h[row] = 0.0;
      continue;
    }
    precise float sum = neubtfLoad(b, row);
    for (uint k = 0u; k < columns; ++k) {
      precise float product = neubtfLoad(w, row * columns + k) * x[k];
      sum += product;
    }
    h[row] = linear ? sum : sin(omega * sum);
  }
}

// `widths` = (input, output, hidden); `x` holds the input, `y` receives the output.
void neubtfEvaluateSiren(NeuBtfNetwork net, uvec3 widths, float omega, in float x[NEUBTF_MAX_WIDTH],
                         out float y[NEUBTF_MAX_WIDTH]) {
  float a[NEUBTF_MAX_WIDTH];
  float c[NEUBTF_MAX_WIDTH];
  neubtfLayer(net.w0, net.b0, widths.z, widths.x, omega, false, x, a);
  neubtfLayer(net.w1, net.b1, widths.z, widths.z, omega, false, a, c);
  neubtfLayer(net.w2, net.b2, widths.z, widths.z, omega, false, c, a);
  neubtfLayer(net.w3, net.b3, widths.y, widths.z, omega, true, a, y);
}

ivec2 neubtfNearestTexel(Texture grid, vec2 uv) {
  const ivec2 size = textureSize(grid, 0);
  return clamp(ivec2(floor(fract(uv) * vec2(size))), ivec2(0), size - 1);
}

// A material's response at texture coordinate `uv`, toward the viewer
// `toViewer`, of light from `toLight` (unit world-space vectors), per unit
// irradiance and without the light's cosine:
//   offset network input: the offset grid's level-0 texel at uv (4 values), v
//   uv' = uv + the offset network's first two outputs
//   main network input: the main grid's level-0 texel at uv' (4 values), l, v
//   response = max(main outputs 0-2, 0)
// `albedo` receives the albedo texel at uv'. Inputs past a network's width
// are dropped, missing ones are zero. Grids are read at the nearest texel of
// the wrapped coordinate.
vec3 neubtfResponse(NeuBtfBindings m, vec2 uv, vec3 toLight, vec3 toViewer, float offsetOmega, out vec4 albedo) {
  const uvec3 offsetWidths = neubtfNetworkWidths(m.offsetNetwork);
  const uvec3 mainWidths = neubtfNetworkWidths(m.mainNetwork);
  float x[NEUBTF_MAX_WIDTH];
  float y[NEUBTF_MAX_WIDTH];
  const vec4 o = textureLoad(m.offsetInput, neubtfNearestTexel(m.offsetInput, uv), 0);
  const float offsetIn[7] = float[7](o.x, o.y, o.z, o.w, toViewer.x, toViewer.y, toViewer.z);
  for (uint k = 0u; k < NEUBTF_MAX_WIDTH; ++k) x[k] = k < min(offsetWidths.x, 7u) ? offsetIn[k] : 0.0;
  neubtfEvaluateSiren(m.offsetNetwork, offsetWidths, offsetOmega, x, y);
  const vec2 shifted = uv + vec2(offsetWidths.y > 0u ? y[0] : 0.0, offsetWidths.y > 1u ? y[1] : 0.0);
  const vec4 f = textureLoad(m.mainInput, neubtfNearestTexel(m.mainInput, shifted), 0);
  const float mainIn[10] =
      float[10](f.x, f.y, f.z, f.w, toLight.x, toLight.y, toLight.z, toViewer.x, toViewer.y, toViewer.z);
  for (uint k = 0u; k < NEUBTF_MAX_WIDTH; ++k) x[k] = k < min(mainWidths.x, 10u) ? mainIn[k] : 0.0;
  neubtfEvaluateSiren(m.mainNetwork, mainWidths, neubtfLoad(m.mainOmega, 0u), x, y);
  vec3 response = vec3(0.0);
  for (uint k = 0u; k < min(mainWidths.y, 3u); ++k) response[k] = max(y[k], 0.0);
  albedo = textureLoad(m.albedo, neubtfNearestTexel(m.albedo, shifted), 0);
  return response;
}

#endif  // TAVIK_NEUBTF_GLSL
