// What the trace and neural shading kernels share about hits on neural
// materials: how a hit's material is found and the 48-byte shading record
// the trace pass writes into its material's bucket. Each of the k materials
// has a bucket of one record per ray slot (n records), material i's first at
// record i * n.
#ifndef WAVEFRONT_NEUBTF_GLSL
#define WAVEFRONT_NEUBTF_GLSL

const uint kWfNoNeuralMaterial = 0xFFFFFFFFu;
// Pixel, hit point (3 floats), packed ray direction, packed normal facing the
// ray, packed texture coordinates (packHitTexCoord), five unused words.
const uint kWfNeuralRecordBytes = 48u;

// The neural material of mesh part `part` among `count`: the lookup holds
// per part 0 (none) or the material's position plus one. None without a
// lookup, for a part past it or an index past `count`.
uint wfNeuralMaterialOf(RawBuffer lookup, uint count, uint part) {
  if (!handleIsValid(lookup.handle) || count == 0u) return kWfNoNeuralMaterial;
  const uint index = part < rawWordCount(lookup) ? rawLoad(lookup, part * 4u) : 0u;
  return index >= 1u && index <= count ? index - 1u : kWfNoNeuralMaterial;
}

uint wfNeuralRecordAt(uint material, uint entry, uint bucketSize) {
  return (material * bucketSize + entry) * kWfNeuralRecordBytes;
}

#endif  // WAVEFRONT_NEUBTF_GLSL
