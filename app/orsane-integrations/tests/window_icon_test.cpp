#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <vector>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include "orsane_integrations/window_icon.hpp"

namespace orsane_integrations {
namespace {

// A picture written by PIL, an encoder we did not write: 3 × 2 pixels whose
// red is the column, green the row and blue 7, in the given mode and format.
// `edit` is python run on the file's bytes `data` before they are returned.
std::vector<std::byte> picture(const std::string& mode, const std::string& format, const std::string& edit = "") {
  tavik_foundation::testing::TempDir dir("orsane-icon");
  const auto path = dir / "picture";
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "image = Image.new('RGB', (3, 2))\n"
      "image.putdata([(x * 40, y * 90, 7) for y in range(2) for x in range(3)])\n"
      "mode = sys.argv[1]\n"
      "image = image.convert(mode, palette=Image.ADAPTIVE) if mode == 'P' else image.convert(mode)\n"
      "image.save(sys.argv[3], sys.argv[2])\n"
      "import struct, zlib\n"
      "data = open(sys.argv[3], 'rb').read()\n"
      "def chunk(kind, body): return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + "
      "body))\n"
      "first_data = data.find(b'IDAT') - 4\n" +
      edit + "\nopen(sys.argv[3], 'wb').write(data)\n";
  const auto made = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c", script, mode, format, path.string()});
  EXPECT_TRUE(made.succeeded()) << made.start_error << made.standard_error;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> result(bytes.size());
  std::memcpy(result.data(), bytes.data(), bytes.size());
  return result;
}

TEST(WindowIcon, PngOfAnyChannelCountBecomesRgba) {
  const std::pair<const char*, const char*> cases[] = {
      {"RGB", ""},
      {"RGBA", ""},
      {"P", ""},
      // Valid, though rare: an empty data chunk before the first.
      {"RGB", "data = data[:first_data] + chunk(b'IDAT', b'') + data[first_data:]"},
  };
  for (const auto& [mode, edit] : cases) {
    SCOPED_TRACE(std::string(mode) + " " + edit);
    const auto icon = load_window_icon(picture(mode, "PNG", edit));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 3u);
    EXPECT_EQ(icon->height, 2u);
    ASSERT_EQ(icon->rgba.size(), 3u * 2u * 4u);
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 3; ++x) {
        const std::uint8_t* pixel = &icon->rgba[(y * 3 + x) * 4];
        EXPECT_EQ(pixel[0], x * 40);
        EXPECT_EQ(pixel[1], y * 90);
        EXPECT_EQ(pixel[2], 7);
        EXPECT_EQ(pixel[3], 255) << "opaque";
      }
    }
  }
}

TEST(WindowIcon, AnythingButADecodablePngIsNoIcon) {
  const auto png = picture("RGB", "PNG");
  const std::vector<std::vector<std::byte>> cases{
      {},
      {std::byte{'n'}, std::byte{'o'}, std::byte{'t'}},
      std::vector<std::byte>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)),
      picture("RGB", "BMP"),
      // A data chunk that claims far more bytes than follow.
      picture("RGB", "PNG", "data = data[:first_data] + struct.pack('>I', 0x7fff0000) + data[first_data + 4:]"),
      picture("RGB", "JPEG"),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(load_window_icon(cases[i])) << i;
}

}  // namespace
}  // namespace orsane_integrations
