#pragma once
// The Beast side of request reading, shared by the servers and `read_request`.

#include <boost/beast/http.hpp>

#include "orsane_overlay/request_checks.hpp"

namespace orsane_overlay::detail {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Applies the size limits every request reader keeps.
void bound(RequestParser& parser);

RequestHead head_of(const boost::beast::http::request<boost::beast::http::string_body>& request);

boost::beast::http::response<boost::beast::http::string_body> response_of(const HttpAnswer& answer, unsigned version);

}  // namespace orsane_overlay::detail
