#include "cli/store_command.hpp"

#include <filesystem>
#include <system_error>

#include "store/copy.hpp"
#include "store/database.hpp"

namespace cli {

int CheckStore(Output& out) {
    try {
        const std::filesystem::path file = store::DefaultLocation();
        std::error_code error;
        if (!store::IsSharedLocation(file) && !std::filesystem::exists(file, error) && !error) {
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

int CopyStore(const std::string& url, Output& out) {
    try {
        const std::filesystem::path from = store::DefaultLocation();
        std::error_code error;
        if (!store::IsSharedLocation(from) && !std::filesystem::exists(from, error) && !error) {
            Complain("no store to copy: " + from.string());
            return 1;
        }
        store::Database source(from);
        store::Database target(url);
        const store::CopySummary copied =
            store::CopyStore(source, target, [](std::string_view what, std::size_t done, std::size_t total) {
                Complain("copying " + std::string(what) + ": " + std::to_string(done) + " of " + std::to_string(total));
            });
        out.Write("copied into " + target.Path().string() + ": " + std::to_string(copied.history) + " history rows, " +
                  std::to_string(copied.batches) + " batches with " + std::to_string(copied.batchRows) + " rows, " +
                  std::to_string(copied.optOuts) + " opt-outs, " + std::to_string(copied.templates) +
                  " templates; what it had already was left as it was\n");
        return 0;
    } catch (const store::Error& e) {
        Complain(e.what());
        return 1;
    }
}

}  // namespace cli
