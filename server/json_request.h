// A request in JSON mode: {"id":7,"cmd":"matrix set tx:1 rx:3"}. The id comes back in the answer,
// so a client can match answers to requests without counting them.
#pragma once
#include <string>
#include <string_view>

#include "answer.h"

// An id longer than this is refused rather than echoed.
constexpr size_t kMaxRequestIdBytes = 64;

struct JsonRequest {
    Json id;              // null when absent or not usable
    std::string command;  // one command line
    std::string problem;  // why it is refused; empty when it is a request
};

// True when a line in JSON mode is meant as a JSON request (it starts with '{').
bool LooksLikeJsonRequest(std::string_view line);
// The id must be an integer or a string of at most kMaxRequestIdBytes; the command a string without
// control characters (a JSON escape cannot smuggle a second line in).
JsonRequest ParseJsonRequest(std::string_view line);
