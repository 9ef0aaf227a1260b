#version 460
// "clear-all-counters": zeroes a ray queue's counter and the shadow-ray counter.
#include "wavefront_common.glsl"

struct Bindings {
  RwRawBuffer queueCounter;
  RwRawBuffer shadowCounter;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  rawStore(b.queueCounter, 0u, 0u);
  rawStore(b.shadowCounter, 0u, 0u);
}
