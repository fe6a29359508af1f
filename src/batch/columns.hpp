#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// Column names are compared as people write them: without the blanks around
// them (space, tab, no-break space) and without regard to case (ASCII and the
// letters of Windows-1252: "Endereço" and " ENDEREÇO" name one column).
// Gives the form two names share when they name the same column.
std::string ColumnKey(std::string_view utf8);

// Blanks (space, tab, no-break space, CR, LF) cut from both ends.
std::string_view TrimBlanks(std::string_view utf8);

// A header's names and the look-up by ColumnKey.
class Columns {
public:
    Columns() = default;
    // The names must be distinct by ColumnKey (CsvReader makes sure of it).
    explicit Columns(std::vector<std::string> names);

    const std::vector<std::string>& Names() const { return names_; }
    std::size_t size() const { return names_.size(); }
    // The index of the column `name` names, if any.
    std::optional<std::size_t> Find(std::string_view name) const;

private:
    std::vector<std::string> names_;
    std::vector<std::string> keys_;
};

}  // namespace batch
