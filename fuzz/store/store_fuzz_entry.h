// One fuzz input: the bytes are the mode file, run through every store operation.
#pragma once
#include <cstddef>
#include <cstdint>

int StoreFuzzOneInput(const uint8_t* data, size_t size);
