#pragma once
// The score-service calls send through the program's one HTTP client
// (tavik_http_client): one blocking request per call, its time limits, reply
// cap, redirect, https and proxy rules, and replies of 400 and above reported
// as errors that keep the status and body. Any thread may send.

#include <tavik_http_client/http_client.hpp>

namespace orsane_score_submission {

using tavik_http_client::HttpError;
using tavik_http_client::HttpReply;
using tavik_http_client::HttpRequest;
using tavik_http_client::kMaxReplyBytes;
using tavik_http_client::send;

}  // namespace orsane_score_submission
