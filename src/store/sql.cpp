#include "store/sql.hpp"

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "gateway/answers.hpp"
#include "gateway/fetch.hpp"
#include "store/names.hpp"

namespace store::detail {

Error MakeError(Error::Kind kind, const std::filesystem::path& file, const std::string& detail) {
    const std::string name = "the torpedo database " + file.string();
    std::string sentence;
    switch (kind) {
        case Error::Kind::CannotOpen:
            sentence = "Cannot open " + name + ": " + detail + ".";
            break;
        case Error::Kind::Corrupt:
            sentence = "Refused " + name + ": it is damaged or not torpedo's (" + detail + "); it was left as it is.";
            break;
        case Error::Kind::NewerVersion:
            sentence = "Refused " + name + ": a newer torpedo wrote it (" + detail + "); it was left as it is.";
            break;
        case Error::Kind::Busy:
            sentence = "Gave up waiting for " + name + ": another program kept it locked (" + detail + ").";
            break;
        case Error::Kind::Full:
            sentence = "The disk that holds " + name + " is full (" + detail + ").";
            break;
        case Error::Kind::Io:
            sentence = "Could not read or write " + name + " (" + detail + ").";
            break;
        case Error::Kind::Other:
            sentence = "Failed on " + name + " (" + detail + ").";
            break;
    }
    return Error(kind, file, sentence);
}

Error FromSqlite(const std::filesystem::path& file, const SQLite::Exception& e) {
    Error::Kind kind = Error::Kind::Other;
    switch (e.getErrorCode() & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            kind = Error::Kind::Corrupt;
            break;
        case SQLITE_FULL:
            kind = Error::Kind::Full;
            break;
        case SQLITE_IOERR:
            kind = Error::Kind::Io;
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            kind = Error::Kind::Busy;
            break;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            kind = Error::Kind::CannotOpen;
            break;
        default:
            break;
    }
    return MakeError(kind, file, e.what());
}

namespace {

std::string_view Argument(sqlite3_value* value) {
    const void* bytes = sqlite3_value_blob(value);
    return bytes == nullptr ? std::string_view()
                            : std::string_view(static_cast<const char*>(bytes),
                                               static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

template <bool (*Rule)(std::string_view)>
void ReplyRule(sqlite3_context* context, int, sqlite3_value** args) {
    sqlite3_result_int(context, sqlite3_value_type(args[0]) != SQLITE_NULL && Rule(Argument(args[0])) ? 1 : 0);
}

// The set arrives as the same bound bytes at every row: it is split once
// per statement and kept with it.
struct FinalStates {
    std::string bytes;
    std::vector<std::string_view> states;
};

void FinalStateRule(sqlite3_context* context, int, sqlite3_value** args) {
    auto* finals = static_cast<FinalStates*>(sqlite3_get_auxdata(context, 1));
    if (finals == nullptr) {
        auto made = std::make_unique<FinalStates>();
        made->bytes = std::string(Argument(args[1]));
        for (std::size_t from = 0; from < made->bytes.size();) {
            const std::size_t end = made->bytes.find('\0', from);
            made->states.push_back(std::string_view(made->bytes).substr(from, end - from));
            from = end == std::string::npos ? made->bytes.size() : end + 1;
        }
        finals = made.release();
        sqlite3_set_auxdata(context, 1, finals, [](void* p) { delete static_cast<FinalStates*>(p); });
        // SQLite may have let it go at once; then it is asked again next time.
        finals = static_cast<FinalStates*>(sqlite3_get_auxdata(context, 1));
        if (finals == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    const bool final =
        sqlite3_value_type(args[0]) != SQLITE_NULL && gateway::IsFinalState(Argument(args[0]), finals->states);
    sqlite3_result_int(context, final ? 1 : 0);
}

void ReachedRule(sqlite3_context* context, int, sqlite3_value** args) {
    const bool reached =
        sqlite3_value_type(args[0]) != SQLITE_NULL && gateway::MayHaveReachedGateway(FetchKindNamed(Argument(args[0])));
    sqlite3_result_int(context, reached ? 1 : 0);
}

void Add(SQLite::Database& db, const char* name, int arguments, void (*rule)(sqlite3_context*, int, sqlite3_value**)) {
    const int code = sqlite3_create_function_v2(db.getHandle(), name, arguments,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, rule,
                                                nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw SQLite::Exception(db.getHandle(), code);
    }
}

}  // namespace

void AddAnswerFunctions(SQLite::Database& db) {
    Add(db, "torpedo_success", 1, ReplyRule<gateway::IsSuccess>);
    Add(db, "torpedo_refusal", 1, ReplyRule<gateway::IsRefusal>);
    Add(db, "torpedo_unknown_order", 1, ReplyRule<gateway::IsUnknownOrder>);
    Add(db, "torpedo_final_state", 2, FinalStateRule);
    Add(db, "torpedo_may_have_reached", 1, ReachedRule);
}

std::string FinalStatesParameter(std::span<const std::string_view> finals) {
    std::string bytes;
    for (const std::string_view state : finals) {
        bytes.append(state);
        bytes.push_back('\0');
    }
    return bytes;
}

}  // namespace store::detail
