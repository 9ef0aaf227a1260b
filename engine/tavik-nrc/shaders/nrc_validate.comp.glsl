#version 460
// Before training reads them: the counters the path tracers wrote are held
// to the buffers' capacities, so no later pass reads past the vertices.
#include "nn.glsl"

struct Bindings {
  uint inferenceWidth;
  uint inferenceHeight;
  uint trainingWidth;
  uint trainingHeight;
  uint spp;
  uint inferenceVertexCount;
  uint trainingVertexCount;
  uint trainingPaths;
  uint maxTrainingBounces;
  RwRawBuffer inferenceVertices;
  RwRawBuffer inferenceCounter;
  RwRawBuffer inferenceIds;
  RwRawBuffer trainingVertices;
  RwRawBuffer trainingCounter;
  RwRawBuffer trainingInfos;
  RwRawBuffer terminatingCounter;
  RwRawBuffer terminatingVertices;
  RwRawBuffer terminatingInfos;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings bindings = loadBindings();
  rawStore(bindings.trainingCounter, 0u, min(rawLoad(bindings.trainingCounter, 0u), bindings.trainingVertexCount));
  rawStore(bindings.terminatingCounter, 0u, min(rawLoad(bindings.terminatingCounter, 0u), bindings.trainingPaths));
  rawStore(bindings.inferenceCounter, 0u, min(rawLoad(bindings.inferenceCounter, 0u), bindings.inferenceVertexCount));
}
