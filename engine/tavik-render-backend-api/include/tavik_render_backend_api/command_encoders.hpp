#pragma once
// The back-end-independent command encoders, for code that records several
// kinds of work: render, compute, DMA, acceleration-structure, ray-tracing and
// video encoders, their packets and the profiling-scope context.

#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/command_encoder.hpp"
#include "tavik_render_backend_api/command_packets.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/encoder_profiling.hpp"
#include "tavik_render_backend_api/raytrace_encoder.hpp"
#include "tavik_render_backend_api/render_encoder.hpp"
#include "tavik_render_backend_api/video_encoder.hpp"
