// The best-effort history sink the CLI and the windows share.
#include "store/history_sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store/database.hpp"
#include "store/history.hpp"
#include "store_support.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t Kept(const fs::path& file) {
    store::Database db(file);
    store::HistoryQuery all;
    all.limit = 1000;
    return store::History(db).List(all).size();
}

TEST(HistorySink, KeepsEachActionFromAnyThread) {
    const storetest::TempData data;
    int told = 0;
    store::HistorySink sink(std::nullopt, [&](const store::Error&) { ++told; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sink, t] {
            for (int i = 0; i < 10; ++i) {
                gateway::ActionRecord record = storetest::Finished(
                    gateway::Action::SendNow, "1198765" + std::to_string(1000 + t * 100 + i), "oi", "OK 1");
                sink.Started(record);
                sink.Finished(record);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(sink.Off());
    EXPECT_EQ(told, 0);
    EXPECT_EQ(Kept(data.File()), 40u) << "the default file, as it stood at the first action";
}

TEST(HistorySink, AFileItCannotUseTurnsItOffOnceAndIsLeftAsItWas) {
    const storetest::TempData data;
    fs::create_directories(data.Data());
    struct Case {
        std::string name;
        std::string bytes;  // of the file the sink is given
        store::Error::Kind kind;
    };
    const Case cases[] = {
        {"not a database", std::string(4096, 'x'), store::Error::Kind::Corrupt},
        {"a folder where the file would be", "", store::Error::Kind::CannotOpen},
    };
    for (const Case& c : cases) {
        const fs::path file = data.Data() / (c.name + ".sqlite");
        if (c.bytes.empty()) {
            fs::create_directories(file / "x");
        } else {
            storetest::WriteBytes(file, c.bytes);
        }
        std::vector<store::Error> told;
        store::HistorySink sink(file, [&](const store::Error& why) {
            EXPECT_FALSE(sink.Off()) << "told before it reads off";
            told.push_back(why);
        });
        for (int i = 0; i < 3; ++i) {
            gateway::ActionRecord record = storetest::Finished(gateway::Action::Credits, "", "", "100");
            sink.Started(record);  // never throws
            sink.Finished(record);
        }
        EXPECT_TRUE(sink.Off()) << c.name;
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_EQ(told[0].kind(), c.kind) << c.name << ": " << told[0].what();
        EXPECT_EQ(told[0].file(), file) << c.name;
        if (!c.bytes.empty()) {
            EXPECT_EQ(storetest::ReadBytes(file), c.bytes) << c.name;
        }
    }
}

TEST(HistorySink, WritesToAHistoryAlreadyOpen) {
    const storetest::TempData data;
    store::Database db(data.File());
    store::History history(db);
    store::HistorySink sink(history);
    gateway::ActionRecord record = storetest::Finished(gateway::Action::Credits, "", "", "100");
    sink.Started(record);
    EXPECT_NE(record.id, 0);
    sink.Finished(record);
    ASSERT_TRUE(history.Get(record.id).has_value());
    EXPECT_EQ(history.Get(record.id)->outcome, store::Outcome::Answered);
}

}  // namespace
