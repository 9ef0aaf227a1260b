#include "tavik_telemetry/client_id.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <tavik_foundation/panic.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>

namespace tavik_telemetry {

Uuid Uuid::random_v4() {
  Uuid id;
  std::size_t filled = 0;
  while (filled < id.bytes.size()) {
    const ssize_t n = ::getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) tavik_panic("getrandom failed: no random identifier can be made");
    filled += static_cast<std::size_t>(n);
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

std::string Uuid::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

nlohmann::ordered_json ClientId::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["session_id"] = session_id.to_string();
  out["install_id"] = install_id.to_string();
  return out;
}

ClientId client_id_in(const std::filesystem::path& directory) {
  static const Uuid session = Uuid::random_v4();
  const std::filesystem::path path = directory / kInstallIdFile;
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Uuid install;
  if (in.good() || in.eof()) {
    if (content.size() == install.bytes.size()) {
      std::copy(content.begin(), content.end(), install.bytes.begin());
      return ClientId{session, install};
    }
  }
  install = Uuid::random_v4();
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  // Replaced whole, never through a link.
  const std::filesystem::path temp = path.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const bool written =
        ::write(fd, install.bytes.data(), install.bytes.size()) == static_cast<ssize_t>(install.bytes.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
  }
  return ClientId{session, install};
}

ClientId client_id() { return client_id_in(tavik_local_persistent_data::directory()); }

}  // namespace tavik_telemetry
