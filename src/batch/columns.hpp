#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // Names that are not distinct by ColumnKey are kept, Find giving the
    // first; CsvReader refuses them (see Repeated).
    explicit Columns(std::vector<std::string> names);

    const std::vector<std::string>& Names() const { return names_; }
    std::size_t size() const { return names_.size(); }
    // The index of the column `name` names, if any, in time independent of
    // the number of columns.
    std::optional<std::size_t> Find(std::string_view name) const;
    // The first name that an earlier one names too, if any.
    std::optional<std::size_t> Repeated() const { return repeated_; }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::size_t> index_;  // by ColumnKey
    std::optional<std::size_t> repeated_;
};

}  // namespace batch
