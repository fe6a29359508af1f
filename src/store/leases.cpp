#include "store/leases.hpp"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "store/desk.hpp"
#include "store/sql.hpp"

namespace store::sqlite {
namespace {

using detail::BindText;
using detail::Bytes;
using detail::FromMs;
using detail::ToMs;

// A send now's identity has no moment: 0 stands for none in the claims.
std::int64_t MomentOf(const MessageIdentity& m) { return m.scheduled ? ToMs(*m.scheduled) : 0; }

constexpr std::string_view kRunColumns = "r.id, r.host, r.pid, r.os_user, r.started_ms, r.lease_until_ms, r.ended_ms";

// The columns of kRunColumns from `first` on.
RunInfo ReadRun(SQLite::Statement& s, int first) {
    RunInfo r;
    r.id = s.getColumn(first).getInt64();
    r.host = Bytes(s.getColumn(first + 1));
    r.pid = s.getColumn(first + 2).getInt64();
    r.user = Bytes(s.getColumn(first + 3));
    r.started = FromMs(s.getColumn(first + 4).getInt64());
    r.leaseUntil = FromMs(s.getColumn(first + 5).getInt64());
    if (!s.getColumn(first + 6).isNull()) {
        r.ended = FromMs(s.getColumn(first + 6).getInt64());
    }
    return r;
}

const std::string& ThisHost() {
    static const std::string host = HostName();
    return host;
}

// A process of this host that is gone. A zombie, or one of another user
// (EPERM), still exists.
bool GoneHere(const std::string& host, std::int64_t pid) {
    return host == ThisHost() && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool Live(const RunInfo& r, std::int64_t now) {
    return !r.ended && ToMs(r.leaseUntil) >= now && !GoneHere(r.host, r.pid);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> FileIdentity(const std::filesystem::path& file) {
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

std::string Named(const RunInfo& r) {
    return "run " + std::to_string(r.id) + " (" + r.host + ", pid " + std::to_string(r.pid) + ")";
}

}  // namespace

Leases::Leases(Database& db, std::chrono::milliseconds length, Clock clock)
    : db_(db), length_(length), clock_(std::move(clock)), file_(FileIdentity(db.Path())) {}

void Leases::CheckSameFile() const {
    if (!file_) {
        return;
    }
    const auto now = FileIdentity(db_.Path());
    if (now != file_) {
        throw LeaseLost(db_.Path(), "The torpedo database " + db_.Path().string() +
                                        (now ? " was replaced by another file" : " was removed") +
                                        " while this run was using it: it stops without sending what it had "
                                        "claimed (what it sent is in the file it had open).");
    }
}

Time Leases::Now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

RunInfo Leases::Begin(const std::string& host, std::int64_t pid, const std::string& user) {
    const std::int64_t now = ToMs(Now());
    const std::int64_t id = detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(),
                            "INSERT INTO runs (host, pid, os_user, started_ms, lease_until_ms) "
                            "VALUES (:host, :pid, :user, :now, :until)");
        BindText(s, ":host", host);
        s.bind(":pid", pid);
        BindText(s, ":user", user);
        s.bind(":now", now);
        s.bind(":until", now + length_.count());
        s.exec();
        return db_.Sql().getLastInsertRowid();
    });
    return RunInfo{id, host, pid, user, FromMs(now), FromMs(now + length_.count()), std::nullopt};
}

std::optional<RunInfo> Leases::Get(std::int64_t run) {
    return detail::Guarded(db_, [&]() -> std::optional<RunInfo> {
        SQLite::Statement& s = db_.Prepared("SELECT " + std::string(kRunColumns) + " FROM runs r WHERE r.id = :id");
        detail::Reuse reuse(s);
        s.bind(":id", run);
        return s.executeStep() ? std::optional(ReadRun(s, 0)) : std::nullopt;
    });
}

void Leases::CheckAndRenew(std::int64_t run, std::int64_t now) {
    CheckSameFile();
    const std::optional<RunInfo> mine = Get(run);
    if (!mine) {
        throw LeaseLost(db_.Path(), "Run " + std::to_string(run) + " has no lease in the torpedo database " +
                                        db_.Path().string() + ": it must stop.");
    }
    if (mine->ended || ToMs(mine->leaseUntil) < now) {
        throw LeaseLost(db_.Path(), "The lease of " + Named(*mine) + " on the torpedo database " + db_.Path().string() +
                                        (mine->ended ? " was ended" : " ran out") +
                                        " (the run was stopped or cut off from it for too long): it stops "
                                        "without sending what it had claimed.");
    }
    SQLite::Statement& s = db_.Prepared("UPDATE runs SET lease_until_ms = :until WHERE id = :id");
    detail::Reuse reuse(s);
    s.bind(":until", now + length_.count());
    s.bind(":id", run);
    s.exec();
}

void Leases::Renew(std::int64_t run) {
    const std::int64_t now = ToMs(Now());
    detail::Write(db_, [&] { CheckAndRenew(run, now); });
}

ClaimResult Leases::Claim(std::int64_t run, const MessageIdentity& message, std::optional<std::int64_t> batchId,
                          std::int64_t row, bool takeUncertain) {
    const std::int64_t now = ToMs(Now());
    return detail::Write(db_, [&] {
        CheckAndRenew(run, now);
        SQLite::Statement& held =
            db_.Prepared("SELECT c.batch_id, c.row_number, " + std::string(kRunColumns) +
                         " FROM claims c JOIN runs r ON r.id = c.run_id "
                         "WHERE c.number = :number AND c.message_key = :key AND c.moment_ms = :moment");
        ClaimResult result;
        bool replace = false;
        {
            detail::Reuse reuse(held);
            BindText(held, ":number", message.number);
            BindText(held, ":key", message.key);
            held.bind(":moment", MomentOf(message));
            if (held.executeStep()) {
                const RunInfo holder = ReadRun(held, 2);
                if (!held.getColumn(0).isNull()) {
                    result.batchId = held.getColumn(0).getInt64();
                }
                if (!held.getColumn(1).isNull()) {
                    result.row = held.getColumn(1).getInt64();
                }
                if (holder.id == run) {
                    result.kind = ClaimResult::Kind::HeldByThisRun;
                    return result;
                }
                result.holder = holder;
                if (Live(holder, now)) {
                    result.kind = ClaimResult::Kind::HeldByLiveRun;
                    return result;
                }
                if (!takeUncertain) {
                    result.kind = ClaimResult::Kind::HeldByDeadRun;
                    return result;
                }
                replace = true;
            }
        }
        SQLite::Statement& claim = db_.Prepared(
            "INSERT INTO claims (number, message_key, moment_ms, run_id, batch_id, row_number, claimed_ms) "
            "VALUES (:number, :key, :moment, :run, :batch, :row, :now) "
            "ON CONFLICT (number, message_key, moment_ms) DO UPDATE SET run_id = excluded.run_id, "
            "batch_id = excluded.batch_id, row_number = excluded.row_number, claimed_ms = excluded.claimed_ms");
        detail::Reuse reuse(claim);
        BindText(claim, ":number", message.number);
        BindText(claim, ":key", message.key);
        claim.bind(":moment", MomentOf(message));
        claim.bind(":run", run);
        if (batchId) {
            claim.bind(":batch", *batchId);
            claim.bind(":row", row);
        } else {
            claim.bind(":batch");
            claim.bind(":row");
        }
        claim.bind(":now", now);
        claim.exec();
        return replace ? ClaimResult{ClaimResult::Kind::Claimed, result.holder, result.batchId, result.row}
                       : ClaimResult{};
    });
}

void Leases::Settle(std::int64_t run, const MessageIdentity& message) {
    detail::Write(db_, [&] {
        SQLite::Statement& s = db_.Prepared(
            "DELETE FROM claims WHERE number = :number AND message_key = :key AND moment_ms = :moment AND "
            "run_id = :run");
        detail::Reuse reuse(s);
        BindText(s, ":number", message.number);
        BindText(s, ":key", message.key);
        s.bind(":moment", MomentOf(message));
        s.bind(":run", run);
        s.exec();
    });
}

void Leases::Release(std::int64_t run) {
    const std::int64_t now = ToMs(Now());
    detail::Write(db_, [&] {
        SQLite::Statement s(db_.Sql(), "UPDATE runs SET ended_ms = :now WHERE id = :id AND ended_ms IS NULL");
        s.bind(":now", now);
        s.bind(":id", run);
        s.exec();
    });
}

std::optional<RunInfo> Leases::HolderOf(std::int64_t batchId, std::int64_t row) {
    const std::int64_t now = ToMs(Now());
    return detail::Guarded(db_, [&]() -> std::optional<RunInfo> {
        SQLite::Statement& s = db_.Prepared("SELECT " + std::string(kRunColumns) +
                                            " FROM claims c JOIN runs r ON r.id = c.run_id "
                                            "WHERE c.batch_id = :batch AND c.row_number = :row");
        detail::Reuse reuse(s);
        s.bind(":batch", batchId);
        s.bind(":row", row);
        while (s.executeStep()) {
            RunInfo r = ReadRun(s, 0);
            if (Live(r, now)) {
                return r;
            }
        }
        return std::nullopt;
    });
}

std::int64_t Leases::ResolveDead() {
    const std::int64_t now = ToMs(Now());
    return detail::Write(db_, [&] {
        // Runs of this host whose process is gone are dead before their
        // lease runs out.
        std::vector<std::int64_t> gone;
        {
            SQLite::Statement live(db_.Sql(),
                                   "SELECT id, pid FROM runs WHERE ended_ms IS NULL AND host = :host AND "
                                   "lease_until_ms >= :now");
            BindText(live, ":host", ThisHost());
            live.bind(":now", now);
            while (live.executeStep()) {
                if (GoneHere(ThisHost(), live.getColumn(1).getInt64())) {
                    gone.push_back(live.getColumn(0).getInt64());
                }
            }
        }
        for (const std::int64_t id : gone) {
            SQLite::Statement end(db_.Sql(), "UPDATE runs SET ended_ms = :now WHERE id = :id");
            end.bind(":now", now);
            end.bind(":id", id);
            end.exec();
        }
        // A row "enviando" is claimed in the same commit as its claim: one no
        // live run holds was cut off with its request possibly sent. Rows
        // left by a torpedo that had no leases have no claim at all.
        SQLite::Statement rows(db_.Sql(), R"sql(
UPDATE batch_rows SET state = 'incerto', updated_ms = :now
WHERE state = 'enviando' AND NOT EXISTS (
    SELECT 1 FROM claims c JOIN runs r ON r.id = c.run_id
    WHERE c.batch_id = batch_rows.batch_id AND c.row_number = batch_rows.row_number
      AND r.ended_ms IS NULL AND r.lease_until_ms >= :now)
  AND NOT EXISTS (SELECT 1 FROM runs r WHERE r.id = batch_rows.run_id AND r.ended_ms IS NULL
                  AND r.lease_until_ms >= :now))sql");
        rows.bind(":now", now);
        const auto resolved = static_cast<std::int64_t>(rows.exec());
        SQLite::Statement runs(db_.Sql(),
                               "UPDATE runs SET ended_ms = :now WHERE ended_ms IS NULL AND lease_until_ms < :now");
        runs.bind(":now", now);
        runs.exec();
        return resolved;
    });
}

}  // namespace store::sqlite
