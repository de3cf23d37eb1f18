// What a client can rely on: the program's version, and the protocol's, raised whenever an answer
// or a notice changes shape.
#pragma once
#include "answer.h"

// 2: JSON requests with an id, JSON errors as objects, event sequence numbers, notify since.
constexpr int kProtocolVersion = 2;

// "ok corvane-server 1.0.0 protocol 2"; JSON {"program":..,"version":..,"protocol":2}.
Answer VersionAnswer();
