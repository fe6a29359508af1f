#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Which rows repeat an earlier one, without keeping the rows: each is known
// by a 128-bit hash of its number and message. Two different rows share a
// hash with a chance of about n² / 2^129 for n rows: some 10^-27 for a
// million, far below the chance of the machine miscounting.
namespace batch {

struct Hash128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const Hash128&) const = default;
};

// MurmurHash3 (x64, 128 bits, seed 0) of `bytes`.
Hash128 MurmurHash3(std::string_view bytes);

// The hashes seen so far, each with the row that first gave it: 20 bytes a
// row, in open-addressing tables of their own for each of 256 slices of the
// hashes, so that growing one never needs twice the memory of them all.
class SeenRows {
public:
    SeenRows();

    // The row that gave `hash` first; nothing when it is new, and then it is
    // remembered as `row`'s (which must not be 0).
    std::optional<std::uint32_t> Insert(const Hash128& hash, std::uint32_t row);
    std::size_t size() const { return size_; }

private:
    struct Slot {
        std::array<std::uint32_t, 4> hash;
        std::uint32_t row;  // 0: empty
    };
    struct Table {
        std::vector<Slot> cells;  // not "slots": Qt defines that word as a macro
        std::size_t used = 0;
    };
    static void Place(Table& table, const Slot& slot);
    static void Grow(Table& table);

    std::vector<Table> tables_;
    std::size_t size_ = 0;
};

}  // namespace batch
