#pragma once

// A batch sent through the simulator in process, for the follow-up's and
// the notifications' tests.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>

#include "batch/runner.hpp"
#include "batch/sending_window.hpp"
#include "store/database.hpp"
#include "support/local_time.hpp"
#include "support/sim_server.hpp"

namespace apptest {

struct SentBatch {
    store::Batch batch;
    batch::Instant scheduledFor{};  // when scheduled
};

// A batch of `rows` mobiles (file `name` in `dir`) sent through `sim` into
// the database at `db`, scheduled `ahead` of now when given (whole
// minutes, as the gateway takes them), on the desk's clock.
inline SentBatch SendBatch(testsupport::SimServer& sim, const std::filesystem::path& db,
                           const std::filesystem::path& dir, const std::string& name, int rows,
                           std::optional<std::chrono::minutes> ahead) {
    static int files = 0;
    ++files;
    const std::filesystem::path file = dir / name;
    std::ofstream out(file);
    out << "nome;celular\n";
    for (int i = 0; i < rows; ++i) {
        out << "Cliente " << i << ";1198765" << (1000 + 10 * files + i) << "\n";
    }
    out.close();
    SentBatch sent;
    batch::BatchOptions options;
    options.content.file = file.string();
    options.content.numberColumn = "celular";
    options.content.message = batch::MessageTemplate{"Lembrete, {nome}"};
    if (ahead) {
        const auto when = std::chrono::ceil<std::chrono::minutes>(std::chrono::system_clock::now()) + *ahead;
        std::tie(options.content.time, options.content.date) = testsupport::HoraData(when);
        sent.scheduledFor = std::chrono::floor<std::chrono::seconds>(when);
    }
    options.run.window = batch::PresetWindow(batch::WindowPreset::Unrestricted);
    store::Database database(db);
    const gateway::Client client(sim.Base());
    batch::Runner runner(options, client, database);
    sent.batch = runner.Send({"demo", "demo"}, {}).batch;
    return sent;
}

}  // namespace apptest
