#include "store/opt_out.hpp"

#include "store/sql.hpp"

namespace store::sqlite {
namespace {

constexpr const char* kInsert = "INSERT INTO opt_out (number, added_ms) VALUES (?1, ?2) ON CONFLICT DO NOTHING";

bool Insert(SQLite::Statement& s, std::string_view number, std::int64_t now) {
    detail::Reuse reuse(s);
    detail::BindText(s, 1, number);
    s.bind(2, now);
    return s.exec() == 1;
}

std::int64_t NowMs() { return detail::ToMs(std::chrono::system_clock::now()); }

}  // namespace

bool OptOutList::Add(std::string_view number) {
    return detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(), kInsert);
        return Insert(s, number, NowMs());
    });
}

bool OptOutList::Remove(std::string_view number) {
    return detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(), "DELETE FROM opt_out WHERE number = ?1");
        detail::BindText(s, 1, number);
        return s.exec() == 1;
    });
}

bool OptOutList::Contains(std::string_view number) {
    // Kept prepared: a batch asks for every row it plans.
    return detail::Guarded(db_, [&] {
        SQLite::Statement& s = db_.Prepared("SELECT 1 FROM opt_out WHERE number = ?1");
        detail::Reuse reuse(s);
        detail::BindText(s, 1, number);
        return s.executeStep();
    });
}

std::vector<std::string> OptOutList::List() {
    return detail::Guarded(db_, [&] {
        SQLite::Statement s(db_.Sql(), "SELECT number FROM opt_out ORDER BY number");
        std::vector<std::string> numbers;
        while (s.executeStep()) {
            numbers.push_back(s.getColumn(0).getString());
        }
        return numbers;
    });
}

std::size_t OptOutList::Import(std::span<const std::string> numbers) {
    return detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(), kInsert);
        const std::int64_t now = NowMs();
        std::size_t added = 0;
        for (const std::string& number : numbers) {
            added += Insert(s, number, now) ? 1 : 0;
        }
        return added;
    });
}

}  // namespace store::sqlite
