// Tessellating a logo-sized drawing (a 1550 × 976.5534 view of 24 filled
// outlines of 64 corners, 8 stroked lines with round joins and a ring mask)
// with tolerance 0.01, against the baseline of the GLU tessellator filling the
// same 24 outlines alone. Read Tessellate as a ratio to GluFillOnly: what the
// strokes, the mask, the colour and draw-range bookkeeping add to the fill.

#include <benchmark/benchmark.h>

#include <GL/glu.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tavik_svg/parser.hpp"
#include "tavik_svg/tesselator.hpp"

namespace {

using Outline = std::vector<std::array<double, 3>>;

// Holds one set of shapes in two forms, corner lists for GLU and SVG text for the parser, so both
// benchmarks fill the same outlines, apart from the text's rounding to six decimals.
struct Drawing {
  std::vector<Outline> outlines;
  std::string svg;

  Drawing() {
    // The fixed seed repeats the same drawing on every run, which keeps timings comparable.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string body;
    for (int shape = 0; shape < 24; ++shape) {
      // The draw order matters, since swapping two initialisers changes every shape. Centres stay
      // 100 or more inside the view and r stays at most 100, so no outline leaves it: the lowest
      // reaches 876 + 100 = 976.
      const double cx = 100 + 1350 * unit(random), cy = 100 + 776 * unit(random), r = 40 + 60 * unit(random);
      Outline outline;
      std::string d;
      for (int i = 0; i < 64; ++i) {
        // The radius swings between 0.4 r and r in five lobes and stays positive, so an outline
        // never crosses itself.
        const double a = 2 * std::numbers::pi * i / 64, wobble = r * (0.7 + 0.3 * std::sin(5 * a + shape));
        outline.push_back({cx + wobble * std::cos(a), cy + wobble * std::sin(a), 0.0});
        d += (i == 0 ? "M" : " L") + std::to_string(outline.back()[0]) + " " + std::to_string(outline.back()[1]);
      }
      outlines.push_back(std::move(outline));
      body += "<path fill=\"#fd663a\" d=\"" + d + " Z\"/>";
    }
    for (int line = 0; line < 8; ++line) {
      std::string d = "M" + std::to_string(100 + 150 * line) + " 900";
      for (int i = 1; i < 12; ++i) {
        // Climbs by 30 and 90 in turn (900, 870, 780, 750), so each inner corner bends and needs a
        // join.
        d += " L" + std::to_string(100 + 150 * line + 10 * i) + " " + std::to_string(900 - 60 * i + 30 * (i % 2));
      }
      body += "<path fill=\"none\" stroke=\"#1f2a44\" stroke-width=\"12\" stroke-linejoin=\"round\" d=\"" + d + "\"/>";
    }
    svg =
        "<svg viewBox=\"0 0 1550 976.5534\"><mask id=\"ring\"><path fill=\"#fff\" d=\"M775 488 m-400 0 a400 400 0 1 0 "
        "800 0 a400 400 0 1 0 -800 0 Z\"/></mask><g mask=\"url(#ring)\">" +
        body + "</g></svg>";
  }
};

const Drawing& drawing() {
  static const Drawing instance;
  return instance;
}

void Tessellate(benchmark::State& state) {
  // Parsing and building the drawing happen before the loop, so neither is timed.
  const auto document = tavik_svg::parser::parse(drawing().svg, 1.0);
  if (!document) {
    state.SkipWithError(document.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    // The result dies inside the iteration, so freeing it is timed too.
    auto out = tavik_svg::tesselator::tessellate(*document, 0.01F);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->indices.data());
  }
}

extern "C" {
static void count_vertex(void*, void* data) { ++*static_cast<std::size_t*>(data); }
static void ignore_edge_flag(GLboolean) {}
static void combine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
  (void)data;
  // One slot is enough because count_vertex never reads the vertex pointer GLU hands back.
  static thread_local std::array<GLdouble, 3> scratch;
  scratch = {coords[0], coords[1], coords[2]};
  *out = scratch.data();
}
}

void GluFillOnly(benchmark::State& state) {
  GLUtesselator* tess = gluNewTess();
  using Callback = void (*)();
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&count_vertex));
  // Registering an edge flag callback makes GLU emit separate triangles instead of fans and
  // strips, so a 64-corner outline counts 62 × 3 = 186 vertices.
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG, reinterpret_cast<Callback>(&ignore_edge_flag));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&combine));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  gluTessNormal(tess, 0, 0, 1);
  // A copy, because gluTessVertex takes non-const coordinates.
  std::vector<Outline> outlines = drawing().outlines;
  for (auto _ : state) {
    std::size_t vertices = 0;
    for (Outline& outline : outlines) {
      gluTessBeginPolygon(tess, &vertices);
      gluTessBeginContour(tess);
      // GLU keeps these pointers until the polygon ends, so the outline must not reallocate before
      // then.
      for (auto& p : outline) gluTessVertex(tess, p.data(), p.data());
      gluTessEndContour(tess);
      gluTessEndPolygon(tess);
    }
    benchmark::DoNotOptimize(vertices);
  }
  gluDeleteTess(tess);
}

}  // namespace

BENCHMARK(Tessellate)->Unit(benchmark::kMicrosecond);
BENCHMARK(GluFillOnly)->Unit(benchmark::kMicrosecond);
