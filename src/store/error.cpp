#include "store/error.hpp"

namespace store {

std::string_view to_string(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::CannotOpen:
            return "cannot-open";
        case Error::Kind::Corrupt:
            return "corrupt";
        case Error::Kind::NewerVersion:
            return "newer-version";
        case Error::Kind::Busy:
            return "busy";
        case Error::Kind::Full:
            return "full";
        case Error::Kind::Io:
            return "io";
        case Error::Kind::Other:
            break;
    }
    return "other";
}

}  // namespace store
