/*
 * Drives the tolmar request handlers through RenderGraphBridge without a GPU or a socket. Each
 * request runs in handlers::route on a second thread, while the test thread alternates bridge.pump
 * with a fake graph frame until the reply is ready. The two sides meet only in the shared
 * TolmarState and the bridge's inspection link, so a read-back gets its data only while that loop
 * keeps turning. The test checks replies, the files they name, and that nothing stays pending.
 */
#include "tavik_tolmar_server/render_graph_bridge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "tavik_tolmar_server/handlers.hpp"
#include "test_support.hpp"

namespace {

using namespace tavik_tolmar_server;
namespace rg = tavik_render_graph;
using tavik_render_backend_api_types::TextureFormat;

constexpr std::string_view kSnapshot =
    R"({"resources":[{"name":"Scene Color","final_version":1,"stripped":false,"resource_type":"Texture"},)"
    R"({"name":"Lights","final_version":1,"stripped":false,"resource_type":"Buffer"}],)"
    R"("pass_groups":[{"passes":[{"name":"Shade","pass_index":0,"reads":[],"writes":[{"index":0,"version":1}]}],)"
    R"("resource_creation_count":1,"resource_free_count":0}]})";

// Stands in for the render graph's side of the link: publishes while asked to,
// answers "Scene Color" (2x2 RGBA8 with 256-byte rows, as the GPU copy pads
// them) and "Lights", and drops any other name as an unknown resource.
struct FakeGraph {
  // Buffer and texture replies share this counter, and a dropped request does not advance it.
  std::uint64_t next_number = 0;
  // Filled before the name is checked, so texture requests for unknown names are recorded too.
  std::vector<std::uint8_t> extras;

  static std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
  }

  void frame(rg::InspectionLink& link) {
    if (link.snapshot_requested()) link.publish_snapshot(std::string(kSnapshot));
    for (rg::InspectionReadbackRequest& request : link.requests.drain()) {
      if (auto* buffer = std::get_if<rg::InspectionBufferRequest>(&request)) {
        // 250 is above 127, so the later file comparison also covers a byte that is negative where
        // char is signed.
        if (buffer->name == "Lights") (void)buffer->reply.send({next_number++, bytes_of({1, 2, 3, 250}), std::nullopt});
        continue;
      }
      auto& texture = std::get<rg::InspectionTextureRequest>(request);
      extras.push_back(texture.extra);
      if (texture.name != "Scene Color") continue;
      // One padded row of 256 bytes plus the 8 bytes of the last row's two texels, which carries
      // no padding: 264 in all.
      std::vector<std::byte> bytes(256 + 8, std::byte{0});
      const std::array<std::array<int, 4>, 4> texels{
          {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 9}}};
      for (int i = 0; i < 4; ++i) {
        // Texel i goes to row i / 2 and column i % 2: for i = 3, c = 0 the offset is 256 + 4 =
        // 260.
        for (int c = 0; c < 4; ++c) bytes[(i / 2) * 256 + (i % 2) * 4 + c] = static_cast<std::byte>(texels[i][c]);
      }
      (void)texture.reply.send(
          {next_number++, std::move(bytes),
           rg::InspectionTextureLayout{TextureFormat::R8g8b8a8Unorm, 2, 2, 1, 4, 256, texture.extra}});
    }
  }
};

class RenderGraphBridgeTest : public ::testing::Test {
 protected:
  // Serves one request on another thread, as the server thread would, while
  // this thread plays the render thread: pump the bridge, run a graph frame.
  handlers::Reply serve(std::string method, std::string target, std::string body = "") {
    // The worker captures this local by reference, so it must outlive the call; the loop below
    // leaves only once the reply is ready.
    handlers::Request request{std::move(method), std::move(target), std::move(body)};
    auto reply = std::async(std::launch::async, [&] {
      return handlers::route(request, *state, shutting_down,
                             handlers::Waits{std::chrono::seconds(20), {}, std::chrono::seconds(20)});
    });
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      bridge.pump(dir.path());
      graph.frame(*bridge.link());
    }
    auto got = reply.get();
    EXPECT_TRUE(got.has_value());
    // EXPECT_TRUE does not leave the function, so an empty result becomes a default Reply instead
    // of being dereferenced.
    return got.value_or(handlers::Reply{});
  }

  // Declared before the bridge because the bridge is constructed from it, and members initialise
  // in this order.
  std::shared_ptr<TolmarState> state = std::make_shared<TolmarState>();
  RenderGraphBridge bridge{state};
  FakeGraph graph;
  std::atomic<bool> shutting_down{false};
  tolmar_test::ScratchDir dir;
};

TEST_F(RenderGraphBridgeTest, ReadbacksAndSnapshotsCrossTheBridge) {
  const handlers::Reply summary = serve("GET", "/api/render-graph/summary");
  EXPECT_EQ(summary.status, 200);
  EXPECT_EQ(summary.body,
            R"({"total_resources":2,"active_resources":2,"stripped_resources":0,"total_passes":1,"pass_groups":1,)"
            R"("resource_types":{"Texture":1,"Buffer":1}})");

  // The body names no output; the extras check at the end expects Png for it, which pins the
  // default.
  const handlers::Reply png = serve("POST", "/api/readback/texture", R"({"resource_name":"Scene Color"})");
  ASSERT_EQ(png.status, 200) << png.body;
  const Json png_reply = Json::parse(png.body);
  EXPECT_EQ(png_reply["texture_info"]["width"], 2);
  EXPECT_EQ(png_reply["texture_info"]["row_pitch_bytes"], 256);
  unsigned width = 0, height = 0;
  const auto pixels = tolmar_test::read_png(png_reply["output_file"].get<std::string>(), width, height);
  ASSERT_EQ(std::tie(width, height), std::make_tuple(2u, 2u));
  EXPECT_EQ(pixels[0], (std::array<unsigned, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixels[1], (std::array<unsigned, 4>{0, 255, 0, 255}));
  // The first texel of the second row sits at byte 256. Stepping by the 8 visible bytes would read
  // zero padding here instead of blue.
  EXPECT_EQ(pixels[2], (std::array<unsigned, 4>{0, 0, 255, 255}));

  const handlers::Reply raw = serve("POST", "/api/readback/buffer", R"({"resource_name":"Lights"})");
  ASSERT_EQ(raw.status, 200) << raw.body;
  std::ifstream file(Json::parse(raw.body)["raw_file"].get<std::string>(), std::ios::binary);
  const std::vector<char> written{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(written, (std::vector<char>{1, 2, 3, static_cast<char>(250)}));

  // A name the graph does not know is answered at once, not after the wait runs out.
  const handlers::Reply missing = serve("POST", "/api/readback/texture", R"({"resource_name":"Nope","output":"exr"})");
  EXPECT_EQ(missing.status, 500);
  // Only the two texture requests appear, in the order sent; the buffer request in between adds
  // nothing.
  EXPECT_EQ(graph.extras, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(TextureOutput::Png),
                                                     static_cast<std::uint8_t>(TextureOutput::Exr)}));
  EXPECT_EQ(bridge.pending_count(), 0u);
}

}  // namespace
