#include "store/team_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using States = std::optional<std::vector<std::string>>;

// The desks' follow-up and `history refresh` compare these with the
// gateway's replies, byte for byte: a state is kept as a reply carries it.
TEST(FinalStatesOf, EachStateTrimmedAsTheGatewaySaysIt) {
    struct Case {
        const char* name;
        std::string value;
        States states;
    };
    const Case cases[] = {
        {"two, with blanks", " ENVIADO , CANCELADO ", States({"ENVIADO", "CANCELADO"})},
        {"one", "ENTREGUE", States({"ENTREGUE"})},
        {"an accent, in Windows-1252", "N\xC3\x83O ENTREGUE", States({"N\xC3O ENTREGUE"})},
        {"an empty one", "ENVIADO,,CANCELADO", std::nullopt},
        {"a trailing comma", "ENVIADO,", std::nullopt},
        {"nothing", "", std::nullopt},
        {"blanks only", "  ", std::nullopt},
        {"outside Windows-1252", "ENVIADO,\xE2\x9C\x93", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store::FinalStatesOf(c.value), c.states) << c.name;
    }
}

}  // namespace
