#include "store/names.hpp"

namespace store::detail {

std::optional<gateway::Action> ActionNamed(std::string_view name) {
    for (const gateway::Operation& op : gateway::Operations()) {
        if (op.name == name) {
            return op.action;
        }
    }
    return std::nullopt;
}

gateway::FetchError::Kind FetchKindNamed(std::string_view name) {
    using Kind = gateway::FetchError::Kind;
    // Transport is the last kind.
    for (int k = 0; k <= static_cast<int>(Kind::Transport); ++k) {
        if (gateway::to_string(static_cast<Kind>(k)) == name) {
            return static_cast<Kind>(k);
        }
    }
    return Kind::Transport;
}

}  // namespace store::detail
