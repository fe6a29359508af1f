#include "gateway/encode.hpp"

#include <array>

namespace gateway {
namespace {

// What each byte becomes with the blank as "+": up to three characters.
struct Piece {
    char text[3];
    unsigned char length;
};

constexpr std::array<Piece, 256> MakePieces() {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<Piece, 256> pieces{};
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        if (IsKeptByte(c)) {
            pieces[b] = {{static_cast<char>(c), 0, 0}, 1};
        } else if (c == ' ') {
            pieces[b] = {{'+', 0, 0}, 1};
        } else {
            pieces[b] = {{'%', hex[c >> 4], hex[c & 0x0F]}, 3};
        }
    }
    return pieces;
}

constexpr std::array<Piece, 256> kPieces = MakePieces();

}  // namespace

std::string EncodeURLParam(std::string_view Text, bool SpaceAsPlus) {
    // Two passes: the exact length first, then one write per piece into a
    // buffer sized once, which is most of the speed.
    std::size_t length = 0;
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        length += (c == ' ' && !SpaceAsPlus) ? 3 : kPieces[c].length;
    }
    // Two spare bytes: every piece is written as three characters.
    std::string out(length + 2, '\0');
    char* at = out.data();
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' && !SpaceAsPlus) {
            *at++ = '%';
            *at++ = '2';
            *at++ = '0';
            continue;
        }
        const Piece& p = kPieces[c];
        at[0] = p.text[0];
        at[1] = p.text[1];
        at[2] = p.text[2];
        at += p.length;
    }
    out.resize(length);
    return out;
}

}  // namespace gateway
