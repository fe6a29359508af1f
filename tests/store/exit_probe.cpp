// Opens the database file named by its argument into objects that outlive
// main, as a benchmark's fixture or a program-wide one may, and ends: the
// process must exit 0 after static destruction has run.
#include <cstdio>
#include <optional>

#include "store/database.hpp"
#include "store/history.hpp"

namespace {

// Made (empty) before main: destroyed after everything main's calls made.
std::optional<store::Database> held;
std::optional<store::Database> second;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: store_exit_probe FILE\n", stderr);
        return 2;
    }
    try {
        held.emplace(argv[1]);
        second.emplace(argv[1]);  // two claims on one file
        store::History history(*held);
        history.List({});
    } catch (const store::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
