#include "batch/zones.hpp"

#include <date/tz.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace batch {
namespace {

date::local_seconds ToDate(std::chrono::local_seconds local) { return date::local_seconds{local.time_since_epoch()}; }

struct AreaCode {
    int code;
    std::string_view zone;
};

// Every area code in use, by state. Two codes span two zones; each takes the
// zone of the larger population:
// - 81 (Pernambuco) includes Fernando de Noronha (America/Noronha, UTC−2),
//   a few thousand people beside Recife's millions: America/Recife (UTC−3).
// - 97 (the interior of Amazonas) includes the south-west beyond the line
//   from Tabatinga to Porto Acre (America/Eirunepe, UTC−5: Eirunepé, Envira,
//   Ipixuna, Guajará, Boca do Acre and a few other small towns); most of the
//   code's people (Tefé, Coari, Tabatinga, Humaitá ...) keep Manaus's clock:
//   America/Manaus (UTC−4).
constexpr std::array kAreaCodes = {
    AreaCode{11, "America/Sao_Paulo"},    AreaCode{12, "America/Sao_Paulo"},  // SP
    AreaCode{13, "America/Sao_Paulo"},    AreaCode{14, "America/Sao_Paulo"},  // SP
    AreaCode{15, "America/Sao_Paulo"},    AreaCode{16, "America/Sao_Paulo"},  // SP
    AreaCode{17, "America/Sao_Paulo"},    AreaCode{18, "America/Sao_Paulo"},  // SP
    AreaCode{19, "America/Sao_Paulo"},                                        // SP
    AreaCode{21, "America/Sao_Paulo"},    AreaCode{22, "America/Sao_Paulo"},  // RJ
    AreaCode{24, "America/Sao_Paulo"},                                        // RJ
    AreaCode{27, "America/Sao_Paulo"},    AreaCode{28, "America/Sao_Paulo"},  // ES
    AreaCode{31, "America/Sao_Paulo"},    AreaCode{32, "America/Sao_Paulo"},  // MG
    AreaCode{33, "America/Sao_Paulo"},    AreaCode{34, "America/Sao_Paulo"},  // MG
    AreaCode{35, "America/Sao_Paulo"},    AreaCode{37, "America/Sao_Paulo"},  // MG
    AreaCode{38, "America/Sao_Paulo"},                                        // MG
    AreaCode{41, "America/Sao_Paulo"},    AreaCode{42, "America/Sao_Paulo"},  // PR
    AreaCode{43, "America/Sao_Paulo"},    AreaCode{44, "America/Sao_Paulo"},  // PR
    AreaCode{45, "America/Sao_Paulo"},    AreaCode{46, "America/Sao_Paulo"},  // PR
    AreaCode{47, "America/Sao_Paulo"},    AreaCode{48, "America/Sao_Paulo"},  // SC
    AreaCode{49, "America/Sao_Paulo"},                                        // SC
    AreaCode{51, "America/Sao_Paulo"},    AreaCode{53, "America/Sao_Paulo"},  // RS
    AreaCode{54, "America/Sao_Paulo"},    AreaCode{55, "America/Sao_Paulo"},  // RS
    AreaCode{61, "America/Sao_Paulo"},                                        // DF
    AreaCode{62, "America/Sao_Paulo"},    AreaCode{64, "America/Sao_Paulo"},  // GO
    AreaCode{63, "America/Araguaina"},                                        // TO
    AreaCode{65, "America/Cuiaba"},       AreaCode{66, "America/Cuiaba"},     // MT
    AreaCode{67, "America/Campo_Grande"},                                     // MS
    AreaCode{68, "America/Rio_Branco"},                                       // AC
    AreaCode{69, "America/Porto_Velho"},                                      // RO
    AreaCode{71, "America/Bahia"},        AreaCode{73, "America/Bahia"},      // BA
    AreaCode{74, "America/Bahia"},        AreaCode{75, "America/Bahia"},      // BA
    AreaCode{77, "America/Bahia"},                                            // BA
    AreaCode{79, "America/Maceio"},                                           // SE
    AreaCode{81, "America/Recife"},       AreaCode{87, "America/Recife"},     // PE
    AreaCode{82, "America/Maceio"},                                           // AL
    AreaCode{83, "America/Fortaleza"},                                        // PB
    AreaCode{84, "America/Fortaleza"},                                        // RN
    AreaCode{85, "America/Fortaleza"},    AreaCode{88, "America/Fortaleza"},  // CE
    AreaCode{86, "America/Fortaleza"},    AreaCode{89, "America/Fortaleza"},  // PI
    AreaCode{91, "America/Belem"},        AreaCode{94, "America/Belem"},      // PA (east)
    AreaCode{93, "America/Santarem"},                                         // PA (west)
    AreaCode{92, "America/Manaus"},       AreaCode{97, "America/Manaus"},     // AM
    AreaCode{95, "America/Boa_Vista"},                                        // RR
    AreaCode{96, "America/Belem"},                                            // AP
    AreaCode{98, "America/Fortaleza"},    AreaCode{99, "America/Fortaleza"},  // MA
};

}  // namespace

std::optional<TimeZone> TimeZone::Find(std::string_view name) {
    try {
        return TimeZone(date::locate_zone(name));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

TimeZone TimeZone::Named(std::string_view name) {
    if (auto zone = Find(name)) {
        return *zone;
    }
    throw std::invalid_argument("unknown time zone '" + std::string(name) + "'");
}

TimeZone TimeZone::System() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string_view name = tz;
        if (name.starts_with(':')) {
            name.remove_prefix(1);
        }
        for (const std::string_view directory : {"/usr/share/zoneinfo/", "/usr/lib/zoneinfo/"}) {
            if (name.starts_with(directory)) {
                name.remove_prefix(directory.size());
            }
        }
        if (auto zone = Find(name)) {
            return *zone;
        }
    } else {
        try {
            return TimeZone(date::current_zone());
        } catch (const std::runtime_error&) {
        }
    }
    return TimeZone(date::locate_zone("Etc/UTC"));
}

std::string_view TimeZone::Name() const { return zone_->name(); }

std::chrono::local_seconds TimeZone::ToLocal(Instant at) const {
    return std::chrono::local_seconds{zone_->to_local(at).time_since_epoch()};
}

std::optional<Instant> TimeZone::FromLocal(std::chrono::local_seconds local) const {
    const date::local_info info = zone_->get_info(ToDate(local));
    if (info.result == date::local_info::nonexistent) {
        return std::nullopt;
    }
    return Instant{local.time_since_epoch() - info.first.offset};
}

Instant TimeZone::FromLocalOrAfterGap(std::chrono::local_seconds local) const {
    const date::local_info info = zone_->get_info(ToDate(local));
    if (info.result == date::local_info::nonexistent) {
        return info.first.end;
    }
    return Instant{local.time_since_epoch() - info.first.offset};
}

std::optional<std::string_view> AreaCodeZone(int areaCode) {
    for (const AreaCode& entry : kAreaCodes) {
        if (entry.code == areaCode) {
            return entry.zone;
        }
    }
    return std::nullopt;
}

std::optional<TimeZone> NumberZone(std::string_view number) {
    if (number.size() < 2 || number[0] < '1' || number[0] > '9' || number[1] < '0' || number[1] > '9') {
        return std::nullopt;
    }
    const auto zone = AreaCodeZone((number[0] - '0') * 10 + (number[1] - '0'));
    if (!zone) {
        return std::nullopt;
    }
    return TimeZone::Find(*zone);
}

std::optional<int> ReadDigits(std::string_view text, std::size_t least, std::size_t most) {
    if (text.size() < least || text.size() > most) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace batch
