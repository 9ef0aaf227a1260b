// Neural BTF materials in shaders: the twenty bindings of one material, in
// the order `ImportedNeuBtf::bind_to_pass` appends them, and the evaluation of
// its SIREN networks. Include after bindless.glsl.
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

#endif  // TAVIK_NEUBTF_GLSL
