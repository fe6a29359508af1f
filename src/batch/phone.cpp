#include "batch/phone.hpp"

#include <phonenumbers/phonenumberutil.h>

#include <array>
#include <cstdint>
#include <string>

#include "batch/columns.hpp"

namespace batch {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr int kBrazil = 55;

PhoneNumberUtil::PhoneNumberType TypeOf(const PhoneNumberUtil& util, std::string_view digits) {
    PhoneNumber number;
    number.set_country_code(kBrazil);
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    number.set_national_number(value);
    return util.GetNumberType(number);
}

// The two-digit area codes (DDD) in use, as libphonenumber's data has them:
// those that have mobiles.
const std::array<bool, 100>& AreaCodes(const PhoneNumberUtil& util) {
    static const std::array<bool, 100> codes = [&] {
        std::array<bool, 100> known{};
        for (int code = 11; code < 100; ++code) {
            known[static_cast<std::size_t>(code)] =
                TypeOf(util, std::to_string(code) + "987654321") == PhoneNumberUtil::MOBILE;
        }
        return known;
    }();
    return codes;
}

bool KnownAreaCode(const PhoneNumberUtil& util, std::string_view national) {
    return national.size() >= 2 && national[0] >= '1' && national[0] <= '9' && national[1] >= '0' &&
           national[1] <= '9' &&
           AreaCodes(util)[static_cast<std::size_t>((national[0] - '0') * 10 + (national[1] - '0'))];
}

// A Brazilian number, by its national number (area code first) and the type
// libphonenumber gives it.
CheckedNumber Classify(const PhoneNumberUtil& util, const std::string& national, PhoneNumberUtil::PhoneNumberType type,
                       bool allowLandlines) {
    CheckedNumber out;
    switch (type) {
        case PhoneNumberUtil::MOBILE:
            out.number = national;
            return out;
        case PhoneNumberUtil::FIXED_LINE_OR_MOBILE:  // not used for Brazil; by length if it comes
            out.landline = national.size() == 10;
            break;
        case PhoneNumberUtil::FIXED_LINE:
            out.landline = true;
            break;
        case PhoneNumberUtil::UNKNOWN: {
            if (national.starts_with('0')) {
                out.problem = NumberProblem::Invalid;
                return out;
            }
            if ((national.size() == 10 || national.size() == 11) && !KnownAreaCode(util, national)) {
                out.problem = NumberProblem::InvalidAreaCode;
                return out;
            }
            if (national.size() == 10 && national[2] >= '6' &&
                TypeOf(util, national.substr(0, 2) + '9' + national.substr(2)) == PhoneNumberUtil::MOBILE) {
                out.problem = NumberProblem::MissingNinthDigit;
                return out;
            }
            if (national.size() == 8 || national.size() == 9) {
                const auto withAreaCode = TypeOf(util, "11" + national);
                if (withAreaCode == PhoneNumberUtil::MOBILE || withAreaCode == PhoneNumberUtil::FIXED_LINE) {
                    out.problem = NumberProblem::MissingAreaCode;
                    return out;
                }
            }
            out.problem = NumberProblem::Invalid;
            return out;
        }
        default:
            out.problem = NumberProblem::NotMobile;
            return out;
    }
    if (out.landline && !allowLandlines) {
        out.problem = NumberProblem::Landline;
    } else {
        out.number = national;
    }
    return out;
}

// The two-digit carrier codes that may follow the national prefix 0 (as in
// 0 15 11 98765-4321), as libphonenumber's own data has them: the codes it
// takes out of a number so written.
const std::array<bool, 100>& CarrierCodes(const PhoneNumberUtil& util) {
    static const std::array<bool, 100> codes = [&] {
        std::array<bool, 100> known{};
        for (int code = 0; code < 100; ++code) {
            const std::string carrier = {static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10)};
            PhoneNumber number;
            known[static_cast<std::size_t>(code)] =
                util.Parse("0" + carrier + "11987654321", "BR", &number) == PhoneNumberUtil::NO_PARSING_ERROR &&
                number.preferred_domestic_carrier_code() == carrier && number.national_number() == 11987654321ULL;
        }
        return known;
    }();
    return codes;
}

// The national number of text that is plainly one, without a full parse
// (the costly part of a row's plan, see docs/costs.md): digits between blanks, brackets, dashes and
// dots that are ten or eleven starting with an area code, alone or after
// +55, 55, the national prefix 0, or 0 and a carrier code. Anything else
// goes through the full parse, and so do national numbers that start with
// 90 (which libphonenumber may read as a prefix). The test
// TheShortCutAgreesWithTheFullParse holds this to the full parse.
std::optional<std::string> Plain(const PhoneNumberUtil& util, std::string_view text) {
    std::string digits;
    bool plus = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c == '+' && digits.empty() && !plus) {
            plus = true;
        } else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    std::size_t prefix = 0;
    const std::size_t size = digits.size();
    if (plus) {
        if (!digits.starts_with("55")) {
            return std::nullopt;
        }
        prefix = 2;
    } else if (digits.starts_with("55") && (size == 12 || size == 13)) {
        prefix = 2;
    } else if (digits.starts_with('0') && (size == 11 || size == 12)) {
        prefix = 1;
    } else if (digits.starts_with('0') && (size == 13 || size == 14) &&
               CarrierCodes(util)[static_cast<std::size_t>((digits[1] - '0') * 10 + (digits[2] - '0'))]) {
        prefix = 3;
    }
    const std::string_view national = std::string_view(digits).substr(prefix);
    if ((national.size() != 10 && national.size() != 11) || national[0] == '0' || national.starts_with("90")) {
        return std::nullopt;
    }
    return std::string(national);
}

// Ten or eleven digits written without a prefix (no +, no leading 0) that
// do not start with an area code: "90 98765-4321", which libphonenumber
// would read as the collect-call prefix 90 before a number without its area
// code. '/' is among the formatting, as libphonenumber takes it.
bool UnknownAreaCode(const PhoneNumberUtil& util, std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.' && c != '/') {
            return false;
        }
    }
    return (digits.size() == 10 || digits.size() == 11) && digits[0] != '0' && !KnownAreaCode(util, digits);
}

// How a spreadsheet shows a long number in a column not formatted as text:
// "1,19877E+10", "1.19877E+10", "1E+10". The digits past the mantissa are gone.
bool Scientific(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i > from;
    };
    if (!digits()) {
        return false;
    }
    if (i < text.size() && (text[i] == ',' || text[i] == '.')) {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i == text.size() || (text[i] != 'E' && text[i] != 'e')) {
        return false;
    }
    ++i;
    if (i < text.size() && text[i] == '+') {
        ++i;
    }
    return digits() && i == text.size();
}

}  // namespace

std::string_view to_string(NumberProblem problem) {
    switch (problem) {
        case NumberProblem::Empty:
            return "empty";
        case NumberProblem::NotANumber:
            return "not-a-number";
        case NumberProblem::OtherCountry:
            return "other-country";
        case NumberProblem::MissingAreaCode:
            return "missing-area-code";
        case NumberProblem::MissingNinthDigit:
            return "missing-ninth-digit";
        case NumberProblem::Landline:
            return "landline";
        case NumberProblem::NotMobile:
            return "not-mobile";
        case NumberProblem::InvalidAreaCode:
            return "invalid-area-code";
        case NumberProblem::ScientificNotation:
            return "scientific-notation";
        case NumberProblem::TooLong:
            return "too-long";
        case NumberProblem::Invalid:
            return "invalid";
    }
    return "?";
}

std::string_view Hint(NumberProblem problem) {
    if (problem == NumberProblem::ScientificNotation) {
        return "the spreadsheet wrote it in scientific notation and lost digits: format the column as text and type "
               "the numbers again";
    }
    return "";
}

CheckedNumber CheckNumber(std::string_view text, bool allowLandlines) {
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    text = TrimBlanks(text);
    if (text.empty()) {
        return {"", false, NumberProblem::Empty};
    }
    if (text.size() > kMaxNumberBytes) {
        return {"", false, NumberProblem::TooLong};
    }
    if (Scientific(text)) {
        return {"", false, NumberProblem::ScientificNotation};
    }
    if (UnknownAreaCode(util, text)) {
        return {"", false, NumberProblem::InvalidAreaCode};
    }
    if (const auto plain = Plain(util, text)) {
        return Classify(util, *plain, TypeOf(util, *plain), allowLandlines);
    }
    PhoneNumber parsed;
    switch (util.Parse(std::string(text), "BR", &parsed)) {
        case PhoneNumberUtil::NO_PARSING_ERROR:
            break;
        case PhoneNumberUtil::NOT_A_NUMBER:
            return {"", false, NumberProblem::NotANumber};
        default:
            return {"", false, NumberProblem::Invalid};
    }
    if (parsed.country_code() != kBrazil) {
        return {"", false, NumberProblem::OtherCountry};
    }
    if (parsed.has_extension()) {
        return {"", false, NumberProblem::Invalid};
    }
    std::string national;
    util.GetNationalSignificantNumber(parsed, &national);
    return Classify(util, national, util.GetNumberType(parsed), allowLandlines);
}

std::string NumberToSend(std::string_view typed) {
    CheckedNumber checked = CheckNumber(typed, true);
    return checked.problem ? std::string(typed) : std::move(checked.number);
}

}  // namespace batch
