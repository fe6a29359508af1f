// A batch scheduled with one --date and --time for all its rows, resumed
// after that moment: the rows left go now once confirmed (the terminal's
// question, or --send-now-if-passed with --yes), and a dry run shows them.
// torpedo-cli runs on a fixed clock (libfaketime).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/journal.hpp"
#include "store/store_support.hpp"
#include "support/child_process.hpp"
#include "support/pty_child.hpp"
#include "support/sim_server.hpp"
#include "temp_data.hpp"

using ::testing::HasSubstr;
using testsupport::ChildProcess;
using testsupport::PtyChild;

namespace {

namespace fs = std::filesystem;

const std::string kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

class PassedMomentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kFakeTime)) {
            GTEST_SKIP() << "libfaketime is not installed (the faketime package)";
        }
        if (const ChildProcess::Result version = At("2027-01-06 10:00:00", {"--version"}); version.status != 0) {
            // AddressSanitizer's runtime will not start after faketime's preloaded library.
            GTEST_SKIP() << "torpedo-cli does not run under faketime here: " << version.err;
        }
        file_ = (data_.Root() / "lista.csv").string();
        storetest::WriteBytes(file_, "nome;celular\nAna;11987654321\nBia;11987654322\nCai;11987654323\n");
    }
    // São Paulo's wall clock, as the desk's.
    std::vector<std::string> Environment(const std::string& moment, const std::string& gateway) const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {
            "TZ=America/Sao_Paulo",
            "TORPEDO_GATEWAY=" + gateway,
            "TORPEDO_USER=demo",
            "TORPEDO_PASSWORD=demo",
            data_.Variable(),
            "LD_PRELOAD=" + kFakeTime,
            "FAKETIME=@" + moment,
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
    }
    ChildProcess::Result At(const std::string& moment, const std::vector<std::string>& args,
                            const std::string& gateway = "") {
        return ChildProcess::Run(TORPEDO_CLI_PATH, args, Environment(moment, gateway.empty() ? sim_.Base() : gateway));
    }
    std::vector<std::string> Batch(std::vector<std::string> more) const {
        std::vector<std::string> args = {"batch",  file_,        "--to-column", "celular", "--template", "Oi {nome}",
                                         "--date", "07/01/2027", "--time",      "10:00",   "--hours",    "any"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    int Sends() const {
        const std::string log = sim_.Log();
        int n = 0;
        for (std::size_t at = log.find("enviasms "); at != std::string::npos; at = log.find("enviasms ", at + 1)) {
            ++n;
        }
        return n;
    }
    // Each row's moment as the journal keeps it: "DD/MM/AAAA HH:MM", " " for a send at once.
    std::vector<std::string> Moments() const {
        store::Database db(data_.File());
        std::vector<std::string> moments;
        for (const store::BatchRow& row : store::Journal(db).Rows(1)) {
            moments.push_back(row.date + " " + row.time + " " + std::string(store::to_string(row.state)));
        }
        return moments;
    }

    clitest::TempData data_;
    testsupport::SimServer sim_{sim::Config{"demo", "demo", 100}};
    std::string file_;
};

TEST_F(PassedMomentTest, TheRowsLeftGoNowOnceConfirmedAndADryRunShowsThem) {
    // The day before: the gateway could not be reached, so no row went.
    const ChildProcess::Result first = At("2027-01-06 10:00:00", Batch({"--yes"}), "http://127.0.0.1:1");
    ASSERT_EQ(first.status, 3) << first.err;
    ASSERT_THAT(Moments(), ::testing::Each(HasSubstr("falhou")));

    const std::string later = "2027-01-07 10:05:00";
    // A script's --yes alone does not turn a schedule into a send now.
    const ChildProcess::Result refused = At(later, Batch({"--yes"}));
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("--date and --time have passed: 07/01/2027 10:00 (--send-now-if-passed"));

    // The dry run shows it, as it is and as it would go.
    const ChildProcess::Result shown = At(later, Batch({"--dry-run"}));
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("scheduled for 07/01/2027 10:00, which has passed (--send-now-if-passed sends "
                                     "the rows left now)"));
    const ChildProcess::Result planned = At(later, Batch({"--dry-run", "--send-now-if-passed", "--json"}));
    EXPECT_EQ(planned.status, 0) << planned.err;
    const nlohmann::json totals = nlohmann::json::parse(planned.out, nullptr, false);
    ASSERT_TRUE(totals.is_object()) << planned.out;
    EXPECT_EQ(totals["moment_passed"], true);
    EXPECT_EQ(totals["sends_now"], true);
    EXPECT_EQ(totals["batch"], 1) << "the same batch";
    EXPECT_EQ(totals["to_send"], 3);
    EXPECT_EQ(totals["now"], 3);
    EXPECT_EQ(Sends(), 0);

    // On a terminal, the confirmation asks about sending now; declined, nothing goes.
    {
        PtyChild declined(TORPEDO_CLI_PATH, Batch({}), Environment(later, sim_.Base()));
        ASSERT_TRUE(declined.WaitFor("The date and time 07/01/2027 10:00 have passed. Send 3 messages now? [y/N] "))
            << declined.Output();
        declined.Type("n\n");
        EXPECT_EQ(declined.Wait(), 1) << declined.Output();
        EXPECT_EQ(Sends(), 0);
    }
    PtyChild accepted(TORPEDO_CLI_PATH, Batch({}), Environment(later, sim_.Base()));
    ASSERT_TRUE(accepted.WaitFor("Send 3 messages now? [y/N] ")) << accepted.Output();
    accepted.Type("y\n");
    EXPECT_EQ(accepted.Wait(), 0) << accepted.Output();
    EXPECT_EQ(Sends(), 3);
    EXPECT_THAT(Moments(), ::testing::ElementsAre("  enviado", "  enviado", "  enviado"));

    // Run again, with the option: nothing is left to send.
    const ChildProcess::Result again = At(later, Batch({"--yes", "--send-now-if-passed"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Sends(), 3);
}

// --send-now-if-passed changes nothing before the moment.
TEST_F(PassedMomentTest, BeforeTheMomentTheBatchStaysScheduled) {
    const ChildProcess::Result sent = At("2027-01-06 10:00:00", Batch({"--yes", "--send-now-if-passed"}));
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(Moments(), ::testing::Each("07/01/2027 10:00 enviado"));
}

}  // namespace
