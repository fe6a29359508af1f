/*
 * Drives the batch window's state machine by hand, with no window and no job running, and compares
 * what it answers after each step. A case builds its own flow, so only the order of calls inside
 * that case matters: a job's start call sets the stage, its result is handed over with Plan or
 * Sent, and Ended returns the stage that ended and leaves the flow idle. The later cases are
 * tables for the helpers that turn column names and typed fields into values. The last one opens
 * real files in a temporary directory.
 */
#include "app/batch_flow.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "app/batch_fields.hpp"
#include "qt_print.hpp"
#include "store/database.hpp"
#include "store/opt_out.hpp"

namespace {

using S = app::BatchStage;

// What the window asks the flow, at one moment.
struct Shown {
    S stage;
    // The cases fill this struct by position, and these four flags share one type, so reordering
    // them would still compile and would quietly change what the cases expect.
    bool fieldsLocked;
    bool canStart;
    bool canStop;
    bool canCancelScheduled;
};

// Checks the window's questions together, so that a stage change that upsets an unrelated answer
// shows up too. The trace carries the caller's label, because a failure here reports the same line
// whichever step called it.
void ExpectShown(const app::BatchFlow& flow, const Shown& expected, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(flow.Stage(), expected.stage);
    EXPECT_EQ(flow.FieldsLocked(), expected.fieldsLocked);
    EXPECT_EQ(flow.CanStart(), expected.canStart);
    EXPECT_EQ(flow.CanStop(), expected.canStop);
    EXPECT_EQ(flow.CanCancelScheduled(), expected.canCancelScheduled);
    // These two follow from the stage, so the cases don't spell them out. A question on screen is
    // not a job, so Confirming counts as not running, like Idle. Progress is expected in the other
    // stages, Idle included, and is absent only in Stopping.
    EXPECT_EQ(flow.JobRuns(), expected.stage != S::Idle && expected.stage != S::Confirming);
    EXPECT_EQ(flow.ShowsProgress(), expected.stage != S::Stopping);
}

// A batch with both a date and a time, which is what lets the flow offer to cancel it.
store::Batch Scheduled(std::int64_t id) {
    store::Batch batch;
    batch.id = id;
    batch.date = "31/12/2030";
    batch.time = "09:30";
    return batch;
}

// A plan as the planning job hands it over; an empty batch stands for choices that no run has
// begun yet.
app::BatchPlanned PlanOf(std::optional<store::Batch> batch) {
    app::BatchPlanned planned;
    planned.preview.toSend = 4;
    planned.preview.batch = std::move(batch);
    return planned;
}

// Walks one send from start to end. Stop and Ended are checked by their return values as well as
// by the stage they leave: Stop says whether a reply must be waited for, Ended says which stage
// was over.
TEST(BatchFlow, ASendFromItsPlanToItsRefreshedTotals) {
    app::BatchFlow flow;
    ExpectShown(flow, {S::Idle, false, true, false, false}, "at first");

    batch::BatchOptions options;
    options.content.numberColumn = "celular";
    flow.Planning(options, batch::Credentials{"demo", "senha"});
    ExpectShown(flow, {S::Planning, true, false, true, false}, "planning");
    // The options and account given to Planning must be there for the whole send, so they are
    // checked first here, before the pointer-like results are read.
    ASSERT_TRUE(flow.Sending());
    EXPECT_EQ(flow.Sending()->content.numberColumn, "celular");
    EXPECT_EQ(flow.SendingAccount()->password, "senha");

    // The plan is handed over while its stage is still on; Ended comes after it.
    flow.Plan(PlanOf(std::nullopt));
    EXPECT_EQ(flow.Ended(), S::Planning);
    // The balance read again: no job of the window's, and still nothing else may start.
    flow.CheckingBalance();
    ExpectShown(flow, {S::CheckingBalance, true, false, true, false}, "checking the balance");
    flow.Confirming();
    // The question is modal: nothing runs meanwhile.
    ExpectShown(flow, {S::Confirming, false, true, false, false}, "confirming");
    flow.Confirmed();
    ExpectShown(flow, {S::Sending, true, false, true, false}, "sending");

    EXPECT_TRUE(flow.Stop());
    ExpectShown(flow, {S::Stopping, true, false, false, false}, "stopping");
    EXPECT_TRUE(flow.Stop()) << "asked again (closing the window), it still waits for the reply";
    // The stage returned is Stopping and not Sending: once a stop was asked, the flow no longer
    // reports the job it began with.
    EXPECT_EQ(flow.Ended(), S::Stopping);

    flow.Sent(Scheduled(7));
    EXPECT_FALSE(flow.Planned()) << "the plan before the send is out of date";
    ASSERT_TRUE(flow.Batch());
    EXPECT_EQ(flow.Batch()->id, 7);
    flow.Refreshing();
    // The fields are free while the totals are counted again; the jobs wait.
    ExpectShown(flow, {S::Refreshing, false, false, true, false}, "refreshing");
    EXPECT_FALSE(flow.Stop()) << "a refresh ends at once";
    EXPECT_EQ(flow.Ended(), S::Refreshing);
    // Batch 7 has a date and a time, so cancelling is now offered. It was not during the refresh,
    // although the batch was already known, because no other job may start then.
    ExpectShown(flow, {S::Idle, false, true, false, true}, "after the send");
    EXPECT_EQ(flow.Sending()->content.numberColumn, "celular") << "kept for the next refresh";
}

TEST(BatchFlow, ARefreshIsDroppedWhenTheChoicesChangedMeanwhile) {
    // Both rounds take the same steps up to the refresh, so the one extra call is all that can
    // make the answers differ.
    for (const bool changed : {false, true}) {
        app::BatchFlow flow;
        // A change before Planning must not count against the refresh; only one made after the
        // send took its choices does.
        flow.ChoicesChanged();  // the file read
        flow.Planning({}, {});
        flow.Ended();
        flow.Confirming();
        flow.Confirmed();
        flow.Ended();
        flow.Sent(Scheduled(7));
        flow.Refreshing();
        if (changed) {
            flow.ChoicesChanged();  // the fields are free during a refresh
        }
        EXPECT_EQ(flow.Ended(), S::Refreshing);
        EXPECT_EQ(flow.RefreshIsCurrent(), !changed);
        EXPECT_EQ(flow.CanCancelScheduled(), !changed) << "the batch sent is not the one the fields show";
        // The next send is of the choices as they are then.
        flow.Planning({}, {});
        // True in both rounds: planning again takes the choices as they now stand, which ends the
        // mismatch left by the change.
        EXPECT_TRUE(flow.RefreshIsCurrent());
    }
}

TEST(BatchFlow, JobsThatEndAtOnceWhenStopped) {
    const struct {
        // The stages are entered through member pointers, so one loop body covers the three
        // starts, which take no arguments.
        void (app::BatchFlow::*start)();
        S stage;
        bool waitsForReply;
    } cases[] = {
        {&app::BatchFlow::Simulating, S::Simulating, false},
        {&app::BatchFlow::Exporting, S::Exporting, false},
        {&app::BatchFlow::Cancelling, S::Cancelling, true},
    };
    for (const auto& c : cases) {
        app::BatchFlow flow;
        (flow.*c.start)();
        ExpectShown(flow, {c.stage, true, false, true, false}, "started");
        EXPECT_EQ(flow.Stop(), c.waitsForReply) << static_cast<int>(c.stage);
        // Cancelling has a reply to wait for, so Stop returns true, the stage becomes Stopping and
        // Ended returns Stopping. For Simulating, Stop returns false and the stage stays
        // Simulating until Ended.
        const S stopped = c.waitsForReply ? S::Stopping : c.stage;
        EXPECT_EQ(flow.Stage(), stopped);
        EXPECT_EQ(flow.Ended(), stopped);
        ExpectShown(flow, {S::Idle, false, true, false, false}, "ended");
    }
    app::BatchFlow idle;
    EXPECT_FALSE(idle.Stop());
    EXPECT_EQ(idle.Stage(), S::Idle);
}

// "Parar" while the balance is read: nothing to wait for, the window ends it.
TEST(BatchFlow, StoppedWhileTheBalanceIsRead) {
    app::BatchFlow flow;
    flow.Planning({}, batch::Credentials{"demo", "senha"});
    flow.Plan(PlanOf(std::nullopt));
    flow.Ended();
    flow.CheckingBalance();
    // CanStop and Stop answer different questions: the first whether stopping is offered, the
    // second whether the caller must then wait. Here they are true and false.
    EXPECT_TRUE(flow.CanStop());
    EXPECT_FALSE(flow.Stop()) << "no reply in flight to wait for";
    EXPECT_EQ(flow.Ended(), S::CheckingBalance);
    ExpectShown(flow, {S::Idle, false, true, false, false}, "stopped");
}

TEST(BatchFlow, AConfirmationDeclinedSendsNothing) {
    app::BatchFlow flow;
    flow.Planning({}, {});
    EXPECT_EQ(flow.Ended(), S::Planning);
    flow.Confirming();
    // No Ended here: Declined itself takes the flow back to idle, as no job was running.
    flow.Declined();
    ExpectShown(flow, {S::Idle, false, true, false, false}, "declined");
}

TEST(BatchFlow, WhatWasFoundIsForTheChoicesItWasFoundFor) {
    app::BatchFlow flow;
    // No send came before this: a scheduled batch found by a plan is enough to offer cancelling.
    flow.Plan(PlanOf(Scheduled(3)));
    ASSERT_TRUE(flow.Planned());
    EXPECT_EQ(flow.Batch()->id, 3);
    EXPECT_TRUE(flow.CanCancelScheduled());
    // A plan of a batch no run began keeps what a send found.
    flow.Plan(PlanOf(std::nullopt));
    EXPECT_EQ(flow.Batch()->id, 3);

    flow.ChoicesChanged();
    EXPECT_FALSE(flow.Planned());
    EXPECT_FALSE(flow.Batch());
    EXPECT_FALSE(flow.CanCancelScheduled());

    // A batch sent now is not cancelled.
    store::Batch now;
    // Only the id is set; the date and time that Scheduled() fills in stay as constructed.
    now.id = 4;
    flow.Sent(now);
    EXPECT_FALSE(flow.CanCancelScheduled());
}

// The order of the word list decides before the order of the columns does. A word may be just part
// of a name, as in "numero_cliente", and capitals, accents and outer spaces don't prevent a match:
// " NÚMERO " is found at index 1.
TEST(GuessNumberColumn, TheFirstWordOfTheListThatAColumnHolds) {
    const struct {
        std::vector<std::string> names;
        // Counted from zero, so 0 is a real answer, distinct from the empty one given when no
        // column matches or there are none.
        std::optional<std::size_t> guess;
    } cases[] = {
        {{"nome", "celular", "mensagem"}, 1},
        // "celular" wins over a "telefone" column before it.
        {{"Telefone fixo", "Celular"}, 1},
        {{"nome", " NÚMERO "}, 1},
        {{"numero_cliente"}, 0},
        {{"fone_residencial", "email"}, 0},
        {{"WhatsApp"}, 0},
        {{"nome", "email"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::GuessNumberColumn(batch::Columns(c.names)), c.guess) << testing::PrintToString(c.names);
    }
}

// Word order decides here too: "texto livre" at index 1 is chosen although "sms" stands before it.
TEST(GuessMessageColumn, TheFirstWordOfTheListThatAColumnHolds) {
    const struct {
        std::vector<std::string> names;
        std::optional<std::size_t> guess;
    } cases[] = {
        {{"nome", "celular", "Mensagem"}, 2},
        {{"sms", "texto livre"}, 1},
        {{"msg"}, 0},
        {{"nome", "celular"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::GuessMessageColumn(batch::Columns(c.names)), c.guess) << testing::PrintToString(c.names);
    }
}

TEST(ScheduleGiven, BothNeitherOrOneWithoutTheOther) {
    const struct {
        QString date;
        QString time;
        // Three answers: false for both fields blank, true for both complete, empty for anything
        // in between. A bare truth test of the optional would take false for true, since it only
        // asks whether a value is there.
        std::optional<bool> given;
    } cases[] = {
        {QStringLiteral("  /  /    "), QStringLiteral("  :  "), false},
        {QStringLiteral("31/12/2030"), QStringLiteral("09:30"), true},
        {QStringLiteral("31/12/2030"), QStringLiteral("  :  "), std::nullopt},
        {QStringLiteral("  /  /    "), QStringLiteral("09:30"), std::nullopt},
        {QStringLiteral("31/1 /2030"), QStringLiteral("09:30"), std::nullopt},  // half typed
        {QStringLiteral("  /  /    "), QStringLiteral(" -:  "), std::nullopt},  // a sign is typed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::ScheduleGiven(c.date, c.time), c.given) << c.date.toStdString() << " " << c.time.toStdString();
    }
}

// "Limite de envios": a count and a unit, 0 for none; a cap's unit found again.
TEST(RateChosen, ACountInAUnitOrNone) {
    using namespace std::chrono_literals;
    EXPECT_EQ(app::RateChosen(0, 1s), std::nullopt);
    EXPECT_EQ(app::RateChosen(-3, 60s), std::nullopt);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(app::RateChosen(100, 60s), (batch::Rate{100, 60s}));
    EXPECT_EQ(app::RateChosen(7, 3600s), (batch::Rate{7, 3600s}));
    EXPECT_EQ(app::RateUnitIndex(std::nullopt), 0u);
    // Goes from unit to rate and back to the index. Two equal entries in the table would fail
    // here, as one rate can give only one index.
    for (std::size_t i = 0; i < app::kRateUnits.size(); ++i) {
        EXPECT_EQ(app::RateUnitIndex(batch::Rate{5, app::kRateUnits[i]}), i);
        EXPECT_EQ(app::RateChosen(5, app::kRateUnits[i]), (batch::Rate{5, app::kRateUnits[i]}));
    }
}

// In each row either an account or a problem comes back, not both. Text is turned into
// Windows-1252 bytes, so "ã" becomes the single byte E3, while "&" and "+" are left as typed.
TEST(AccountOf, AsTheGatewayTakesItOrWhyNot) {
    const struct {
        QString user;
        QString password;
        // Only decides whether empty fields are a problem; a character that can't be encoded is
        // refused either way.
        bool required;
        std::optional<batch::Credentials> account;
        QString problem;
    } cases[] = {
        {QStringLiteral("demo"), QStringLiteral("demo"), true, batch::Credentials{"demo", "demo"}, QString()},
        {QStringLiteral("joão"), QStringLiteral("s&n+a"), true, batch::Credentials{"jo\xe3o", "s&n+a"}, QString()},
        {QString(), QStringLiteral("demo"), true, std::nullopt,
         QStringLiteral("Preencha o usuário e a senha na janela principal")},
        {QStringLiteral("demo"), QString(), true, std::nullopt,
         QStringLiteral("Preencha o usuário e a senha na janela principal")},
        // The credits query asks even with empty fields: the gateway answers.
        {QString(), QString(), false, batch::Credentials{}, QString()},
        {QStringLiteral("demo😀"), QStringLiteral("demo"), false, std::nullopt,
         QStringLiteral("O campo Usuário contém o caractere “😀” (U+1F600), que não existe no Windows-1252 usado pelo "
                        "gateway")},
        // The password's character is not named.
        {QStringLiteral("demo"), QStringLiteral("senha😀"), true, std::nullopt,
         QStringLiteral("O campo Senha contém um caractere, que não existe no Windows-1252 usado pelo gateway")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.toStdString() + " / " + c.password.toStdString());
        const app::FieldsAccount got = app::AccountOf(c.user, c.password, c.required);
        EXPECT_EQ(got.problem, c.problem);
        // Stops the case on a mismatch, so the account is read below only when there is one.
        ASSERT_EQ(got.account.has_value(), c.account.has_value());
        if (c.account) {
            EXPECT_EQ(got.account->user, c.account->user);
            EXPECT_EQ(got.account->password, c.account->password);
        }
    }
}

TEST(OptOutLookup, ChecksTheStoreOrSaysWhyNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path good = dir.filePath(QStringLiteral("torpedo.db")).toStdString();
    {
        // The inner scope destroys this database object before the lookup opens the same file.
        store::Database db(good);
        store::OptOutList(db).Add("11912345678");
    }
    app::OptOutLookup lookup(good);
    const app::OptedOutCheck check = lookup.Check();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check("11912345678"));
    EXPECT_FALSE(check("11987654321"));
    EXPECT_EQ(lookup.Problem(), QString());

    const std::filesystem::path bad = dir.filePath(QStringLiteral("outro.db")).toStdString();
    // The unnamed stream is destroyed at the end of this statement, so the text is written out
    // before the lookup reads the file.
    std::ofstream(bad) << "not a database, but long enough to be read as one's header............................";
    app::OptOutLookup broken(bad);
    EXPECT_FALSE(broken.Check());
    // Asked after Check, which is where the file turns out to be unusable.
    EXPECT_EQ(broken.Problem(), QStringLiteral("O banco de dados %1 está danificado ou não é do torpedo")
                                    .arg(QString::fromStdString(bad.string())));
    EXPECT_FALSE(broken.Check()) << "not opened again";
}

}  // namespace
