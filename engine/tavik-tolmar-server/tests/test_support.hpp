#pragma once
// Shared by the tests: a scratch directory, a PNG reader and a `curl` runner.

#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tavik_foundation/testing/temp_dir.hpp"

namespace tolmar_test {

struct ScratchDir : tavik_foundation::testing::TempDir {
  ScratchDir() : tavik_foundation::testing::TempDir("tolmar-test") {}
};

// RGBA8 pixels, row by row; empty when the file is not a readable PNG.
inline std::vector<std::array<unsigned, 4>> read_png(const std::filesystem::path& path, unsigned& width,
                                                     unsigned& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> buffer(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  std::vector<std::array<unsigned, 4>> pixels;
  for (std::size_t i = 0; i + 3 < buffer.size(); i += 4)
    pixels.push_back({buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]});
  return pixels;
}

// Output and exit status of a shell command.
struct Command {
  int status = -1;
  std::string output;
};
inline Command run(const std::string& command) {
  Command result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
  result.status = ::pclose(pipe);
  return result;
}

struct HttpReply {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body;
};

// Runs `curl -s -i <args>` and splits the answer.
inline HttpReply curl(const std::string& args) {
  const Command command = run("curl -s -i --max-time 60 " + args);
  HttpReply reply;
  const std::string& out = command.output;
  const std::size_t split = out.find("\r\n\r\n");
  if (split == std::string::npos) return reply;
  reply.headers = out.substr(0, split);
  for (char& c : reply.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  reply.body = out.substr(split + 4);
  if (reply.headers.starts_with("http/1.1 ")) reply.status = std::atoi(reply.headers.c_str() + 9);
  return reply;
}

}  // namespace tolmar_test
