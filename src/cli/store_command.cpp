#include "cli/store_command.hpp"

#include <filesystem>
#include <system_error>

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
        store::Database db(file);
        db.CheckPages();
        out.Write("healthy: " + file.string() + "\n");
        return 0;
    } catch (const store::Error& e) {
        Complain(e.what());
        return 1;
    }
}

}  // namespace cli
