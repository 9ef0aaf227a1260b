#pragma once
// For the GPU tests of drawn QR codes: the composed output read back from the
// device, and what an independent reader (zbarimg) decodes from it as a
// phone's camera sees the screen.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "orsane_app/frame_interface.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_ui::testing {

class ScreenCodeGpuTest : public orsane_app::testing::ComposerGpuTest {
 protected:
  // Three frames of the start screen's scene with `screens` drawn over it,
  // composed into a new output of `width` x `height`; `screen_frame`
  // gives the screens their frame.
  void compose(orsane_app::ProgramScreens& screens, std::function<orsane_app::ScreenFrame()> screen_frame,
               std::uint32_t width, std::uint32_t height) {
    frame_interface_.emplace(device(), shaders());
    frame_interface_->set_screens(&screens, std::move(screen_frame));
    composer_.emplace(orsane_app::FrameComposerDesc{devices_->at(0), &shaders(), content_.get(), std::nullopt,
                                                    std::nullopt, false, &*frame_interface_});
    output_ = orsane_app::FrameComposer::create_output(device(), width, height, false);
    flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
    for (int i = 0; i < 3; ++i) (void)frame();
  }
  // The texels of the composed output of `width` x `height`, row by row; none when the read back failed.
  std::vector<std::array<std::uint8_t, 4>> output_texels(std::uint32_t width, std::uint32_t height) {
    namespace rg = tavik_render_graph;
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture imported = graph.import_texture(output_);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents || contents->textures.size() != 1) return {};
    return rgba8_texels(contents->textures[0]->mapped_contents(), width, height, ((width * 4 + 255) / 256) * 256);
  }
  void TearDown() override {
    composer_.reset();  // it draws through the interface
    frame_interface_.reset();
    ComposerGpuTest::TearDown();
  }

 private:
  std::optional<orsane_app::FrameInterface> frame_interface_;
};

// What zbarimg reads from `texels` (`width` wide) as a camera sees the
// screen: enlarged and slightly out of focus, which joins the round dots of a
// module run, then binarised.
inline tavik_foundation::testing::ProcessResult read_code_as_seen(
    const std::vector<std::array<std::uint8_t, 4>>& texels, std::uint32_t width) {
  const tavik_foundation::testing::TempDir dir("orsane-screen-code");
  const auto path = dir.path() / "frame.pgm";
  {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << ' ' << texels.size() / width << "\n255\n";
    for (const auto& texel : texels) out.put(static_cast<char>((texel[0] + texel[1] + texel[2]) / 3));
  }
  const auto seen = (dir.path() / "seen.png").string();
  const auto focused = tavik_foundation::testing::run_process(
      {"convert", path.string(), "-filter", "point", "-resize", "400%", "-blur", "0x4", "-threshold", "60%", seen});
  EXPECT_TRUE(focused.succeeded()) << focused.start_error << focused.standard_error;
  return tavik_foundation::testing::run_process({"zbarimg", "--raw", "-q", seen});
}

}  // namespace orsane_ui::testing
