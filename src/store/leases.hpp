#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "store/database.hpp"
#include "store/error.hpp"
#include "store/repeats.hpp"

// A run holds the messages it is sending through a lease, so that no other
// run, of the same batch or of another holding the same messages, sends
// them meanwhile, and a run that died is told from one that is alive.
//
// How a run uses it:
//
//     Leases leases(db);
//     leases.ResolveDead();                 // rows of dead runs: "incerto"
//     const RunInfo run = leases.Begin();   // this process's lease
//     for each row to send:
//         store::Transaction claim(db);
//         switch (leases.Claim(run.id, identity, batchId, row).kind) {
//             case Claimed: the journal's MarkSending and the history's row
//                 join `claim`; commit; then the request;
//             case HeldByLiveRun: not sent: say which run holds it (host, pid);
//             case HeldByDeadRun: not sent: the row is "incerto";
//             case HeldByThisRun: not sent: a row of this run has it.
//         }
//         after the request: Settle(run.id, identity) in the commit of its outcome;
//     while waiting (a pause, the sending window, requests in flight): Renew
//         at least every kRenewEvery, from the loop or from a thread with a
//         Database of its own;
//     at the end, however it ends: Release(run.id).
//
// Claim and Renew throw LeaseLost when the run's lease is no longer its own
// (it ran out: the run was stopped or cut off from the store for longer than
// the lease; or another run's ResolveDead took it), or when the store's file
// was removed or replaced since the Leases was made (the claims of another
// file keep nothing from another run): the run must stop at once, sending
// nothing more.
//
// A run is dead when its lease ran out, was released, or, on this host,
// when its process is gone (a kill -9 is known at once; a stopped process
// still exists, and stays live within its lease). Every method joins the store::Transaction open
// on the connection, if any. Throws Error.
namespace store {

namespace backend {
class Leases;
}

// How long a lease lasts after each claim or renewal: long enough for a
// stopped terminal (Ctrl+Z, a short suspend) or a slow commit to stay live,
// short enough that a dead run's rows read as dead within a minute.
inline constexpr std::chrono::seconds kDefaultLease{30};
// How often a waiting run renews its lease: a third of it, so two missed
// renewals still keep it.
inline constexpr std::chrono::seconds kRenewEvery{10};

// A run as its lease names it.
struct RunInfo {
    std::int64_t id = 0;
    std::string host;
    std::int64_t pid = 0;
    std::string user;  // the OS user
    Time started;
    Time leaseUntil;
    std::optional<Time> ended;  // released, or found dead
};

// The run's lease is not its own any more: it must stop.
class LeaseLost : public Error {
public:
    LeaseLost(std::filesystem::path file, const std::string& message) : Error(Kind::Other, std::move(file), message) {}
};

struct ClaimResult {
    enum class Kind {
        Claimed,        // this run holds the message now
        HeldByLiveRun,  // another run, alive, is sending it: `holder` says which
        HeldByDeadRun,  // a run that died held it: it may have gone, so "incerto"
        HeldByThisRun,  // this run claimed it already and has not settled it
    };
    Kind kind = Kind::Claimed;
    std::optional<RunInfo> holder;        // the other run
    std::optional<std::int64_t> batchId;  // where the holder had it
    std::optional<std::int64_t> row;
};

class Leases {
public:
    using Clock = std::function<Time()>;

    // `clock` is the system clock unless given (tests pass their own).
    explicit Leases(Database& db, std::chrono::milliseconds length = kDefaultLease, Clock clock = {});
    ~Leases();
    Leases(const Leases&) = delete;
    Leases& operator=(const Leases&) = delete;

    // A new lease for this process (host name, pid, OS user).
    RunInfo Begin();
    RunInfo Begin(const std::string& host, std::int64_t pid, const std::string& user);

    // Claims `message` for run `run` (row `row` of batch `batchId`, none for a
    // single send), renewing the run's lease in the same commit. A message a
    // dead run held is "incerto" and stays with it unless `takeUncertain`
    // (--retry-uncertain), which claims it anyway. Throws LeaseLost.
    ClaimResult Claim(std::int64_t run, const MessageIdentity& message, std::optional<std::int64_t> batchId,
                      std::int64_t row, bool takeUncertain = false);
    // The message's outcome is on record (in this commit): no longer in flight.
    void Settle(std::int64_t run, const MessageIdentity& message);
    // Extends the lease by its length from now. Throws LeaseLost.
    void Renew(std::int64_t run);
    // The run ends: its lease is given up. A message it claimed and never
    // settled stays claimed, and reads as a dead run's ("incerto").
    void Release(std::int64_t run);
    // Every run whose lease ran out is dead from now on: its lease can no
    // longer be renewed, and the journal's rows it left "enviando" become
    // "incerto". Gives how many rows did.
    std::int64_t ResolveDead();

    std::optional<RunInfo> Get(std::int64_t run);
    // The live run that holds row `row` of batch `batchId`, if any.
    std::optional<RunInfo> HolderOf(std::int64_t batchId, std::int64_t row);

private:
    std::unique_ptr<backend::Leases> impl_;
};

}  // namespace store
