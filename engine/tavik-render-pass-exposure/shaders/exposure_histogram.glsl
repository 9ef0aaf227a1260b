// The histogram's fixed point, shared by its writer and its reader.
#ifndef TAVIK_EXPOSURE_HISTOGRAM_GLSL
#define TAVIK_EXPOSURE_HISTOGRAM_GLSL

#define EXPOSURE_BINS 256u
// A pixel of full weight adds this much, split between the two bins around
// its position, so that the average recovers the position between bin centres.
#define EXPOSURE_WEIGHT_ONE 256.0

#endif  // TAVIK_EXPOSURE_HISTOGRAM_GLSL
