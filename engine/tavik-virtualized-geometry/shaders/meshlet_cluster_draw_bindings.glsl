// The bindings of "meshlet-raster-cluster-draw", shared by its three stages.
#ifndef MESHLET_CLUSTER_DRAW_BINDINGS_GLSL
#define MESHLET_CLUSTER_DRAW_BINDINGS_GLSL
#include "bindless.glsl"
#include "meshlet_cluster_layout.glsl"
#include "virtual_texture.glsl"

struct Bindings {
  mat4 viewProjection;
  vec2 extent;
  uint cullBackFaces;   // meshlet-cluster-draw-flag-a
  uint cullFrontFaces;  // meshlet-cluster-draw-flag-b
  uint sliceShift;      // the main pool's pages per slice, as a power of two
  uint cutOuts;         // 1: instances flagged cut-out test their material's alpha
  uint materialModel;   // the material records' model (material_surface_alpha.glsl)
  RawBuffer drawables;
  RawBuffer instanceDescs;
  RawBuffer clusterDescs;
  RawBuffer pageTable;
  RawBuffer pageDataHandles;  // one render handle per slice of the main pool
  RawBuffer skinnedRootPages;      // the frame's parity, one word per instance record
  RawBuffer skinnedPageTable;      // the frame's skinned pool: one render handle per slice
  RawBuffer skinnedPoolPageTable;  // the same pool's page table
  RawBuffer meshBuffer;
  RawBuffer nodeTransforms;  // per node index: the object-to-world matrix, column-major
  RawBuffer materials;       // the scene's material records, one per global mesh part
  RawBuffer nodeMeshParts;   // per node index: its first global mesh part
  VtSlots virtualTextures;   // the frame's virtual-texturing set; absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

#endif
