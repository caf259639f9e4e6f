/*
 * Keeps the central server's records in one SQLite file and turns rows into structs and back.
 * Writes and their checks run on the store's own connection inside a Transaction, while Read hands
 * out pooled connections, each holding a snapshot, and ReadLease returns them. Every query takes
 * its text from a literal or from shared column lists, binds its values by number, steps, and
 * converts rows by column position, so column lists, readers and binders must change together.
 * Open has to succeed before anything else is called, and every lease must end before the store is
 * destroyed.
 */
#include "central/store.h"

#include <unistd.h>

#include <cstdlib>

#include "support/text.h"

namespace qmesh::central {
namespace {

// Open stores this number only when meta has no schema_version row yet, so an existing file keeps
// the number it was created with.
constexpr int kSchemaVersion = 1;

constexpr std::string_view kSchema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
    name TEXT PRIMARY KEY,
    role INTEGER NOT NULL,
    permissions TEXT NOT NULL,
    balance REAL NOT NULL DEFAULT 0,
    expires_at REAL NOT NULL,
    banned INTEGER NOT NULL DEFAULT 0,
    blacklisted INTEGER NOT NULL DEFAULT 0,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    iterations INTEGER NOT NULL,
    last_machine TEXT NOT NULL DEFAULT '',
    last_login_at REAL NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS line_servers(
    id INTEGER PRIMARY KEY,
    node TEXT NOT NULL UNIQUE,
    manage_address TEXT NOT NULL,
    entry_ips TEXT NOT NULL,
    price_per_day REAL NOT NULL,
    up_kbps INTEGER NOT NULL,
    down_kbps INTEGER NOT NULL,
    max_connections INTEGER NOT NULL,
    socks5_port INTEGER NOT NULL,
    http_port INTEGER NOT NULL,
    domain_filter TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS lines(
    id INTEGER PRIMARY KEY,
    server_id INTEGER NOT NULL REFERENCES line_servers(id) ON DELETE CASCADE,
    user TEXT NOT NULL,
    password TEXT NOT NULL,
    enabled INTEGER NOT NULL,
    protocol INTEGER NOT NULL,
    max_connections INTEGER NOT NULL,
    up_kbps INTEGER NOT NULL,
    down_kbps INTEGER NOT NULL,
    expires_at REAL NOT NULL,
    creator TEXT NOT NULL,
    created_at REAL NOT NULL,
    project TEXT NOT NULL,
    address TEXT NOT NULL,
    pickup_code TEXT NOT NULL,
    remark TEXT NOT NULL,
    UNIQUE(server_id, user));
CREATE INDEX IF NOT EXISTS lines_by_creator ON lines(creator);
CREATE INDEX IF NOT EXISTS lines_by_server ON lines(server_id, id);
CREATE INDEX IF NOT EXISTS lines_by_code ON lines(pickup_code);
CREATE TABLE IF NOT EXISTS projects(position INTEGER PRIMARY KEY, name TEXT NOT NULL, processes TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pickup_codes(
    id INTEGER PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    creator TEXT NOT NULL,
    code_expires_at REAL NOT NULL,
    line_days INTEGER NOT NULL,
    bound_lines TEXT NOT NULL,
    project TEXT NOT NULL,
    created_at REAL NOT NULL,
    picked_up INTEGER NOT NULL DEFAULT 0,
    picked_up_at REAL NOT NULL DEFAULT 0,
    picked_up_by TEXT NOT NULL DEFAULT '',
    pickup_failed INTEGER NOT NULL DEFAULT 0,
    protocol INTEGER NOT NULL,
    lines_created INTEGER NOT NULL,
    pickup_note TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS codes_by_creator ON pickup_codes(creator);
CREATE TABLE IF NOT EXISTS vouchers(
    code TEXT PRIMARY KEY,
    creator TEXT NOT NULL,
    amount REAL NOT NULL,
    balance REAL NOT NULL,
    remark TEXT NOT NULL,
    created_at REAL NOT NULL,
    banned INTEGER NOT NULL DEFAULT 0,
    used INTEGER NOT NULL DEFAULT 0,
    used_at REAL NOT NULL DEFAULT 0,
    used_by TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS statement(
    id INTEGER PRIMARY KEY,
    account TEXT NOT NULL,
    time REAL NOT NULL,
    before REAL NOT NULL,
    change REAL NOT NULL,
    after REAL NOT NULL,
    result TEXT NOT NULL,
    description TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS statement_by_account ON statement(account, id);
-- Counts every change to what line listings show (lines and their servers), whichever process makes it: a
-- listing built on a snapshot stays good for as long as the count read on that snapshot is the count.
CREATE TABLE IF NOT EXISTS listing_version(id INTEGER PRIMARY KEY CHECK(id = 1), version INTEGER NOT NULL);
INSERT OR IGNORE INTO listing_version(id, version) VALUES(1, 0);
CREATE TRIGGER IF NOT EXISTS listing_line_added AFTER INSERT ON lines
    BEGIN UPDATE listing_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS listing_line_changed AFTER UPDATE ON lines
    BEGIN UPDATE listing_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS listing_line_removed AFTER DELETE ON lines
    BEGIN UPDATE listing_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS listing_server_added AFTER INSERT ON line_servers
    BEGIN UPDATE listing_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS listing_server_changed AFTER UPDATE ON line_servers
    BEGIN UPDATE listing_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS listing_server_removed AFTER DELETE ON line_servers
    BEGIN UPDATE listing_version SET version = version + 1; END;
)sql";

// A list is kept in one TEXT column with a newline between entries, so an entry must not contain a
// newline itself: SplitLines would read it back as two.
std::string JoinLines(const std::vector<std::string>& parts) { return support::JoinText(parts, "\n"); }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> parts;
    // An empty column, such as the default domain_filter, reads back as no entries at all,
    // whatever a split of empty text would give.
    if (text.empty()) return parts;
    for (auto part : support::SplitText(text, "\n")) parts.emplace_back(part);
    return parts;
}

// The order is a contract with ReadAccount, which reads by position, and with PutAccount, which
// binds ?1 to ?12 in the same order. A new column needs all three changed.
constexpr std::string_view kAccountColumns =
    "name, role, permissions, balance, expires_at, banned, blacklisted, salt, hash, iterations, last_machine, "
    "last_login_at";

// Needs a statement standing on a row, after Step returned true. Result columns count from 0 but
// parameters from 1, so the salt is column 7 here and ?8 in PutAccount.
Account ReadAccount(const Stmt& s) {
    Account a;
    a.name = s.Text(0);
    a.role = static_cast<int>(s.Int(1));
    a.permissions = s.Text(2);
    a.balance = s.Real(3);
    a.expiresAt = s.Real(4);
    a.banned = s.Int(5) != 0;
    a.blacklisted = s.Int(6) != 0;
    a.salt = s.Blob(7);
    a.hash = s.Blob(8);
    a.iterations = static_cast<int>(s.Int(9));
    a.lastMachine = s.Text(10);
    a.lastLoginAt = s.Real(11);
    return a;
}

// Carries its FROM clause and a trailing space, so callers append WHERE or ORDER BY directly.
constexpr std::string_view kServerSelect =
    "SELECT id, node, manage_address, entry_ips, price_per_day, up_kbps, down_kbps, max_connections, socks5_port, "
    "http_port, domain_filter FROM line_servers ";

// The id and the domain filter sit beside the record rather than in it: SaveServer writes only the
// record, and the filter has its own setter, SetDomainFilter.
LineServer ReadServer(const Stmt& s) {
    LineServer server;
    server.id = s.Int(0);
    auto& r = server.record;
    r.nodeName = s.Text(1);
    r.manageAddress = s.Text(2);
    r.entryIps = SplitLines(s.Text(3));
    r.pricePerDay = s.Real(4);
    r.upKbps = static_cast<int32_t>(s.Int(5));
    r.downKbps = static_cast<int32_t>(s.Int(6));
    r.maxConnections = static_cast<int32_t>(s.Int(7));
    r.socks5Port = static_cast<int32_t>(s.Int(8));
    r.httpPort = static_cast<int32_t>(s.Int(9));
    server.domainFilter = SplitLines(s.Text(10));
    return server;
}

// The names that line_servers has as well (id, max_connections, up_kbps, down_kbps) are qualified
// with the table, which keeps them unambiguous should a query join the two tables.
constexpr std::string_view kLineColumns =
    "lines.id, server_id, user, password, enabled, protocol, lines.max_connections, lines.up_kbps, "
    "lines.down_kbps, expires_at, creator, created_at, project, address, pickup_code, remark";

// The columns of kLineColumns after the id, into a Line (texts copied) or a LineFields (texts read in place).
template <class Fields, class ReadText>
void ReadLineColumns(const Stmt& s, Fields& l, ReadText text) {
    // Numbers and flags are read the same way for both targets; only the `text` callback differs,
    // returning a copy for Line and a view for LineFields. Column 0 is left to the caller because
    // LineFields has no id.
    l.serverId = s.Int(1);
    l.user = text(2);
    l.password = text(3);
    l.enabled = s.Int(4) != 0;
    l.protocol = static_cast<int>(s.Int(5));
    l.maxConnections = static_cast<int>(s.Int(6));
    l.upKbps = static_cast<int>(s.Int(7));
    l.downKbps = static_cast<int>(s.Int(8));
    l.expiresAt = s.Real(9);
    l.creator = text(10);
    l.createdAt = s.Real(11);
    l.project = text(12);
    l.address = text(13);
    l.pickupCode = text(14);
    l.remark = text(15);
}

// Copies every text, so the Line stays valid after the statement moves on or is reset.
Line ReadLine(const Stmt& s) {
    Line l;
    l.id = s.Int(0);
    ReadLineColumns(s, l, [&](int column) { return s.Text(column); });
    return l;
}

// Binds the line's fields from parameter `first` on, in the order of kLineColumns after the id.
void BindLine(Stmt& s, int first, const Line& l) {
    // The offset lets two statements share one order: InsertLine passes 1, which puts remark at
    // ?15, while UpdateLine passes 2, since ?1 is the id there, and remark lands at ?16.
    s.Bind(first, l.serverId)
        .Bind(first + 1, l.user)
        .Bind(first + 2, l.password)
        .Bind(first + 3, l.enabled)
        .Bind(first + 4, l.protocol)
        .Bind(first + 5, l.maxConnections)
        .Bind(first + 6, l.upKbps)
        .Bind(first + 7, l.downKbps)
        .Bind(first + 8, l.expiresAt)
        .Bind(first + 9, l.creator)
        .Bind(first + 10, l.createdAt)
        .Bind(first + 11, l.project)
        .Bind(first + 12, l.address)
        .Bind(first + 13, l.pickupCode)
        .Bind(first + 14, l.remark);
}

// The table's id is left out, so a field's parameter number in BindCode is its column here plus
// one: pickup_note is column 13 and ?14.
constexpr std::string_view kCodeColumns =
    "code, creator, code_expires_at, line_days, bound_lines, project, created_at, picked_up, picked_up_at, "
    "picked_up_by, pickup_failed, protocol, lines_created, pickup_note";

PickupCode ReadCode(const Stmt& s) {
    PickupCode c;
    c.code = s.Text(0);
    c.creator = s.Text(1);
    c.codeExpiresAt = s.Real(2);
    c.lineDays = static_cast<int>(s.Int(3));
    c.boundLines = s.Text(4);
    c.project = s.Text(5);
    c.createdAt = s.Real(6);
    c.pickedUp = s.Int(7) != 0;
    c.pickedUpAt = s.Real(8);
    c.pickedUpBy = s.Text(9);
    c.pickupFailed = s.Int(10) != 0;
    c.protocol = static_cast<int>(s.Int(11));
    c.linesCreated = static_cast<int>(s.Int(12));
    c.pickupNote = s.Text(13);
    return c;
}

// Serves InsertCode and UpdateCode alike, so both number their parameters this way. The code comes
// first as ?1 because the update uses it as its key.
void BindCode(Stmt& s, const PickupCode& c) {
    s.Bind(1, c.code)
        .Bind(2, c.creator)
        .Bind(3, c.codeExpiresAt)
        .Bind(4, c.lineDays)
        .Bind(5, c.boundLines)
        .Bind(6, c.project)
        .Bind(7, c.createdAt)
        .Bind(8, c.pickedUp)
        .Bind(9, c.pickedUpAt)
        .Bind(10, c.pickedUpBy)
        .Bind(11, c.pickupFailed)
        .Bind(12, c.protocol)
        .Bind(13, c.linesCreated)
        .Bind(14, c.pickupNote);
}

// ReadVoucher reads these by position and BindVoucher binds them in the same order from ?1, for
// the insert and the update.
constexpr std::string_view kVoucherColumns =
    "code, creator, amount, balance, remark, created_at, banned, used, used_at, used_by";

Voucher ReadVoucher(const Stmt& s) {
    Voucher v;
    v.code = s.Text(0);
    v.creator = s.Text(1);
    v.amount = s.Real(2);
    v.balance = s.Real(3);
    v.remark = s.Text(4);
    v.createdAt = s.Real(5);
    v.banned = s.Int(6) != 0;
    v.used = s.Int(7) != 0;
    v.usedAt = s.Real(8);
    v.usedBy = s.Text(9);
    return v;
}

void BindVoucher(Stmt& s, const Voucher& v) {
    s.Bind(1, v.code)
        .Bind(2, v.creator)
        .Bind(3, v.amount)
        .Bind(4, v.balance)
        .Bind(5, v.remark)
        .Bind(6, v.createdAt)
        .Bind(7, v.banned)
        .Bind(8, v.used)
        .Bind(9, v.usedAt)
        .Bind(10, v.usedBy);
}

// Only fixed pieces of SQL belong here; values go through Bind. The joined text is also what the
// connection looks its cached statement up by, so the same pieces find the same prepared statement
// again.
std::string Sql(std::initializer_list<std::string_view> parts) {
    std::string sql;
    for (auto p : parts) sql += p;
    return sql;
}

}  // namespace

// Reader connections go before the main one. Leases must have been given back by now, because a
// lease returns its connection through a plain pointer to this store.
Store::~Store() {
    {
        std::lock_guard lock(m_readersMutex);
        m_idleReaders.clear();
        // These are plain pointers to the readers just destroyed, so they are dropped under the
        // same lock that InterruptReads takes.
        m_allReaders.clear();
    }
    m_db.Close();
    // Pooled readers are Stores too and run this destructor with the same path, but their
    // m_temporary stays false, so closing one never removes the file. SQLite may already have
    // removed the side files, hence the ignored results.
    if (m_temporary)
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)::unlink((m_path + suffix).c_str());
}

bool Store::Open(const std::string& path, std::string* error) {
    m_path = path;
    if (path.empty()) {
        // Readers need connections of their own to the same data, which a private in-memory database cannot
        // give; a private file of the owner alone serves instead.
        const char* dir = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkstemp replaces the six X in place, so the
        // name has to be a writable string, and it holds the real path afterwards.
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/qmesh-central-XXXXXX";
        const int fd = ::mkstemp(name.data());  // mode 0600
        if (fd < 0) {
            if (error) *error = "cannot create a temporary database in " + name;
            return false;
        }
        ::close(fd);
        // Readers open m_path later, so it must hold the generated name and not the empty path
        // that was passed in.
        m_path = name;
        // Set before the database is opened, so that the destructor removes the file even when a
        // later step of Open fails.
        m_temporary = true;
    }
    if (!m_db.Open(m_path, error)) return false;
    // WAL: readers keep their snapshot while the writer commits. synchronous FULL: a commit that was answered
    // survives a crash of the machine too (a throw-away file needs neither).
    if (!m_db.Exec("PRAGMA journal_mode = WAL;", error)) return false;
    if (!m_db.Exec(m_temporary ? "PRAGMA synchronous = OFF;" : "PRAGMA synchronous = FULL;", error)) return false;
    if (!m_db.Exec(kSchema, error)) return false;
    auto s = m_db.Prepare("INSERT OR IGNORE INTO meta(key, value) VALUES('schema_version', ?1)");
    s.Bind(1, std::to_string(kSchemaVersion));
    if (!s.Run()) {
        if (error) *error = m_db.Error();
        return false;
    }
    // Failed() then reports only what happens after the set-up.
    m_db.ClearError();
    return true;
}

// Creates no schema, so the owner's Open must have finished first. With query_only, SQLite refuses
// changes to the database, so a writing member called through a lease fails instead of going
// around the writer's lock.
bool Store::OpenReader(const std::string& path, std::string* error) {
    m_path = path;
    return m_db.Open(path, error) && m_db.Exec("PRAGMA query_only = 1;", error);
}

// Reuses the connection returned last, or opens a new one when none is idle, so the pool grows to
// the largest number of leases held at once. The mutex covers only the lists and is not held while
// a connection opens.
Store::ReadLease Store::Read() {
    std::unique_ptr<Store> reader;
    {
        std::lock_guard lock(m_readersMutex);
        if (!m_idleReaders.empty()) {
            reader = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
    }
    if (!reader) {
        reader = std::make_unique<Store>();
        std::string error;
        // The reader is not registered yet, so it can simply be destroyed here; the caller sees
        // only an empty lease and must test it before use.
        if (!reader->OpenReader(m_path, &error)) return {};
        std::lock_guard lock(m_readersMutex);
        // Registered only once open, so InterruptReads meets no half-opened connection. The
        // pointer stays good while the unique_ptr moves between pool and lease, since the Store
        // itself does not move.
        m_allReaders.push_back(reader.get());
    }
    reader->m_db.ClearError();
    (void)reader->m_db.Exec("BEGIN");  // one snapshot for the whole lease, taken at its first read
    return ReadLease(this, std::move(reader));
}

// COMMIT ends the snapshot before the connection becomes idle. Otherwise the next Read would begin
// inside an old transaction and see old data, and the old snapshot would hold back WAL
// checkpoints. This happens before the mutex is taken, so other readers do not wait for it.
void Store::GiveBack(std::unique_ptr<Store> reader) {
    (void)reader->m_db.Exec("COMMIT");
    reader->m_db.ClearError();
    std::lock_guard lock(m_readersMutex);
    m_idleReaders.push_back(std::move(reader));
}

// Holding the mutex keeps the registered connections from being destroyed during the loop. An idle
// connection has nothing to stop, and a read that starts afterwards is not affected. An
// interrupted query looks to its loop like the end of the rows; Failed() on the lease tells the
// difference.
void Store::InterruptReads() {
    std::lock_guard lock(m_readersMutex);
    for (Store* reader : m_allReaders) reader->m_db.Interrupt();
}

Store::ReadLease::ReadLease(Store* owner, std::unique_ptr<Store> reader)
    : m_owner(owner), m_reader(std::move(reader)) {}

// The connection held so far must go back through GiveBack. A defaulted move would destroy it
// instead and leave its pointer dangling in m_allReaders.
Store::ReadLease& Store::ReadLease::operator=(ReadLease&& other) noexcept {
    // Without this test, moving a lease onto itself would give its own connection back.
    if (this != &other) {
        Release();
        m_owner = other.m_owner;
        m_reader = std::move(other.m_reader);
    }
    return *this;
}

Store::ReadLease::~ReadLease() { Release(); }

void Store::ReadLease::Release() {
    // The move leaves m_reader null, so a second Release, or the destructor of a lease that was
    // released or moved from, does nothing.
    if (m_reader) m_owner->GiveBack(std::move(m_reader));
}

Store::Transaction::Transaction(Store& store) : m_store(store) {
    // Asks SQLite itself, so a transaction started anywhere on this connection counts as the outer
    // one.
    m_nested = m_store.m_db.InTransaction();
    if (m_nested) {
        // Every level uses the same name. SQLite picks the most recent savepoint of that name,
        // which is the right one as long as transactions end in reverse order, as scoped objects
        // do.
        m_began = m_store.m_db.Exec("SAVEPOINT nested");
        return;
    }
    // Only the outermost transaction clears the error. A nested one must leave it, so that an
    // earlier failure still makes the outer Commit roll back.
    m_store.m_db.ClearError();
    m_began = m_store.m_db.Exec("BEGIN IMMEDIATE");
}

Store::Transaction::~Transaction() {
    // Commit sets m_done whatever its result, so this rolls back only a transaction that began and
    // was never given to Commit. ROLLBACK TO undoes the changes but keeps the savepoint open,
    // hence the RELEASE after it.
    if (m_done || !m_began) return;
    (void)m_store.m_db.Exec(m_nested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
}

bool Store::Transaction::Commit() {
    m_done = true;
    if (!m_began) return false;
    // The recorded error also catches statements whose return value the caller ignored. It covers
    // everything since the outermost start, so a failure before a nested transaction makes that
    // one's Commit fail too.
    if (m_store.m_db.Failed()) {
        (void)m_store.m_db.Exec(m_nested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
        return false;
    }
    // Releasing a savepoint only merges its changes into the outer transaction; they last only if
    // that one commits.
    return m_store.m_db.Exec(m_nested ? "RELEASE nested" : "COMMIT");
}

// No result means either no such account or a failed read; Failed() tells which. The other Find
// members work the same way.
std::optional<Account> Store::FindAccount(const std::string& name) {
    auto s = m_db.Prepare(Sql({"SELECT ", kAccountColumns, " FROM accounts WHERE name = ?1"}));
    s.Bind(1, name);
    if (!s.Step()) return std::nullopt;
    return ReadAccount(s);
}

std::vector<Account> Store::ListAccounts() {
    std::vector<Account> accounts;
    auto s = m_db.Prepare(Sql({"SELECT ", kAccountColumns, " FROM accounts ORDER BY name"}));
    while (s.Step()) accounts.push_back(ReadAccount(s));
    return accounts;
}

bool Store::DeleteAccount(const std::string& name) {
    auto s = m_db.Prepare("DELETE FROM accounts WHERE name = ?1");
    s.Bind(1, name);
    // The count is that of the latest statement, so it is read only after Run succeeded.
    return s.Run() && m_db.Changes() == 1;
}

// Replaces the whole row: the balance, ban flags and last login in `a` overwrite the stored ones,
// so an existing account should be read in the same transaction first. SetBalance and NoteLogin
// touch only their own columns.
bool Store::PutAccount(const Account& a) {
    auto s = m_db.Prepare(Sql({"INSERT OR REPLACE INTO accounts(", kAccountColumns,
                               ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"}));
    s.Bind(1, a.name)
        .Bind(2, a.role)
        .Bind(3, a.permissions)
        .Bind(4, a.balance)
        .Bind(5, a.expiresAt)
        .Bind(6, a.banned)
        .Bind(7, a.blacklisted)
        .BindBlob(8, a.salt)
        .BindBlob(9, a.hash)
        .Bind(10, a.iterations)
        .Bind(11, a.lastMachine)
        .Bind(12, a.lastLoginAt);
    return s.Run();
}

// Stores an absolute amount, not a difference. The caller works it out from a balance read in the
// same transaction, or a change made in between is lost.
bool Store::SetBalance(const std::string& name, double balance) {
    auto s = m_db.Prepare("UPDATE accounts SET balance = ?2 WHERE name = ?1");
    s.Bind(1, name).Bind(2, balance);
    return s.Run() && m_db.Changes() == 1;
}

// Unlike SetBalance, this returns true even when no account has the name.
bool Store::NoteLogin(const std::string& name, const std::string& machine, double at) {
    auto s = m_db.Prepare("UPDATE accounts SET last_machine = ?2, last_login_at = ?3 WHERE name = ?1");
    s.Bind(1, name).Bind(2, machine).Bind(3, at);
    return s.Run();
}

std::vector<LineServer> Store::ListServers() {
    std::vector<LineServer> list;
    auto s = m_db.Prepare(Sql({kServerSelect, "ORDER BY id"}));
    while (s.Step()) list.push_back(ReadServer(s));
    return list;
}

std::optional<LineServer> Store::FindServer(const std::string& node) {
    auto s = m_db.Prepare(Sql({kServerSelect, "WHERE node = ?1"}));
    s.Bind(1, node);
    if (!s.Step()) return std::nullopt;
    return ReadServer(s);
}

// The upsert does not tell an insert from an update, so the node is looked up first. Both steps
// need one transaction to agree, and `added` is set even when the write then fails.
bool Store::SaveServer(const formats::ServerRecord& r, bool* added) {
    *added = !FindServer(r.nodeName).has_value();
    // ON CONFLICT DO UPDATE keeps the row and its id. INSERT OR REPLACE would delete the row
    // first, which cascades to the server's lines and loses its filter. domain_filter is not
    // listed, so a new server starts with the empty default.
    auto s = m_db.Prepare(
        "INSERT INTO line_servers(node, manage_address, entry_ips, price_per_day, up_kbps, down_kbps, "
        "max_connections, socks5_port, http_port) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(node) DO UPDATE SET manage_address = ?2, entry_ips = ?3, price_per_day = ?4, up_kbps = ?5, "
        "down_kbps = ?6, max_connections = ?7, socks5_port = ?8, http_port = ?9");
    s.Bind(1, r.nodeName)
        .Bind(2, r.manageAddress)
        .Bind(3, JoinLines(r.entryIps))
        .Bind(4, r.pricePerDay)
        .Bind(5, r.upKbps)
        .Bind(6, r.downKbps)
        .Bind(7, r.maxConnections)
        .Bind(8, r.socks5Port)
        .Bind(9, r.httpPort);
    return s.Run();
}

bool Store::DeleteServer(const std::string& node) {
    auto s = m_db.Prepare("DELETE FROM line_servers WHERE node = ?1");
    s.Bind(1, node);
    return s.Run() && m_db.Changes() > 0;
}

// Replaces the whole list. It also moves the listing version, since the trigger fires on any
// update of line_servers.
bool Store::SetDomainFilter(int64_t serverId, const std::vector<std::string>& list) {
    auto s = m_db.Prepare("UPDATE line_servers SET domain_filter = ?2 WHERE id = ?1");
    s.Bind(1, serverId).Bind(2, JoinLines(list));
    return s.Run() && m_db.Changes() == 1;
}

std::optional<Line> Store::FindLine(int64_t serverId, const std::string& user) {
    auto s = m_db.Prepare(Sql({"SELECT ", kLineColumns, " FROM lines WHERE server_id = ?1 AND user = ?2"}));
    s.Bind(1, serverId).Bind(2, user);
    if (!s.Step()) return std::nullopt;
    return ReadLine(s);
}

// Fails when the server already has a line for this user, or when the server does not exist. The
// id is set only on success, and is fetched at once because the next insert on the connection
// would replace it.
bool Store::InsertLine(Line& line) {
    auto s = m_db.Prepare(
        "INSERT INTO lines(server_id, user, password, enabled, protocol, max_connections, up_kbps, down_kbps, "
        "expires_at, creator, created_at, project, address, pickup_code, remark) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    BindLine(s, 1, line);
    if (!s.Run()) return false;
    line.id = m_db.LastInsertId();
    return true;
}

bool Store::UpdateLine(const Line& line) {
    auto s = m_db.Prepare(
        "UPDATE lines SET server_id = ?2, user = ?3, password = ?4, enabled = ?5, protocol = ?6, "
        "max_connections = ?7, up_kbps = ?8, down_kbps = ?9, expires_at = ?10, creator = ?11, created_at = ?12, "
        "project = ?13, address = ?14, pickup_code = ?15, remark = ?16 WHERE id = ?1");
    s.Bind(1, line.id);
    BindLine(s, 2, line);
    // SQLite's change count leaves out rows changed by triggers, so the listing_version update
    // does not disturb the test for exactly one row.
    return s.Run() && m_db.Changes() == 1;
}

bool Store::DeleteLine(int64_t id) {
    auto s = m_db.Prepare("DELETE FROM lines WHERE id = ?1");
    s.Bind(1, id);
    return s.Run() && m_db.Changes() == 1;
}

void Store::ForEachLine(int64_t serverId, const std::string& creator, const std::function<void(const Line&)>& visit) {
    // Server order first, so each server's lines stay together in one block of the listing.
    auto s = m_db.Prepare(Sql({"SELECT ", kLineColumns,
                               " FROM lines WHERE (?1 = 0 OR server_id = ?1) AND (?2 = '' OR creator = ?2) "
                               "ORDER BY server_id, lines.id"}));
    // A value of 0 or an empty creator makes its condition true for every row, so one cached
    // statement serves all combinations: 7 with an empty creator visits all lines of server 7. The
    // visitor must not call ForEachLine on the same store, since that would reset the statement
    // being stepped.
    s.Bind(1, serverId).Bind(2, creator);
    while (s.Step()) visit(ReadLine(s));
}

void Store::ScanLines(int64_t serverId, const std::string& creator,
                      const std::function<void(const LineFields&)>& visit) {
    // Conditions as plain equalities, so that SQLite walks the table, or the index of the server or the creator,
    // whose entries of one key lie in id order.
    std::string sql = Sql({"SELECT ", kLineColumns, " FROM lines"});
    if (serverId != 0) sql += " WHERE server_id = ?1";
    // The parameter keeps the number 2 even when it stands alone, so the binds below need no
    // renumbering. The two optional conditions give four possible texts, each cached on its own.
    if (!creator.empty()) sql += serverId != 0 ? " AND creator = ?2" : " WHERE creator = ?2";
    sql += " ORDER BY lines.id";
    auto s = m_db.Prepare(sql);
    if (serverId != 0) s.Bind(1, serverId);
    // Bound under the same test that added the condition, because binding ?2 in a text without it
    // is an error.
    if (!creator.empty()) s.Bind(2, creator);
    // One object serves all rows. ReadLineColumns overwrites every field, so nothing carries over
    // from the row before, and a visitor copies whatever text it wants to keep.
    LineFields l;
    while (s.Step()) {
        ReadLineColumns(s, l, [&](int column) { return s.TextView(column); });
        visit(l);
    }
}

// An empty code is no wildcard here, unlike the empty creator elsewhere: it finds the lines whose
// pickup_code is empty.
std::vector<Line> Store::LinesOfCode(const std::string& code) {
    std::vector<Line> list;
    auto s = m_db.Prepare(Sql({"SELECT ", kLineColumns, " FROM lines WHERE pickup_code = ?1 ORDER BY id"}));
    s.Bind(1, code);
    while (s.Step()) list.push_back(ReadLine(s));
    return list;
}

// Read through the same lease as the listing, so that count and rows come from one snapshot.
// Stored counts start at 0 and grow, so -1 cannot be mistaken for one.
int64_t Store::ListingVersion() {
    auto s = m_db.Prepare("SELECT version FROM listing_version WHERE id = 1");
    return s.Step() ? s.Int(0) : -1;
}

int64_t Store::CountLines() {
    auto s = m_db.Prepare("SELECT COUNT(*) FROM lines");
    return s.Step() ? s.Int(0) : 0;
}

std::vector<formats::ProjectEntry> Store::ListProjects() {
    std::vector<formats::ProjectEntry> list;
    auto s = m_db.Prepare("SELECT name, processes FROM projects ORDER BY position");
    while (s.Step()) list.push_back({s.Text(0), s.Text(1)});
    return list;
}

// Deletes everything and inserts again, so it belongs in a transaction: a failure halfway would
// otherwise leave a partial list. Positions follow the vector, so three projects get 1, 2 and 3.
bool Store::ReplaceProjects(const std::vector<formats::ProjectEntry>& projects) {
    if (!m_db.Prepare("DELETE FROM projects").Run()) return false;
    int position = 0;
    for (const auto& p : projects) {
        auto s = m_db.Prepare("INSERT INTO projects(position, name, processes) VALUES(?1, ?2, ?3)");
        s.Bind(1, ++position).Bind(2, p.name).Bind(3, p.processes);
        if (!s.Run()) return false;
    }
    return true;
}

std::optional<PickupCode> Store::FindCode(const std::string& code) {
    auto s = m_db.Prepare(Sql({"SELECT ", kCodeColumns, " FROM pickup_codes WHERE code = ?1"}));
    s.Bind(1, code);
    if (!s.Step()) return std::nullopt;
    return ReadCode(s);
}

bool Store::InsertCode(const PickupCode& code) {
    auto s = m_db.Prepare(Sql({"INSERT INTO pickup_codes(", kCodeColumns,
                               ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"}));
    BindCode(s, code);
    return s.Run();
}

// The code is the key and cannot be changed here. All other fields are overwritten, so start from
// a record read in the same transaction.
bool Store::UpdateCode(const PickupCode& code) {
    auto s = m_db.Prepare(
        "UPDATE pickup_codes SET creator = ?2, code_expires_at = ?3, line_days = ?4, bound_lines = ?5, "
        "project = ?6, created_at = ?7, picked_up = ?8, picked_up_at = ?9, picked_up_by = ?10, "
        "pickup_failed = ?11, protocol = ?12, lines_created = ?13, pickup_note = ?14 WHERE code = ?1");
    BindCode(s, code);
    return s.Run() && m_db.Changes() == 1;
}

bool Store::DeleteCode(const std::string& code) {
    auto s = m_db.Prepare("DELETE FROM pickup_codes WHERE code = ?1");
    s.Bind(1, code);
    return s.Run() && m_db.Changes() == 1;
}

// Unlike in LinesOfCode, an empty argument switches the filter off.
std::vector<std::string> Store::ListCodes(const std::string& creator) {
    std::vector<std::string> list;
    auto s = m_db.Prepare("SELECT code FROM pickup_codes WHERE ?1 = '' OR creator = ?1 ORDER BY id");
    s.Bind(1, creator);
    while (s.Step()) list.push_back(s.Text(0));
    return list;
}

std::optional<Voucher> Store::FindVoucher(const std::string& code) {
    auto s = m_db.Prepare(Sql({"SELECT ", kVoucherColumns, " FROM vouchers WHERE code = ?1"}));
    s.Bind(1, code);
    if (!s.Step()) return std::nullopt;
    return ReadVoucher(s);
}

bool Store::InsertVoucher(const Voucher& voucher) {
    auto s = m_db.Prepare(
        Sql({"INSERT INTO vouchers(", kVoucherColumns, ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"}));
    BindVoucher(s, voucher);
    return s.Run();
}

// Writes amount, balance and the used fields together from the struct, so a stale copy would undo
// another change; false when no voucher has the code.
bool Store::UpdateVoucher(const Voucher& voucher) {
    auto s = m_db.Prepare(
        "UPDATE vouchers SET creator = ?2, amount = ?3, balance = ?4, remark = ?5, created_at = ?6, banned = ?7, "
        "used = ?8, used_at = ?9, used_by = ?10 WHERE code = ?1");
    BindVoucher(s, voucher);
    return s.Run() && m_db.Changes() == 1;
}

// Stores the three amounts as given, for example 100, -30 and 70, without checking that they add
// up. In one transaction with SetBalance, the entry and the new balance are kept or dropped
// together.
bool Store::AppendStatement(const StatementEntry& e) {
    auto s = m_db.Prepare(
        "INSERT INTO statement(account, time, before, change, after, result, description) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.Bind(1, e.account)
        .Bind(2, e.time)
        .Bind(3, e.before)
        .Bind(4, e.change)
        .Bind(5, e.after)
        .Bind(6, e.result)
        .Bind(7, e.description);
    return s.Run();
}

std::vector<StatementEntry> Store::ListStatement(const std::string& account, int limit) {
    std::vector<StatementEntry> list;
    // The index on account and id lets SQLite walk backwards from the newest entry and stop at the
    // limit. A limit of 0 gives nothing, and a negative one means no limit in SQLite. The columns
    // follow the member order of StatementEntry, which is filled by position.
    auto s = m_db.Prepare(
        "SELECT account, time, before, change, after, result, description FROM statement WHERE account = ?1 "
        "ORDER BY id DESC LIMIT ?2");
    s.Bind(1, account).Bind(2, limit);
    while (s.Step()) list.push_back({s.Text(0), s.Real(1), s.Real(2), s.Real(3), s.Real(4), s.Text(5), s.Text(6)});
    return list;
}

}  // namespace qmesh::central
