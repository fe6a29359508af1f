#pragma once

// The PostgreSQL backend's own helpers around libpqxx 6: errors as
// store::Error, transactions, times and bytes. Not for the store's users.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "store/error.hpp"
#include "store/pg/connection.hpp"

namespace store::pg {

struct Connection::Impl {
    explicit Impl(const std::string& url) : sql(url) {}
    pqxx::connection sql;
    // The open Transaction's, which every statement of the connection joins.
    std::unique_ptr<pqxx::work> transaction;
    // Left out of every message.
    std::string password;
};

namespace detail {

// What the server said, on one line, without the password.
std::string Cleaned(std::string said, const std::string& secret);
// The English sentence for `kind` about the database, with what the server said.
Error MakeError(Error::Kind kind, const Connection& connection, const std::string& detail);
Error FromPqxx(const Connection& connection, const pqxx::pqxx_exception& e);

// Runs `work`, turning libpqxx's exceptions into store::Error.
template <class Work>
auto Guarded(Connection& connection, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const pqxx::pqxx_exception& e) {
        throw FromPqxx(connection, e);
    }
}

// Runs `work(transaction)` in a transaction of its own, committed when it
// returns, or inside the open pg::Transaction, which commits it with the rest.
template <class Work>
auto Write(Connection& connection, Work&& work) {
    return Guarded(connection, [&] {
        Connection::Impl& impl = connection.Sql();
        if (impl.transaction) {
            return work(static_cast<pqxx::transaction_base&>(*impl.transaction));
        }
        pqxx::work transaction(impl.sql);
        if constexpr (std::is_void_v<decltype(work(transaction))>) {
            work(transaction);
            transaction.commit();
        } else {
            auto result = work(transaction);
            transaction.commit();
            return result;
        }
    });
}

// Runs `work(transaction)` with each statement on its own (autocommit), or
// inside the open pg::Transaction.
template <class Work>
auto Read(Connection& connection, Work&& work) {
    return Guarded(connection, [&] {
        Connection::Impl& impl = connection.Sql();
        if (impl.transaction) {
            return work(static_cast<pqxx::transaction_base&>(*impl.transaction));
        }
        pqxx::nontransaction transaction(impl.sql);
        return work(static_cast<pqxx::transaction_base&>(transaction));
    });
}

using Time = std::chrono::system_clock::time_point;
inline std::int64_t ToMs(Time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline Time FromMs(std::int64_t ms) {
    return Time(std::chrono::duration_cast<Time::duration>(std::chrono::milliseconds(ms)));
}
inline std::int64_t NowMs() { return ToMs(std::chrono::system_clock::now()); }

// Bytes for a bytea parameter written decode($n, 'hex'): kept exactly, an
// empty value an empty bytea and nothing NULL.
std::string Hex(std::string_view bytes);
inline std::optional<std::string> HexOrNull(const std::optional<std::string>& bytes) {
    return bytes ? std::optional(Hex(*bytes)) : std::nullopt;
}
// Text or NULL when empty: an input not given.
inline std::optional<std::string> TextOrNull(std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}
// A column's bytes (bytea) or text, "" for NULL.
inline std::string Bytes(const pqxx::field& f) { return f.is_null() ? std::string() : pqxx::binarystring(f).str(); }
inline std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str(), f.size()); }

}  // namespace detail
}  // namespace store::pg
