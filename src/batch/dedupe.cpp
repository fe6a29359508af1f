#include "batch/dedupe.hpp"

#include <cstring>

namespace batch {
namespace {

constexpr std::size_t kTables = 256;

std::uint64_t Rotate(std::uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

std::uint64_t Mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

std::uint64_t Load(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::array<std::uint32_t, 4> Words(const Hash128& h) {
    return {static_cast<std::uint32_t>(h.low), static_cast<std::uint32_t>(h.low >> 32),
            static_cast<std::uint32_t>(h.high), static_cast<std::uint32_t>(h.high >> 32)};
}

// The slot to start probing from: the low word spread over the table's size
// (which need not be a power of two).
std::size_t Home(const std::array<std::uint32_t, 4>& words, std::size_t size) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(words[0]) * size) >> 32);
}

}  // namespace

Hash128 MurmurHash3(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
    constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
    const std::size_t blocks = length / 16;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint64_t k1 = Load(data + i * 16);
        std::uint64_t k2 = Load(data + i * 16 + 8);
        k1 *= c1;
        k1 = Rotate(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotate(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = Rotate(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = Rotate(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }
    const unsigned char* tail = data + blocks * 16;
    const std::size_t rest = length & 15;
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;
    for (std::size_t i = rest; i > 8; --i) {
        k2 ^= static_cast<std::uint64_t>(tail[i - 1]) << ((i - 9) * 8);
    }
    if (rest > 8) {
        k2 *= c2;
        k2 = Rotate(k2, 33);
        k2 *= c1;
        h2 ^= k2;
    }
    for (std::size_t i = rest < 8 ? rest : 8; i > 0; --i) {
        k1 ^= static_cast<std::uint64_t>(tail[i - 1]) << ((i - 1) * 8);
    }
    if (rest > 0) {
        k1 *= c1;
        k1 = Rotate(k1, 31);
        k1 *= c2;
        h1 ^= k1;
    }
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    h2 += h1;
    h1 = Mix(h1);
    h2 = Mix(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}

SeenRows::SeenRows() : tables_(kTables) {}

void SeenRows::Place(Table& table, const Slot& slot) {
    const std::size_t size = table.cells.size();
    for (std::size_t i = Home(slot.hash, size);; i = i + 1 == size ? 0 : i + 1) {
        if (table.cells[i].row == 0) {
            table.cells[i] = slot;
            ++table.used;
            return;
        }
    }
}

// By a quarter at a time, so that the tables stay between 64% and 80% full.
void SeenRows::Grow(Table& table) {
    std::vector<Slot> old = std::move(table.cells);
    table.cells.assign(old.empty() ? 16 : old.size() + old.size() / 4, Slot{});
    table.used = 0;
    for (const Slot& slot : old) {
        if (slot.row != 0) {
            Place(table, slot);
        }
    }
}

std::optional<std::uint32_t> SeenRows::Insert(const Hash128& hash, std::uint32_t row) {
    // The top byte picks the table; the low word, independent of it, the slot.
    Table& table = tables_[hash.high >> 56];
    const auto words = Words(hash);
    const std::size_t size = table.cells.size();
    if (size != 0) {
        for (std::size_t i = Home(words, size);; i = i + 1 == size ? 0 : i + 1) {
            const Slot& slot = table.cells[i];
            if (slot.row == 0) {
                break;
            }
            if (slot.hash == words) {
                return slot.row;
            }
        }
    }
    if ((table.used + 1) * 5 > size * 4) {
        Grow(table);
    }
    Place(table, Slot{words, row});
    ++size_;
    return std::nullopt;
}

}  // namespace batch
