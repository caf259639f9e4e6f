#pragma once
// The central server's data in SQLite: accounts, line servers, lines, projects, pickup codes, vouchers and the
// balance statement. Plain queries with every value bound; the rules live in the handlers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "central/sqlite_db.h"
#include "formats/project_list.h"
#include "formats/server_listing.h"
#include "protocol/login.h"

namespace qmesh::central {

using protocol::kRoleAdministrator;
using protocol::kRoleAgent;

struct Account {
    std::string name;
    int role = kRoleAgent;
    std::string permissions;  // "all" or the command names the account may use
    double balance = 0.0;     // yuan
    double expiresAt = 0.0;   // OLE date
    bool banned = false;
    bool blacklisted = false;
    std::string salt;  // random bytes
    std::string hash;  // PBKDF2-HMAC-SHA256 of the password
    int iterations = 0;
    std::string lastMachine;
    double lastLoginAt = 0.0;
};

struct LineServer {
    int64_t id = 0;
    formats::ServerRecord record;
    std::vector<std::string> domainFilter;  // blocked domains and IPs
};

struct Line {
    int64_t id = 0;
    int64_t serverId = 0;
    std::string user;
    std::string password;
    bool enabled = true;  // false while the line waits for its pickup code
    int protocol = 1;     // 1 socks5, 2 http
    int maxConnections = -1;
    int upKbps = -1;
    int downKbps = -1;
    double expiresAt = 0.0;
    std::string creator;
    double createdAt = 0.0;
    std::string project;
    std::string address;  // entry IP + "/" + port
    std::string pickupCode;
    std::string remark;
};

/// A line's fields read in place from the database row, for a pass that looks at each line once: the texts are
/// valid during the visit only.
struct LineFields {
    int64_t serverId = 0;
    std::string_view user;
    std::string_view password;
    bool enabled = true;
    int protocol = 1;
    int maxConnections = -1;
    int upKbps = -1;
    int downKbps = -1;
    double expiresAt = 0.0;
    std::string_view creator;
    double createdAt = 0.0;
    std::string_view project;
    std::string_view address;
    std::string_view pickupCode;
    std::string_view remark;
};

struct PickupCode {
    std::string code;
    std::string creator;
    double codeExpiresAt = 0.0;
    int lineDays = 0;
    std::string boundLines;
    std::string project;
    double createdAt = 0.0;
    bool pickedUp = false;
    double pickedUpAt = 0.0;
    std::string pickedUpBy;
    bool pickupFailed = false;
    int protocol = 1;
    int linesCreated = 0;
    std::string pickupNote;  // why the last pickup failed, if it did
};

struct Voucher {
    std::string code;
    std::string creator;
    double amount = 0.0;
    double balance = 0.0;
    std::string remark;
    double createdAt = 0.0;
    bool banned = false;
    bool used = false;
    double usedAt = 0.0;
    std::string usedBy;
};

struct StatementEntry {
    std::string account;
    double time = 0.0;
    double before = 0.0;
    double change = 0.0;
    double after = 0.0;
    std::string result;
    std::string description;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    /// Opens the database file (created 0600 when missing) and creates the schema when missing. The empty path
    /// makes a private temporary file that goes when the store closes. The file is in WAL mode: readers on
    /// their own connections never wait for the writer or for each other.
    [[nodiscard]] bool Open(const std::string& path, std::string* error);

    /// The lock every writer holds across one operation (this connection is not thread-safe). Keep it short:
    /// reads go through Read().
    std::unique_lock<std::timed_mutex> Lock() { return std::unique_lock(m_mutex); }
    /// The same lock, given up at `deadline` (then it does not own the mutex).
    std::unique_lock<std::timed_mutex> LockUntil(std::chrono::steady_clock::time_point deadline) {
        // Waited for on the wall clock: a steady-clock wait takes pthread_mutex_clocklock, which ThreadSanitizer
        // (clang 14) does not see, so it would report the unlock that follows as a misuse. A clock step during
        // these few seconds only moves the end of the wait.
        const auto left = deadline - std::chrono::steady_clock::now();
        return std::unique_lock(m_mutex, std::chrono::system_clock::now() +
                                             std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
    }
    /// How long a statement of the writer connection waits for another process's lock on the file before it
    /// fails (hold Lock()).
    void SetBusyTimeout(std::chrono::milliseconds timeout) { m_db.SetBusyTimeout(timeout); }

    /// A read connection of its own with one snapshot of the data for as long as the lease lives; no lock is
    /// held. Only the reading members may be used on it. Empty when no read connection could be opened.
    class ReadLease {
    public:
        ReadLease() = default;
        ReadLease(Store* owner, std::unique_ptr<Store> reader);
        ReadLease(ReadLease&& other) noexcept = default;
        ReadLease& operator=(ReadLease&& other) noexcept;
        ~ReadLease();
        explicit operator bool() const { return m_reader != nullptr; }
        Store& operator*() const { return *m_reader; }
        Store* operator->() const { return m_reader.get(); }
        /// Ends the snapshot and gives the connection back.
        void Release();

    private:
        Store* m_owner = nullptr;
        std::unique_ptr<Store> m_reader;
    };
    ReadLease Read();
    /// Makes every running read stop soon (at shutdown).
    void InterruptReads();

    /// A transaction that rolls back unless committed. The outermost one begins IMMEDIATE: it holds the write lock
    /// of the file from its start, so what it reads and checks is still true when it writes, whichever process
    /// shares the file. One begun inside another is a savepoint of it.
    class Transaction {
    public:
        explicit Transaction(Store& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        /// False when the transaction could not begin (the file stayed locked by another process): nothing may
        /// be written then, since it would not be part of a transaction.
        bool Began() const { return m_began; }
        /// Commits (or releases the savepoint); false (and rolled back) when it did not begin or any statement
        /// since the start failed.
        [[nodiscard]] bool Commit();

    private:
        Store& m_store;
        bool m_nested = false;
        bool m_began = false;
        bool m_done = false;
    };

    /// The first SQLite error since the last ClearError (or transaction start), for the log.
    const std::string& LastError() const { return m_db.Error(); }
    bool Failed() const { return m_db.Failed(); }
    void ClearError() { m_db.ClearError(); }

    // Accounts
    std::optional<Account> FindAccount(const std::string& name);
    bool PutAccount(const Account& account);  // insert or replace
    /// Every account, by name.
    std::vector<Account> ListAccounts();
    /// Deletes the account alone (its lines, codes, vouchers and statement stay); false when there was none.
    bool DeleteAccount(const std::string& name);
    bool SetBalance(const std::string& name, double balance);
    bool NoteLogin(const std::string& name, const std::string& machine, double at);

    // Line servers, in the order they were added
    std::vector<LineServer> ListServers();
    std::optional<LineServer> FindServer(const std::string& node);
    /// Inserts a new server or updates the one with the same node name (its lines and filter stay).
    bool SaveServer(const formats::ServerRecord& record, bool* added);
    /// Deletes a server with its lines; false when there was none.
    bool DeleteServer(const std::string& node);
    bool SetDomainFilter(int64_t serverId, const std::vector<std::string>& list);

    // Lines
    std::optional<Line> FindLine(int64_t serverId, const std::string& user);
    bool InsertLine(Line& line);  // sets line.id
    bool UpdateLine(const Line& line);
    bool DeleteLine(int64_t id);
    /// Visits the lines in listing order (server order, then creation) as they are read. serverId 0: every
    /// server; empty creator: any creator.
    void ForEachLine(int64_t serverId, const std::string& creator, const std::function<void(const Line&)>& visit);
    /// Visits the lines ForEachLine visits, but in id order across servers: one pass over the table (or over an
    /// index of the server or creator asked for) without the row lookup per line that server order costs.
    void ScanLines(int64_t serverId, const std::string& creator, const std::function<void(const LineFields&)>& visit);
    std::vector<Line> LinesOfCode(const std::string& code);
    int64_t CountLines();
    /// A count that moves with every change to lines or line servers, by any connection; -1 when unreadable.
    /// Two reads that see the same count see the same listings.
    int64_t ListingVersion();

    // Projects, in list order
    std::vector<formats::ProjectEntry> ListProjects();
    bool ReplaceProjects(const std::vector<formats::ProjectEntry>& projects);

    // Pickup codes
    std::optional<PickupCode> FindCode(const std::string& code);
    bool InsertCode(const PickupCode& code);
    bool UpdateCode(const PickupCode& code);
    bool DeleteCode(const std::string& code);
    /// Codes in creation order; empty creator: every code.
    std::vector<std::string> ListCodes(const std::string& creator);

    // Vouchers
    std::optional<Voucher> FindVoucher(const std::string& code);
    bool InsertVoucher(const Voucher& voucher);
    bool UpdateVoucher(const Voucher& voucher);

    // Statement
    bool AppendStatement(const StatementEntry& entry);
    /// The account's statement, newest first, at most `limit` entries.
    std::vector<StatementEntry> ListStatement(const std::string& account, int limit);

private:
    friend class Transaction;
    [[nodiscard]] bool OpenReader(const std::string& path, std::string* error);
    void GiveBack(std::unique_ptr<Store> reader);

    Db m_db;
    std::timed_mutex m_mutex;
    std::string m_path;
    bool m_temporary = false;  // a private file removed on close

    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<Store>> m_idleReaders;
    std::vector<Store*> m_allReaders;  // idle or leased, for InterruptReads
};

}  // namespace qmesh::central
