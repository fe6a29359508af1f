/*
 * Checks the 128-bit hash against known values, and the table that keeps, for each hash, the first
 * row inserted under it.
 */
#include "batch/dedupe.hpp"

#include <gtest/gtest.h>

#include <string>

using batch::Hash128;
using batch::MurmurHash3;
using batch::SeenRows;

namespace {

TEST(MurmurHash3, KnownValues) {
    EXPECT_EQ(MurmurHash3(""), (Hash128{0, 0}));
    EXPECT_EQ(MurmurHash3("hello"), (Hash128{0xcbd8a7b341bd9b02ULL, 0x5b1e906a48ae1d19ULL}));
}

TEST(SeenRows, EachHashKeepsItsFirstRowThroughGrowth) {
    SeenRows seen;
    constexpr std::uint32_t kRows = 200000;
    for (std::uint32_t row = 2; row < kRows; ++row) {
        ASSERT_EQ(seen.Insert(MurmurHash3(std::to_string(row)), row), std::nullopt) << row;
    }
    EXPECT_EQ(seen.size(), kRows - 2);
    // Each hash is already in, so Insert must return the earlier row and leave the size unchanged.
    for (std::uint32_t row = 2; row < kRows; ++row) {
        ASSERT_EQ(seen.Insert(MurmurHash3(std::to_string(row)), row + kRows), row) << row;
    }
    EXPECT_EQ(seen.size(), kRows - 2);
}

}  // namespace
