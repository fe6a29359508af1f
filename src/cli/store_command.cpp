#include "cli/store_command.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "store/database.hpp"

namespace cli {

int CheckStore(Output& out) {
    try {
        const std::filesystem::path file = store::DefaultPath();
        std::error_code error;
        if (!std::filesystem::exists(file, error) && !error) {
            out.Write("no store yet: " + file.string() + "\n");  // opening would make one
            return 0;
        }
        store::Database db = StoreToRead();
        db.CheckPages();
        out.Write("healthy: " + file.string() + "\n");
        return 0;
    } catch (const store::Error& e) {
        Complain(e.what());
        return 1;
    }
}

namespace {

// A store this user can only read opens so; an Error otherwise.
std::optional<store::Database> ReadOnly(const std::filesystem::path& file) {
    store::Database::Options options;
    options.readOnly = true;
    options.checkPages = false;  // a damaged page fails the read that meets it
    try {
        return store::Database(file, options);
    } catch (const store::Error&) {
        return std::nullopt;
    }
}

}  // namespace

store::Database StoreToRead() {
    const std::filesystem::path file = store::DefaultPath();
    try {
        return store::Database(file);
    } catch (const store::Error& e) {
        if (e.kind() != store::Error::Kind::CannotOpen) {
            throw;
        }
        if (std::optional<store::Database> read = ReadOnly(file)) {
            return std::move(*read);
        }
        throw;
    }
}

store::Database StoreToWrite() {
    const std::filesystem::path file = store::DefaultPath();
    try {
        return store::Database(file);
    } catch (const store::Error& e) {
        if (e.kind() != store::Error::Kind::CannotOpen || !ReadOnly(file)) {
            throw;
        }
        throw ReadOnlyStore("the store " + file.string() +
                            " can only be read by this user: a batch cannot keep its journal there, so nothing is "
                            "sent (history, batch list, optout list and --dry-run work)");
    }
}

}  // namespace cli
