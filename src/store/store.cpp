// The store's interface (store/database.hpp, history.hpp ...) over the
// backend its Database opened: the SQLite file or a shared database.
#include <cstdlib>
#include <utility>

#include "store/backend.hpp"
#include "store/cancelled.hpp"
#include "store/desk.hpp"
#include "store/frequency.hpp"
#include "store/opt_out.hpp"
#include "store/pg/connection.hpp"
#include "store/sqlite.hpp"

namespace store {
namespace {

// Picks the backend by the location alone. The rest of the store sees just a backend::Connection,
// so this is where a further backend would be chosen.
std::unique_ptr<backend::Connection> Opened(const std::filesystem::path& location, const DatabaseOptions& options) {
    if (IsSharedLocation(location)) {
        pg::Connection::Options pgOptions;
        // Zero or a negative version counts as not given and leaves the default of
        // pg::Connection::Options standing. The SQLite backend gets the options unchanged.
        if (options.schemaVersion > 0) {
            pgOptions.schemaVersion = options.schemaVersion;
        }
        return std::make_unique<pg::Connection>(location.string(), pgOptions);
    }
    return std::make_unique<sqlite::Database>(location, options);
}

// The ChosenLocation's, if any.
std::optional<std::filesystem::path>& Chosen() {
    // One slot for the whole process, made on first use and shared by ChosenLocation and
    // DefaultLocation. No lock guards it, so a ChosenLocation should come and go while no other
    // thread asks for the default location.
    static std::optional<std::filesystem::path> chosen;
    return chosen;
}

}  // namespace

// Overrides DefaultLocation for as long as this object lives. Without a location it changes
// nothing, so a caller can pass on an option that may be missing.
ChosenLocation::ChosenLocation(std::optional<std::filesystem::path> location) {
    if (location) {
        // The former choice is kept for the destructor, which lets these objects nest: with A
        // chosen, choosing B stores A in before_, and B's end puts A back. They must therefore end
        // in the reverse order of their making.
        before_ = std::exchange(Chosen(), std::move(location));
        set_ = true;
    }
}

ChosenLocation::~ChosenLocation() {
    // The flag is needed because an empty before_ has two meanings: nothing was chosen here, or
    // something was chosen where there was no choice before. Only the second may clear the slot.
    if (set_) {
        Chosen() = std::move(before_);
    }
}

// The first that is present wins: a living ChosenLocation, then the environment variable, then
// DefaultPath. The variable is read again at each call that gets that far.
std::filesystem::path DefaultLocation() {
    if (Chosen()) {
        return *Chosen();
    }
    const char* chosen = std::getenv("TORPEDO_STORE");
    // A variable that is set but empty counts as not set; otherwise the store would be opened at
    // an empty path.
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    return DefaultPath();
}

bool IsSharedLocation(const std::filesystem::path& location) { return pg::IsUrl(location.native()); }

Database::Database(const std::filesystem::path& location) : Database(location, Options{}) {}
Database::Database(const std::filesystem::path& location, Options options) : connection_(Opened(location, options)) {}
// Takes over a connection made elsewhere and skips the choice in Opened.
Database::Database(std::unique_ptr<backend::Connection> connection) : connection_(std::move(connection)) {}
// Defaulted here, where backend.hpp is included, because unique_ptr needs the complete Connection
// type to delete it.
Database::~Database() = default;
// The move leaves the source with a null connection_. The methods below use that pointer
// unchecked, so a moved-from Database may only be destroyed or assigned to.
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

const std::filesystem::path& Database::Path() const { return connection_->Path(); }
bool Database::Shared() const { return connection_->Shared(); }
int Database::SchemaVersion() { return connection_->SchemaVersion(); }
bool Database::InTransaction() const { return connection_->InTransaction(); }
ChangeMark Database::Changes() { return connection_->Changes(); }
void Database::CheckPages() { connection_->CheckPages(); }
bool Database::PagesChecked() const { return connection_->PagesChecked(); }
// Null when the backend is not the SQLite file. The pointer is borrowed: the connection stays
// owned by this Database.
sqlite::Database* Database::Sqlite() { return dynamic_cast<sqlite::Database*>(connection_.get()); }

// The way in for what only an SQLite file has. Sql, Prepared, MigratedVersion and NoteDamage below
// go through it, so on another backend they throw this Error; code that must run on both asks
// Shared or Sqlite first.
sqlite::Database& Database::File() {
    if (sqlite::Database* file = Sqlite()) {
        return *file;
    }
    throw Error(Error::Kind::Other, Path(), "The shared database " + Path().string() + " is not an SQLite file.");
}
SQLite::Database& Database::Sql() { return File().Sql(); }
SQLite::Statement& Database::Prepared(const std::string& sql) { return File().Prepared(sql); }
int Database::MigratedVersion() { return File().MigratedVersion(); }
void Database::NoteDamage() { File().NoteDamage(); }

// The transaction begins with the construction, in whichever backend `db` has opened.
Transaction::Transaction(Database& db) : open_(db.Backend().Begin()) {}
Transaction::~Transaction() = default;
void Transaction::Commit() {
    // Taking the transaction out of open_ first makes the backend's object end with this call,
    // even when its Commit throws, and not later with the destructor. It also leaves open_ null,
    // so Commit may be called once at most.
    std::unique_ptr<backend::Transaction> open = std::move(open_);
    open->Commit();
}

// The backend picks the implementation, and the methods below only hand their arguments on. The
// same pattern holds for Journal, OptOutList, Templates, Leases and Repeats: a new operation needs
// the method here, in the backend interface and in each backend.
History::History(Database& db) : impl_(db.Backend().MakeHistory()) {}
History::~History() = default;
void History::SetBatch(std::optional<std::int64_t> batchId) { impl_->SetBatch(batchId); }
void History::SetGatewayZone(std::string zone) { impl_->SetGatewayZone(std::move(zone)); }
void History::SetDesk(std::string desk) { impl_->SetDesk(std::move(desk)); }
// The record goes in as non-const, so the backend can write to the caller's own object; Finished
// can only read it.
void History::Started(gateway::ActionRecord& record) { impl_->Started(record); }
void History::Finished(const gateway::ActionRecord& record) { impl_->Finished(record); }
std::vector<Entry> History::List(const HistoryQuery& query) { return impl_->List(query); }
std::optional<Entry> History::Get(std::int64_t id) { return impl_->Get(id); }
std::vector<Entry> History::ByOrder(std::string_view order, std::size_t limit) { return impl_->ByOrder(order, limit); }
std::vector<Entry> History::ByNumber(std::string_view number, std::size_t limit, std::size_t offset) {
    return impl_->ByNumber(number, limit, offset);
}
std::vector<OrderState> History::States(std::string_view baseAddress, std::string_view order) {
    return impl_->States(baseAddress, order);
}
std::vector<OpenOrder> History::OrdersToRefresh(std::span<const std::string_view> finals) {
    return impl_->OrdersToRefresh(finals);
}
std::vector<Entry> History::ScheduledAmong(std::span<const std::int64_t> ids) { return impl_->ScheduledAmong(ids); }
ChangeMark History::Changes() { return impl_->Changes(); }

// The durability is handed over once, at construction, and no method here changes it later.
Journal::Journal(Database& db, Durability durability) : impl_(db.Backend().MakeJournal(durability)) {}
Journal::~Journal() = default;
Journal::Opened Journal::FindOrCreate(const NewBatch& wanted) { return impl_->FindOrCreate(wanted); }
std::optional<Batch> Journal::Find(std::string_view key) { return impl_->Find(key); }
std::optional<Batch> Journal::Get(std::int64_t batchId) { return impl_->Get(batchId); }
std::vector<Batch> Journal::Batches() { return impl_->Batches(); }
std::vector<BatchRow> Journal::Rows(std::int64_t batchId) { return impl_->Rows(batchId); }
std::vector<BatchRow> Journal::Rows(std::int64_t batchId, SendState state) { return impl_->Rows(batchId, state); }
std::optional<BatchRow> Journal::Row(std::int64_t batchId, std::int64_t row) { return impl_->Row(batchId, row); }
std::optional<SendState> Journal::StateOf(std::int64_t batchId, std::int64_t row) {
    return impl_->StateOf(batchId, row);
}
BatchCounts Journal::Counts(std::int64_t batchId) { return impl_->Counts(batchId); }
std::vector<std::string> Journal::ScheduledOrders(std::int64_t batchId) { return impl_->ScheduledOrders(batchId); }
// Several string_views and two bools stand side by side, so swapped arguments would still compile.
// Keep the order the same here, in the backend interface and at the callers.
bool Journal::MarkSending(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                          std::size_t parts, bool retryUncertain, bool retryRefused, std::string_view date,
                          std::string_view time) {
    return impl_->MarkSending(batchId, row, number, message, parts, retryUncertain, retryRefused, date, time);
}
SendState Journal::MarkOutcome(std::int64_t batchId, std::int64_t row, const gateway::ActionRecord& record) {
    return impl_->MarkOutcome(batchId, row, record);
}
std::vector<bool> Journal::MarkSendingGroup(std::int64_t batchId, std::span<const Claim> rows, bool retryUncertain,
                                            bool retryRefused) {
    return impl_->MarkSendingGroup(batchId, rows, retryUncertain, retryRefused);
}
void Journal::MarkOutcomeGroup(std::int64_t batchId, std::span<const Ending> rows) {
    impl_->MarkOutcomeGroup(batchId, rows);
}
std::int64_t Journal::ResolveInterrupted(std::int64_t batchId) { return impl_->ResolveInterrupted(batchId); }
// Takes number, message, parts, date and time in the order of MarkSending, but without its two
// retry flags.
bool Journal::MarkWaiting(std::int64_t batchId, std::int64_t row, std::string_view number, std::string_view message,
                          std::size_t parts, std::string_view date, std::string_view time) {
    return impl_->MarkWaiting(batchId, row, number, message, parts, date, time);
}
std::vector<std::int64_t> Journal::WaitingBatches() { return impl_->WaitingBatches(); }
std::int64_t Journal::DropWaiting(std::string_view number) { return impl_->DropWaiting(number); }
std::vector<Journal::ScheduledOrder> Journal::ScheduledOrdersOf(std::string_view number) {
    return impl_->ScheduledOrdersOf(number);
}

OptOutList::OptOutList(Database& db) : impl_(db.Backend().MakeOptOutList()) {}
OptOutList::~OptOutList() = default;
bool OptOutList::Add(std::string_view number) { return impl_->Add(number); }
bool OptOutList::Remove(std::string_view number) { return impl_->Remove(number); }
bool OptOutList::Contains(std::string_view number) { return impl_->Contains(number); }
std::vector<std::string> OptOutList::List() { return impl_->List(); }
std::size_t OptOutList::Import(std::span<const std::string> numbers) { return impl_->Import(numbers); }

// The SQLite implementation runs its statements on the connection of `db`, so `db` must outlive
// this object.
Templates::Templates(Database& db) : impl_(db.Backend().MakeTemplates()) {}
Templates::~Templates() = default;
Templates::Saved Templates::Add(std::string_view name, std::string_view text, std::optional<std::string_view> at,
                                bool replace) {
    return impl_->Add(name, text, at, replace);
}
std::optional<SavedTemplate> Templates::Get(std::string_view name) { return impl_->Get(name); }
std::vector<SavedTemplate> Templates::List() { return impl_->List(); }
Templates::Renamed Templates::Rename(std::string_view from, std::string_view to) { return impl_->Rename(from, to); }
bool Templates::Remove(std::string_view name) { return impl_->Remove(name); }

// The clock is taken by value and moved on to the backend, so the caller's own copy is not needed
// afterwards.
Leases::Leases(Database& db, std::chrono::milliseconds length, Clock clock)
    : impl_(db.Backend().MakeLeases(length, std::move(clock))) {}
Leases::~Leases() = default;
// Fills in this process's own host, process id and user, then takes the same path as the overload
// below, which lets a caller name another identity.
RunInfo Leases::Begin() { return Begin(HostName(), ProcessId(), OsUserName()); }
RunInfo Leases::Begin(const std::string& host, std::int64_t pid, const std::string& user) {
    return impl_->Begin(host, pid, user);
}
ClaimResult Leases::Claim(std::int64_t run, const MessageIdentity& message, std::optional<std::int64_t> batchId,
                          std::int64_t row, bool takeUncertain) {
    return impl_->Claim(run, message, batchId, row, takeUncertain);
}
void Leases::Settle(std::int64_t run, const MessageIdentity& message) { impl_->Settle(run, message); }
void Leases::Renew(std::int64_t run) { impl_->Renew(run); }
void Leases::Release(std::int64_t run) { impl_->Release(run); }
std::int64_t Leases::ResolveDead() { return impl_->ResolveDead(); }
std::optional<RunInfo> Leases::Get(std::int64_t run) { return impl_->Get(run); }
std::optional<RunInfo> Leases::HolderOf(std::int64_t batchId, std::int64_t row) {
    return impl_->HolderOf(batchId, row);
}

Repeats::Repeats(Database& db) : impl_(db.Backend().MakeRepeats()) {}
Repeats::~Repeats() = default;
std::optional<EarlierSend> Repeats::Earlier(const RepeatQuery& query) { return impl_->Earlier(query); }

std::vector<std::int64_t> CancelledRows(Database& db, std::int64_t batchId) {
    return db.Backend().CancelledRows(batchId);
}

std::vector<SendsTo> AnsweredSendsSince(Database& db, std::chrono::system_clock::time_point since) {
    return db.Backend().AnsweredSendsSince(since);
}

namespace sqlite {
namespace {

// Fits the file's own transaction to the backend interface, so that store::Transaction can hold
// either backend's through one pointer. The wrapped transaction is a member: it begins and ends
// with this object.
class FileTransaction final : public backend::Transaction {
public:
    // Inside this namespace Database means sqlite::Database, not the store::Database above that
    // forwards to it.
    explicit FileTransaction(Database& db) : transaction_(db) {}
    void Commit() override { transaction_.Commit(); }

private:
    // The qualifier is needed: within this class plain Transaction names the base,
    // backend::Transaction.
    sqlite::Transaction transaction_;
};

}  // namespace

// This and the Make methods below are what the constructors above reach through Backend(). The
// unqualified class names here are the sqlite ones, each given this connection.
std::unique_ptr<backend::Transaction> Database::Begin() { return std::make_unique<FileTransaction>(*this); }
std::unique_ptr<backend::History> Database::MakeHistory() { return std::make_unique<History>(*this); }
std::unique_ptr<backend::Journal> Database::MakeJournal(Durability durability) {
    return std::make_unique<Journal>(*this, durability);
}
std::unique_ptr<backend::OptOutList> Database::MakeOptOutList() { return std::make_unique<OptOutList>(*this); }
std::unique_ptr<backend::Templates> Database::MakeTemplates() { return std::make_unique<Templates>(*this); }
// The clock type is spelled with store:: because plain Leases would mean the sqlite class here.
std::unique_ptr<backend::Leases> Database::MakeLeases(std::chrono::milliseconds length, store::Leases::Clock clock) {
    return std::make_unique<Leases>(*this, length, std::move(clock));
}
std::unique_ptr<backend::Repeats> Database::MakeRepeats() { return std::make_unique<Repeats>(*this); }

}  // namespace sqlite
}  // namespace store
