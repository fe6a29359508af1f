#pragma once

// The store's own helpers around SQLiteCpp: errors as store::Error, write
// transactions, times and the binding of bytes. Not for the store's users.

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "store/error.hpp"
#include "store/sqlite.hpp"

namespace store::detail {

// The store's helpers here work on the file.
using Database = sqlite::Database;
using Transaction = sqlite::Transaction;

using Time = std::chrono::system_clock::time_point;

// The English sentence for `kind` about `file`, with what the system said.
Error MakeError(Error::Kind kind, const std::filesystem::path& file, const std::string& detail);
Error FromSqlite(const std::filesystem::path& file, const SQLite::Exception& e);

// Runs `work`, turning SQLite's exceptions into store::Error.
template <class Work>
decltype(auto) Guarded(const std::filesystem::path& file, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const SQLite::Exception& e) {
        throw FromSqlite(file, e);
    }
}
// The same on a connection, which is told when the error is a damaged page.
template <class Work>
decltype(auto) Guarded(Database& db, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const SQLite::Exception& e) {
        Error error = FromSqlite(db.Path(), e);
        if (error.kind() == Error::Kind::Corrupt) {
            db.NoteDamage();
        }
        throw error;
    }
}

// Resets a statement kept for reuse when the scope that ran it ends, even by an exception.
class Reuse {
public:
    explicit Reuse(SQLite::Statement& statement) : statement_(statement) {}
    ~Reuse() { statement_.tryReset(); }
    Reuse(const Reuse&) = delete;
    Reuse& operator=(const Reuse&) = delete;

private:
    SQLite::Statement& statement_;
};

// A write transaction that takes the write lock at its start (BEGIN
// IMMEDIATE): a deferred one that reads first and writes later can fail at
// once with "database is locked" when another connection wrote in between,
// where an immediate one waits its turn through the busy timeout. Rolled
// back unless committed. Its statements are kept prepared: an action
// records itself in two of these.
class WriteTransaction {
public:
    explicit WriteTransaction(Database& db) : db_(db) { Run("BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (open_) {
            db_.Sql().tryExec("ROLLBACK");
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void Commit() {
        Run("COMMIT");
        open_ = false;
    }

private:
    void Run(const std::string& sql) {
        SQLite::Statement& s = db_.Prepared(sql);
        Reuse reuse(s);
        s.exec();
    }
    Database& db_;
    bool open_ = true;
};

// Runs `work` in a write transaction of its own, or inside the
// store::Transaction open on `db`, which then commits it with the rest.
template <class Work>
decltype(auto) Write(Database& db, Work&& work) {
    if (db.InTransaction()) {
        return Guarded(db, [&]() -> decltype(auto) { return work(); });
    }
    return Guarded(db, [&]() -> decltype(auto) {
        WriteTransaction transaction(db);
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            transaction.Commit();
        } else {
            decltype(auto) result = work();
            transaction.Commit();
            return result;
        }
    });
}

inline std::int64_t ToMs(Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline Time FromMs(std::int64_t ms) {
    return Time(std::chrono::duration_cast<Time::duration>(std::chrono::milliseconds(ms)));
}

// Bytes as a BLOB, kept exactly; an empty value is an empty BLOB, not NULL.
inline void BindBlob(SQLite::Statement& s, int index, std::string_view bytes) {
    s.bind(index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()));
}
inline void BindText(SQLite::Statement& s, int index, std::string_view text) { s.bind(index, std::string(text)); }
// Empty text as NULL: an input the action did not send.
inline void BindTextOrNull(SQLite::Statement& s, int index, std::string_view text) {
    if (text.empty()) {
        s.bind(index);
    } else {
        BindText(s, index, text);
    }
}
// The same by a parameter's name (":name"): a name the statement lacks throws.
inline void BindBlob(SQLite::Statement& s, const char* name, std::string_view bytes) {
    BindBlob(s, s.getIndex(name), bytes);
}
inline void BindText(SQLite::Statement& s, const char* name, std::string_view text) {
    BindText(s, s.getIndex(name), text);
}
inline void BindTextOrNull(SQLite::Statement& s, const char* name, std::string_view text) {
    BindTextOrNull(s, s.getIndex(name), text);
}
// A column's bytes, "" for NULL.
inline std::string Bytes(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

// Gives the connection the gateway's answer rules (gateway/answers.hpp) as
// SQL functions, so a query filters with the same rule the program applies:
//   torpedo_success(reply)            gateway::IsSuccess
//   torpedo_refusal(reply)            gateway::IsRefusal
//   torpedo_unknown_order(reply)      gateway::IsUnknownOrder
//   torpedo_final_state(reply, set)   gateway::IsFinalState; `set` is FinalStatesParameter's
//   torpedo_may_have_reached(kind)    gateway::MayHaveReachedGateway of a stored failure kind
// A NULL reply is none of them. Only this program's connections have them:
// no view, index or trigger of the schema may use them.
void AddAnswerFunctions(SQLite::Database& db);

// Gives the connection what a message's identity needs (store/repeats.hpp),
// for the migration that fills it in for older rows:
//   torpedo_message_key(message)                   store::MessageKey; '' for NULL
//   torpedo_delivery_ms(date, time, started_ms)    the scheduled moment in the
//       default zone (store::GatewayMoment), else started_ms
void AddMessageFunctions(SQLite::Database& db);

// The bytes a set of final states is bound as for torpedo_final_state.
std::string FinalStatesParameter(std::span<const std::string_view> finals);

}  // namespace store::detail
