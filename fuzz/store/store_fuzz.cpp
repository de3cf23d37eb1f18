#include "store_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return StoreFuzzOneInput(data, size); }
