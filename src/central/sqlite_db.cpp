#include "central/sqlite_db.h"

#include <sys/stat.h>

#include <mutex>

namespace qmesh::central {
namespace {

// umask is per process: two opens at once must not restore each other's mask.
std::mutex g_umaskMutex;

}  // namespace

Stmt::~Stmt() {
    if (!m_stmt) return;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

Stmt& Stmt::Bind(int index, std::string_view text) {
    if (m_stmt) sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::Bind(int index, int64_t value) {
    if (m_stmt) sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Stmt& Stmt::Bind(int index, double value) {
    if (m_stmt) sqlite3_bind_double(m_stmt, index, value);
    return *this;
}

Stmt& Stmt::BindBlob(int index, std::string_view bytes) {
    if (m_stmt) sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

bool Stmt::Step() {
    if (!m_stmt) return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) m_db->NoteError(sqlite3_sql(m_stmt));
    return false;
}

bool Stmt::Run() {
    if (!m_stmt) return false;
    int rc;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        m_db->NoteError(sqlite3_sql(m_stmt));
        return false;
    }
    return true;
}

std::string Stmt::Text(int column) const {
    const auto* text = sqlite3_column_text(m_stmt, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(m_stmt, column));
}

std::string_view Stmt::TextView(int column) const {
    const auto* text = sqlite3_column_text(m_stmt, column);  // before the length: it may convert the value
    if (!text) return {};
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string Stmt::Blob(int column) const {
    const void* blob = sqlite3_column_blob(m_stmt, column);
    if (!blob) return {};
    return std::string(static_cast<const char*>(blob), sqlite3_column_bytes(m_stmt, column));
}

int64_t Stmt::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

double Stmt::Real(int column) const { return sqlite3_column_double(m_stmt, column); }

Db::~Db() { Close(); }

void Db::Close() {
    for (auto& [sql, stmt] : m_cache) sqlite3_finalize(stmt);
    m_cache.clear();
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

bool Db::Open(const std::string& path, std::string* error) {
    // SQLite's memory statistics take one process-wide lock on every allocation: a long listing on one thread
    // would make every other connection queue for it. Set before SQLite's first use; later it changes nothing.
    static const bool kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)kNoMemoryStatistics;
    const std::string name = path.empty() ? ":memory:" : path;
    if (!path.empty()) {
        // The file holds line passwords and voucher texts: only its owner may read it. SQLite gives the -wal and
        // -shm files the mode of the database file, so the database file is created 0600 and files of an older
        // run are tightened by name. Never open the file outside SQLite: closing any descriptor of it drops every
        // POSIX lock this process holds on it, and another process would then take the WAL for abandoned.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)::chmod((path + suffix).c_str(), 0600);
    }
    // No mutex of SQLite's own: a connection is used by one thread at a time (see the class comment), and a
    // listing's hundreds of thousands of rows would take it once per column read.
    int opened;
    {
        std::lock_guard lock(g_umaskMutex);
        const mode_t previous = ::umask(077);
        opened = sqlite3_open_v2(name.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        ::umask(previous);
    }
    if (opened != SQLITE_OK) {
        if (error) *error = "cannot open database " + name + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        if (m_db) sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Another process (the pickup subcommand) may use the same file; wait for its lock instead of failing.
    sqlite3_busy_timeout(m_db, 5000);
    return true;
}

bool Db::Exec(std::string_view sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown SQLite error";
        sqlite3_free(message);
        if (error) *error = text;
        if (m_error.empty()) m_error = text;
        return false;
    }
    return true;
}

Stmt Db::Prepare(std::string_view sql) {
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            NoteError(sql);
            return Stmt(nullptr, this);
        }
        it = m_cache.emplace(std::string(sql), stmt).first;
    }
    return Stmt(it->second, this);
}

void Db::Interrupt() {
    if (m_db) sqlite3_interrupt(m_db);
}

int64_t Db::LastInsertId() const { return sqlite3_last_insert_rowid(m_db); }

int Db::Changes() const { return sqlite3_changes(m_db); }

void Db::NoteError(std::string_view where) {
    if (!m_error.empty()) return;
    m_error = std::string(sqlite3_errmsg(m_db)) + " (in: " + std::string(where.substr(0, 60)) + ")";
}

}  // namespace qmesh::central
