#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Brazilian mobile numbers as people type them, through libphonenumber:
// "(11) 98765-4321", "+55 11 98765-4321", "011 98765-4321", "0 15 11
// 98765-4321" (a carrier prefix), "5511987654321" all become "11987654321",
// the area code and the subscriber number in digits: the form the gateway
// asks for.
namespace batch {

enum class NumberProblem {
    Empty,               // nothing but blanks
    NotANumber,          // no number in it at all
    OtherCountry,        // a number of another country
    MissingAreaCode,     // a subscriber number alone: 98765-4321
    MissingNinthDigit,   // a mobile written the old way, 8 digits after the area code: (11) 8765-4321
    Landline,            // a valid fixed line, when landlines are not allowed
    NotMobile,           // valid, but neither mobile nor fixed line: 0800, 0300, 4004 ...
    InvalidAreaCode,     // ten or eleven digits that do not start with a Brazilian area code: (20) 98765-4321
    ScientificNotation,  // a spreadsheet's rendering of a long number, digits lost: 1,19877E+10
    TooLong,             // over kMaxNumberBytes: no phone number is written that long
    Invalid,             // anything else: too short, too long, an extension
};

// Stable English names: "empty", "not-a-number", "other-country",
// "missing-area-code", "missing-ninth-digit", "landline", "not-mobile",
// "invalid-area-code", "scientific-notation", "too-long", "invalid".
std::string_view to_string(NumberProblem problem);

// What the operator can do about `problem`, in English, when there is
// something to say beyond its name; empty otherwise.
std::string_view Hint(NumberProblem problem);

// A typed number, blanks around it cut, of more bytes than this is refused
// as TooLong without parsing it: "+55 (11) 9 8765-4321" is 20, and the
// parse costs time that grows with the square of the length.
inline constexpr std::size_t kMaxNumberBytes = 64;

struct CheckedNumber {
    std::string number;  // area code and subscriber, digits only; empty when refused
    bool landline = false;
    std::optional<NumberProblem> problem;
};

// `text` (UTF-8) as a Brazilian mobile, or with `allowLandlines` also a
// fixed line (10 digits). Safe to call from several threads.
CheckedNumber CheckNumber(std::string_view text, bool allowLandlines);

// The number a single send goes to: `typed` (UTF-8) in the batch's form
// when it reads as a Brazilian number, mobile or fixed, so the history
// keeps the same number for it as for a batch's row (the repeat check and
// the limit per number read it there); else as typed.
std::string NumberToSend(std::string_view typed);

}  // namespace batch
