#pragma once
// What the six command encoders share: the recorded packet list, the flag the
// command buffer's end operation sets when it consumes the encoder, profiling
// scopes recorded as timestamp packets, and the warning logged when an encoder
// is dropped without being ended (its packets are then discarded and nothing
// reaches the GPU).
//
// An encoder is uniquely owned and recorded on one thread at a time; it holds
// no lock. Recording never touches the graphics API. Back ends may derive from
// an encoder to give it their own debug text; their end operation down-casts
// the `std::unique_ptr` it is handed (`downcast_unique`).

#include <tavik_foundation/log.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/command_packets.hpp"
#include "tavik_render_backend_api/encoder_profiling.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kCommandEncodersLogTarget = "tavik_render_backend_api::command_encoders";

namespace detail {
// Appends the timestamp query of a scope's start (`begin`) or end.
std::uint32_t take_scope_query(EncoderProfilingContext& context);
void log_scope_start(std::string_view name, std::uint32_t index);
void finish_scope(EncoderProfilingContext& context, const EncoderScope& scope, std::uint32_t end_index);
void warn_unended_encoder(std::string_view encoder_name, const void* encoder);
}  // namespace detail

// `Packet` is one of the packet kinds of command_packets.hpp; `kName` the
// encoder's type name as its messages spell it.
template <typename Packet, const std::string_view& kName>
class CommandEncoder : public BackendObject {
 public:
  using PacketType = Packet;
  static constexpr std::string_view kEncoderName = kName;

  CommandEncoder(const CommandEncoder&) = delete;
  CommandEncoder& operator=(const CommandEncoder&) = delete;

  ~CommandEncoder() override {
    if (!submitted_) detail::warn_unended_encoder(kName, this);
  }

  // "<EncoderType> @ 0x…" unless a back end says more.
  virtual std::string debug_text() const { return fmt::format("{} @ {}", kName, static_cast<const void*>(this)); }

  // Records the scope's first timestamp; hand the result to `end_profiling_scope`.
  virtual EncoderScope begin_profiling_scope(EncoderProfilingContext& context, std::string_view name) {
    const std::uint32_t index = detail::take_scope_query(context);
    packets_.emplace_back(TimestampPacket{context.query_pool, index});
    detail::log_scope_start(name, index);
    return EncoderScope{std::string(name), index};
  }

  // Records the scope's last timestamp and files the pair under the scope's name.
  virtual void end_profiling_scope(EncoderProfilingContext& context, const EncoderScope& scope) {
    const std::uint32_t index = detail::take_scope_query(context);
    packets_.emplace_back(TimestampPacket{context.query_pool, index});
    detail::finish_scope(context, scope, index);
  }

  std::span<const Packet> packets() const { return packets_; }
  bool submitted() const { return submitted_; }
  // Called once by the command buffer's end operation that consumes the encoder.
  void mark_submitted() { submitted_ = true; }

 protected:
  CommandEncoder() = default;
  void record(Packet packet) { packets_.push_back(std::move(packet)); }

 private:
  std::vector<Packet> packets_;
  bool submitted_ = false;
};

}  // namespace tavik_render_backend_api
