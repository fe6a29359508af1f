#pragma once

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
    Empty,              // nothing but blanks
    NotANumber,         // no number in it at all
    OtherCountry,       // a number of another country
    MissingAreaCode,    // a subscriber number alone: 98765-4321
    MissingNinthDigit,  // a mobile written the old way, 8 digits after the area code: (11) 8765-4321
    Landline,           // a valid fixed line, when landlines are not allowed
    NotMobile,          // valid, but neither mobile nor fixed line: 0800, 0300, 4004 ...
    Invalid,            // anything else: a bad area code, too short, too long, an extension
};

// Stable English names: "empty", "not-a-number", "other-country",
// "missing-area-code", "missing-ninth-digit", "landline", "not-mobile", "invalid".
std::string_view to_string(NumberProblem problem);

struct CheckedNumber {
    std::string number;  // area code and subscriber, digits only; empty when refused
    bool landline = false;
    std::optional<NumberProblem> problem;
};

// `text` (UTF-8) as a Brazilian mobile, or with `allowLandlines` also a
// fixed line (10 digits). Safe to call from several threads.
CheckedNumber CheckNumber(std::string_view text, bool allowLandlines);

}  // namespace batch
