#version 460
// An animation sampled at the time its request carries (push word 0).
#include "channel_sampling.glsl"

float sampleTime() { return uintBitsToFloat(userData0); }
