#pragma once
// What the login's background threads hand back to the flow, one message per
// channel: the refresh thread a `Token` or `NoToken`, the redirect listener a
// `Redirect`.

#include <optional>
#include <string>
#include <variant>

#include <tavik_foundation/channel.hpp>

#include "tavik_oauth/token.hpp"

namespace tavik_oauth::web_flow {

struct LoginMessage {
  struct Token {
    TokenRecord token;
  };
  struct NoToken {};
  struct Redirect {
    std::string pkce_verifier;
    std::optional<std::string> code;  // none when the login was refused, cancelled or failed
  };

  std::variant<Token, NoToken, Redirect> value;
};

using LoginSender = tavik_foundation::Sender<LoginMessage>;
using LoginReceiver = tavik_foundation::Receiver<LoginMessage>;

}  // namespace tavik_oauth::web_flow
