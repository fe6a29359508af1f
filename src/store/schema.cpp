#include "store/schema.hpp"

#include <array>

#include "store/database.hpp"

namespace store::detail {
namespace {

// Times are milliseconds since 1970-01-01 UTC. What the operator typed and
// the order numbers are UTF-8 text (converted from the Windows-1252 the
// gateway speaks, without loss), so LIKE reads characters; what came from
// the network (replies, failure messages) is kept as BLOB, byte for byte.
// Inputs an action did not send are NULL. The password has no column. The
// checks are written with OR: "x IN (...)" builds a temporary table at each
// row written, which costs more than the rest of the insert.
//
// The history has no index but its id: every action writes its row twice
// (before the request and after it) and each index would add a page to
// both commits. Newest first is the id's order; the filter reads the text
// anywhere, which no index serves; the look-ups by number or order number
// read the table. docs/costs.md has the measurements.
constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE history (
    id INTEGER PRIMARY KEY,
    started_ms INTEGER NOT NULL,
    ended_ms INTEGER,
    base_address TEXT NOT NULL,
    action TEXT NOT NULL,
    origin TEXT NOT NULL,
    user_name TEXT,
    number TEXT,
    message TEXT,
    sched_time TEXT,
    sched_date TEXT,
    parts INTEGER NOT NULL DEFAULT 0,
    order_sent TEXT,
    reply BLOB,
    order_given TEXT,
    outcome TEXT NOT NULL CHECK (outcome = 'pending' OR outcome = 'answered' OR outcome = 'failed'),
    failure_kind TEXT,
    failure_message BLOB,
    batch_id INTEGER
);

CREATE TABLE order_states (
    id INTEGER PRIMARY KEY,
    base_address TEXT NOT NULL,
    order_number TEXT NOT NULL,
    reply BLOB NOT NULL,
    read_ms INTEGER NOT NULL,
    history_id INTEGER NOT NULL REFERENCES history(id)
);
CREATE INDEX order_states_latest ON order_states(order_number, base_address, id);
)sql";

constexpr std::string_view kVersion2 = R"sql(
CREATE TABLE batches (
    id INTEGER PRIMARY KEY,
    created_ms INTEGER NOT NULL,
    batch_key TEXT NOT NULL UNIQUE,
    file_name TEXT NOT NULL,
    sched_date TEXT,
    sched_time TEXT,
    total_rows INTEGER NOT NULL,
    total_parts INTEGER NOT NULL
);

CREATE TABLE batch_rows (
    batch_id INTEGER NOT NULL REFERENCES batches(id),
    row_number INTEGER NOT NULL,
    number TEXT NOT NULL,
    message BLOB NOT NULL,
    parts INTEGER NOT NULL,
    state TEXT NOT NULL CHECK (state = 'enviando' OR state = 'enviado' OR state = 'recusado' OR state = 'falhou' OR
                               state = 'incerto'),
    reply BLOB,
    order_number BLOB,
    failure_kind TEXT,
    failure_message BLOB,
    updated_ms INTEGER NOT NULL,
    history_id INTEGER,
    PRIMARY KEY (batch_id, row_number)
) WITHOUT ROWID;
CREATE INDEX batch_rows_by_state ON batch_rows(batch_id, state);

CREATE INDEX history_by_batch ON history(batch_id) WHERE batch_id IS NOT NULL;

CREATE TABLE opt_out (
    number TEXT PRIMARY KEY,
    added_ms INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// The saved message templates, by name (UTF-8, trimmed); at_rule is the
// --at rule, NULL when the template has none.
constexpr std::string_view kVersion3 = R"sql(
CREATE TABLE templates (
    name TEXT PRIMARY KEY,
    body TEXT NOT NULL,
    at_rule TEXT,
    created_ms INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// What a message is to its reader, for the repeat check (store/repeats.hpp):
// the sends' message_key (store::MessageKey of the message) and delivery_ms
// (the scheduled moment on the gateway's clock, else the start), filled for
// the rows kept before them through the connection's functions. The history
// gets its first index beside its id: the repeat check before each row of a
// batch must be a look-up, not a read of the table, and the index costs the
// writes of sends only (the other actions leave message_key NULL).
//
// runs and claims are the leases (store/leases.hpp): a run's lease, and the
// messages in flight by their identity (number, key, moment; 0 for a send
// now), whichever batch holds them.
constexpr std::string_view kVersion4 = R"sql(
ALTER TABLE history ADD COLUMN message_key TEXT;
ALTER TABLE history ADD COLUMN delivery_ms INTEGER;
UPDATE history SET message_key = torpedo_message_key(message),
                   delivery_ms = torpedo_delivery_ms(sched_date, sched_time, started_ms)
WHERE action = 'send' OR action = 'scheduled-send';
CREATE INDEX history_by_message ON history(number, message_key, delivery_ms) WHERE message_key IS NOT NULL;

CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    host TEXT NOT NULL,
    pid INTEGER NOT NULL,
    os_user TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    lease_until_ms INTEGER NOT NULL,
    ended_ms INTEGER
);

CREATE TABLE claims (
    number TEXT NOT NULL,
    message_key TEXT NOT NULL,
    moment_ms INTEGER NOT NULL,
    run_id INTEGER NOT NULL REFERENCES runs(id),
    batch_id INTEGER,
    row_number INTEGER,
    claimed_ms INTEGER NOT NULL,
    PRIMARY KEY (number, message_key, moment_ms)
) WITHOUT ROWID;
CREATE INDEX claims_by_run ON claims(run_id);
)sql";

// A batch's row may go as a scheduled send of its own (outside the sending
// window, at its next opening): the moment it went with.
constexpr std::string_view kVersion5 = R"sql(
ALTER TABLE batch_rows ADD COLUMN sched_date TEXT;
ALTER TABLE batch_rows ADD COLUMN sched_time TEXT;
)sql";

// A row may wait ("aguardando") for its own moment to come near: the state's
// check names it, and SQLite changes a check only by making the table anew.
constexpr std::string_view kVersion6 = R"sql(
CREATE TABLE batch_rows_6 (
    batch_id INTEGER NOT NULL REFERENCES batches(id),
    row_number INTEGER NOT NULL,
    number TEXT NOT NULL,
    message BLOB NOT NULL,
    parts INTEGER NOT NULL,
    state TEXT NOT NULL CHECK (state = 'enviando' OR state = 'enviado' OR state = 'recusado' OR state = 'falhou' OR
                               state = 'incerto' OR state = 'aguardando'),
    reply BLOB,
    order_number BLOB,
    failure_kind TEXT,
    failure_message BLOB,
    updated_ms INTEGER NOT NULL,
    history_id INTEGER,
    sched_date TEXT,
    sched_time TEXT,
    PRIMARY KEY (batch_id, row_number)
) WITHOUT ROWID;
INSERT INTO batch_rows_6 (batch_id, row_number, number, message, parts, state, reply, order_number, failure_kind,
                          failure_message, updated_ms, history_id, sched_date, sched_time)
SELECT batch_id, row_number, number, message, parts, state, reply, order_number, failure_kind, failure_message,
       updated_ms, history_id, sched_date, sched_time FROM batch_rows;
DROP TABLE batch_rows;
ALTER TABLE batch_rows_6 RENAME TO batch_rows;
CREATE INDEX batch_rows_by_state ON batch_rows(batch_id, state);
CREATE INDEX batch_rows_by_number ON batch_rows(number, state);
)sql";

// What each batch was last run with (store/batch_setups.hpp), for a window
// that opens it again.
constexpr std::string_view kVersion7 = R"sql(
CREATE TABLE batch_setups (
    batch_id INTEGER PRIMARY KEY REFERENCES batches(id),
    setup TEXT NOT NULL,
    updated_ms INTEGER NOT NULL
);
)sql";

// A claimed row names the run that holds it (a journal's own lease, see
// store/journal.hpp), so a resumed run leaves another live run's rows in
// flight alone; each history row names the desk it was kept on (the OS user
// and host name, "ana@recepcao"), NULL for the rows kept before; `copied`
// is what store copy brought from another store (store/copy.hpp), so a
// second copy brings nothing twice; team_settings, the settings a team
// shares on its store (store/team_settings.hpp).
constexpr std::string_view kVersion8 = R"sql(
ALTER TABLE batch_rows ADD COLUMN run_id INTEGER;
ALTER TABLE history ADD COLUMN desk TEXT;

CREATE TABLE copied (
    origin TEXT NOT NULL,
    source_table TEXT NOT NULL,
    source_id INTEGER NOT NULL,
    target_id INTEGER NOT NULL,
    PRIMARY KEY (origin, source_table, source_id)
) WITHOUT ROWID;

CREATE TABLE team_settings (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_ms INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// A new step goes at the end; the file's schema version is their number.
constexpr std::array kMigrations = {kVersion1, kVersion2, kVersion3, kVersion4,
                                    kVersion5, kVersion6, kVersion7, kVersion8};

}  // namespace

std::span<const std::string_view> Migrations() { return kMigrations; }

}  // namespace store::detail

constinit const int store::Database::kSchemaVersion = static_cast<int>(store::detail::kMigrations.size());
