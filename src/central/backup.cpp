#include "central/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace qmesh::central {
namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

constexpr int kBusyTimeoutMs = 10000;

std::string ErrorOf(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// The canonical path of `path`, or of its folder joined with its name when it does not exist yet.
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!::realpath(folder.c_str(), resolved)) return path;
    return std::string(resolved) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool Exec(sqlite3* db, const char* sql, std::string* error) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    *error = ErrorOf(db);
    return false;
}

// Copies every page in one step: the source's read transaction covers the whole copy, so it is one snapshot.
bool CopyPages(sqlite3* from, sqlite3* to, std::string* error) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
        *error = ErrorOf(to);
        return false;
    }
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *error = sqlite3_errstr(rc);
        return false;
    }
    return true;
}

bool QuickCheck(sqlite3* db, std::string* error) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) {
        *error = ErrorOf(db);
        return false;
    }
    const bool ok = sqlite3_step(check) == SQLITE_ROW &&
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    if (!ok) *error = "the copy does not pass SQLite's quick_check";
    return ok;
}

}  // namespace

bool BackUpDatabase(const std::string& source, const std::string& target, std::string* error) {
    if (source.empty()) {
        *error = "backup needs --db FILE (the database to copy)";
        return false;
    }
    const std::string live = Canonical(source);
    const std::string copy = Canonical(target);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (copy == live + suffix) {
            *error = "the backup file " + target + " is the database itself or one of its own files";
            return false;
        }
    }
    // Never created here: a missing file is a mistake, not an empty database to copy.
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    DbHandle from(raw);
    if (opened != SQLITE_OK) {
        *error = "cannot open " + source + ": " + ErrorOf(from.get());
        return false;
    }
    sqlite3_busy_timeout(from.get(), kBusyTimeoutMs);

    // The copy is written under a temporary name in the target's folder (created 0600, as the database is) and
    // takes the target's name only when complete.
    std::string partial = target + ".partial-XXXXXX";
    const int fd = ::mkstemp(partial.data());
    if (fd < 0) {
        *error = "cannot create a file next to " + target + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } cleanup{partial};

    raw = nullptr;
    const int created = sqlite3_open_v2(partial.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    DbHandle to(raw);
    if (created != SQLITE_OK) {
        *error = "cannot open " + partial + ": " + ErrorOf(to.get());
        return false;
    }
    if (!CopyPages(from.get(), to.get(), error)) {
        *error = "backup of " + source + " failed: " + *error;
        return false;
    }
    from.reset();
    // A single file to keep or move: the copy leaves WAL mode, with everything in the file itself.
    if (!Exec(to.get(), "PRAGMA journal_mode=DELETE", error) || !QuickCheck(to.get(), error)) {
        *error = "backup of " + source + " failed: " + *error;
        return false;
    }
    to.reset();
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        *error = "cannot rename " + partial + " to " + target + ": " + std::strerror(errno);
        return false;
    }
    cleanup.path.clear();
    // The new name on disk too, before the copy is reported as made.
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

}  // namespace qmesh::central
