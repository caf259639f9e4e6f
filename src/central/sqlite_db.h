#pragma once
// A thin RAII layer over SQLite: one connection, cached prepared statements, values always bound.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qmesh::central {

class Db;

/// A prepared statement borrowed from the connection's cache; reset and unbound when it goes out of scope.
class Stmt {
public:
    Stmt(sqlite3_stmt* stmt, Db* db) : m_stmt(stmt), m_db(db) {}
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int index, std::string_view text);
    Stmt& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
    Stmt& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
    Stmt& Bind(int index, int64_t value);
    Stmt& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
    Stmt& Bind(int index, bool value) { return Bind(index, static_cast<int64_t>(value ? 1 : 0)); }
    Stmt& Bind(int index, double value);
    Stmt& BindBlob(int index, std::string_view bytes);

    /// Steps once: true while a row is there. An error is recorded on the Db (see Db::Failed).
    bool Step();
    /// Steps to the end of a statement that returns no rows; false on an error.
    bool Run();

    std::string Text(int column) const;
    /// The text in place: valid until the next step or reset.
    std::string_view TextView(int column) const;
    std::string Blob(int column) const;
    int64_t Int(int column) const;
    double Real(int column) const;

private:
    sqlite3_stmt* m_stmt;
    Db* m_db;
};

/// One SQLite connection. Not thread-safe: its owner serialises access.
class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    /// Opens `path` (created when missing, mode 0600); the empty path opens a private in-memory database.
    [[nodiscard]] bool Open(const std::string& path, std::string* error);
    /// How long a statement waits for another connection's lock before it fails with "database is locked".
    void SetBusyTimeout(std::chrono::milliseconds timeout) {
        if (m_db) sqlite3_busy_timeout(m_db, static_cast<int>(std::max<int64_t>(0, timeout.count())));
    }
    /// Makes a statement running on this connection stop soon with an error (safe from any thread while open).
    void Interrupt();
    /// Closes the connection (the destructor does it too).
    void Close();
    /// Runs one or more statements without parameters (schema, pragmas, transactions).
    [[nodiscard]] bool Exec(std::string_view sql, std::string* error = nullptr);
    /// The cached prepared statement for `sql`.
    Stmt Prepare(std::string_view sql);
    /// True inside BEGIN ... COMMIT (SQLite's autocommit mode is off).
    bool InTransaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }
    int64_t LastInsertId() const;
    int Changes() const;

    /// The first error since the last ClearError, and whether one happened.
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    void ClearError() { m_error.clear(); }
    void NoteError(std::string_view where);

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> m_cache;
    std::string m_error;
};

}  // namespace qmesh::central
