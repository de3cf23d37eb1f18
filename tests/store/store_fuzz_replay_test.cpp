#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "store_fuzz_entry.h"

TEST(StoreFuzzReplay, SeedCorpusRunsClean) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(STORE_FUZZ_CORPUS)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(StoreFuzzOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}
