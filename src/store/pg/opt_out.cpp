#include "store/pg/opt_out.hpp"

#include "store/pg/sql.hpp"

namespace store::pg {
namespace {

constexpr const char* kInsert = "INSERT INTO opt_out (number, added_ms) VALUES ($1, $2) ON CONFLICT DO NOTHING";

bool Insert(pqxx::transaction_base& t, std::string_view number, std::int64_t now) {
    return t.exec_params(kInsert, std::string(number), now).affected_rows() == 1;
}

}  // namespace

bool OptOutList::Add(std::string_view number) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) { return Insert(t, number, detail::NowMs()); });
}

bool OptOutList::Remove(std::string_view number) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        return t.exec_params("DELETE FROM opt_out WHERE number = $1", std::string(number)).affected_rows() == 1;
    });
}

bool OptOutList::Contains(std::string_view number) {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        return !t.exec_params("SELECT 1 FROM opt_out WHERE number = $1", std::string(number)).empty();
    });
}

std::vector<std::string> OptOutList::List() {
    return detail::Read(connection_, [&](pqxx::transaction_base& t) {
        std::vector<std::string> numbers;
        for (const pqxx::row& row : t.exec("SELECT number FROM opt_out ORDER BY number COLLATE \"C\"")) {
            numbers.push_back(detail::Text(row[0]));
        }
        return numbers;
    });
}

std::size_t OptOutList::Import(std::span<const std::string> numbers) {
    return detail::Write(connection_, [&](pqxx::transaction_base& t) {
        const std::int64_t now = detail::NowMs();
        std::size_t added = 0;
        for (const std::string& number : numbers) {
            added += Insert(t, number, now) ? 1 : 0;
        }
        return added;
    });
}

}  // namespace store::pg
