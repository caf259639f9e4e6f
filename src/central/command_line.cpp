// The command line of qmesh-central: it serves by default; "pickup" redeems a pickup code as the
// self-service client would; "account" creates, changes, lists, disables or deletes an operator account;
// "backup" copies the database while the server runs; "keygen" makes new link key pieces.
#include "central/command_line.h"

#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "central/account_admin.h"
#include "central/accounts.h"
#include "central/backup.h"
#include "central/central_server.h"
#include "central/demo_seed.h"
#include "central/key_pieces.h"
#include "central/log.h"
#include "central/pickup.h"
#include "central/secrets.h"
#include "protocol/line_type.h"
#include "protocol/version.h"
#include "support/allocator.h"
#include "support/date_time.h"
#include "support/settings.h"

namespace {

using namespace qmesh;

// Turns the command line into one action: serving, or one of the subcommands pickup, account,
// backup and keygen. Main binds the options to local variables, to CentralOptions and to
// ServeFlags, which carries what only serving needs, such as seeding and the fault switches.
// Settings and link key are loaded after keygen has had its turn but before the other actions.
// Serving then goes in a fixed order: block signals, build the server, open the database, seed it,
// set the faults, listen, and wait for a signal to stop. Results are exit codes, with 1 for
// failures reported through Fail.
struct ServeFlags {
    std::string server;
    std::string portFile;
    bool demo = false;
    std::string demoPassword;
    int seedLines = 0;
    int answerDelayMs = 0;
    int dropEvery = 0;
    int lapseEvery = 0;
    int closeEvery = 0;
    bool lineServersDown = false;
    std::string signalNotice;
    // Aimed at one command by its name: "COMMAND" or "COMMAND=NUMBER".
    std::vector<std::string> dropAnswerOf;
    std::vector<std::string> delayHandlingOf;  // COMMAND=MS
    std::vector<std::string> refuseOnce;       // COMMAND=CODE
};

// "NAME=NUMBER" split into the name and the number (0 when there is none or it is not a number).
std::pair<std::string, int> NameAndNumber(const std::string& text) {
    // The last '=' separates the two, so a name may itself contain one: "A=B=5" gives "A=B" and 5.
    const size_t at = text.rfind('=');
    if (at == std::string::npos) return {text, 0};
    try {
        // stoi reads leading digits and ignores what follows, so "X=12ms" gives 12. Text without a
        // number and a number too large for an int both throw, and the handler below turns either
        // into 0.
        return {text.substr(0, at), std::stoi(text.substr(at + 1))};
    } catch (const std::exception&) {
        return {text.substr(0, at), 0};
    }
}

// Returns the exit code 1 so that callers can report and leave in one statement, "return
// Fail(...)". The message goes to standard error and stays out of output that scripts read.
int Fail(const std::string& message) {
    std::fprintf(stderr, "qmesh-central: %s\n", message.c_str());
    return 1;
}

// Opens the database of a subcommand: a file is required, since an in-memory one would vanish at exit.
bool OpenFileStore(central::Store& store, const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "this subcommand needs --db FILE";
        return false;
    }
    return store.Open(path, error);
}

// Works directly on the database file, without a running server in this process. The exit code
// tells a script what happened: 0 when the code was picked up, 2 when the pickup had another
// outcome, and 1 when the database could not be opened.
int RunPickup(const std::string& dbPath, const std::string& code, const std::string& by) {
    central::Store store;
    std::string error;
    if (!OpenFileStore(store, dbPath, &error)) return Fail(error);
    // Held until the function returns, so the pickup happens under the store's lock, as Store
    // users are required to do.
    auto lock = store.Lock();
    const auto outcome = central::PickUpCode(store, code, by, support::OleNow());
    std::printf("%s\n", central::DescribePickup(outcome).c_str());
    for (const auto& line : outcome.lines) {
        // Passwords are the buyer's and are not printed; the console's code details show the bound lines.
        std::printf("%s %s %s until %s\n", line.address.c_str(),
                    line.protocol == protocol::WireValue(protocol::LineType::Socks5) ? "socks5" : "http",
                    line.user.c_str(), support::FormatIsoDateTime(line.expiresAt).c_str());
    }
    return outcome.result == central::PickupOutcome::Result::PickedUp ? 0 : 2;
}

// Passes the path on instead of opening a Store here. Returns 0 after a finished copy and 1 with
// the reason on standard error otherwise.
int RunBackup(const std::string& dbPath, const std::string& target) {
    std::string error;
    if (!central::BackUpDatabase(dbPath, target, &error)) return Fail(error);
    std::printf("%s backed up to %s\n", dbPath.c_str(), target.c_str());
    return 0;
}

int RunServer(central::CentralOptions options, const ServeFlags& flags, const support::Settings& settings) {
    // Has to be read before the options are moved into the server below; the warning that depends
    // on it comes only after the server listens.
    const bool builtInKey = central::IsBuiltInKey(options.key);
    std::string host = "127.0.0.1";  // never exposed beyond this machine unless asked for
    uint16_t port = static_cast<uint16_t>(settings.GetInt("server", "port", 8883));
    // Host and port already hold the defaults, loopback and the port of the settings (8883 when
    // they have none). --server replaces them; without it they stay as they are.
    if (!flags.server.empty() && !support::ParseHostPort(flags.server, &host, &port))
        return Fail("--server wants HOST:PORT, got " + flags.server);

    // Signals go to the waiting loop below, not to whichever thread they happen to hit.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // A new thread inherits the signal mask of the thread that creates it, so this must come
    // before the server is built and starts threads. sigwait also needs the signals blocked:
    // otherwise SIGINT, SIGTERM or SIGUSR1 would take its default action and end the process at
    // once.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection whose client has gone would otherwise raise SIGPIPE and kill the
    // whole server; ignored, it becomes an ordinary write error.
    signal(SIGPIPE, SIG_IGN);

    central::CentralServer server(std::move(options));
    std::string error;
    // Opened apart from Start so that the data can be seeded before the first client can connect.
    if (!server.Open(&error)) return Fail(error);
    {
        // The inner block ends the lock's life before Start, so the handlers do not find the store
        // locked by this thread.
        auto lock = server.GetStore().Lock();
        if (flags.demo) {
            // Without --demo-password a new 12-character password is drawn on each start with
            // --demo. It is printed below, because the operator has no other way to learn it.
            const std::string password =
                flags.demoPassword.empty() ? central::RandomText(12, central::kAlphanumeric) : flags.demoPassword;
            central::SeedReport report;
            if (!central::SeedDemo(server.GetStore(), password, server.Now(), &report, &error)) return Fail(error);
            if (report.seeded)
                std::printf(
                    "demo data: %d accounts, %d line servers with %d entry IPs, %d lines, %d pickup codes, "
                    "%d vouchers, %d statement entries\n",
                    report.accounts, report.servers, report.entryIps, report.lines, report.codes, report.vouchers,
                    report.statementEntries);
            std::printf(
                "demo accounts: %s (administrator), %s (agent), agent02; agent03 banned, agent04 expired, "
                "agent05 blacklisted; password for all: %s\n",
                std::string(central::kDemoAdministrator).c_str(), std::string(central::kDemoAgent).c_str(),
                password.c_str());
        }
        // Independent of --demo: the lines can be added to an empty or an existing database. The
        // default 0 adds none.
        if (flags.seedLines > 0) {
            if (!central::SeedLines(server.GetStore(), flags.seedLines, server.Now(), &error)) return Fail(error);
            std::printf("seeded %d more lines\n", flags.seedLines);
        }
    }
    // The switches are set before Start, so that even the first request meets them. That matters
    // for those that act on the first request of a command, which could otherwise slip through.
    auto& faults = server.GetFaults();
    faults.SetAnswerDelay(std::chrono::milliseconds(flags.answerDelayMs));
    faults.SetDropEvery(flags.dropEvery);
    faults.SetLapseEvery(flags.lapseEvery);
    faults.SetCloseEvery(flags.closeEvery);
    faults.SetLineServersDown(flags.lineServersDown);
    for (const std::string& name : flags.dropAnswerOf) faults.DropAnswerOf(name);
    for (const std::string& aimed : flags.delayHandlingOf) {
        // "通讯_添加线路=500" holds the first such request for 500 ms. Without a number the delay is 0
        // ms.
        const auto [name, ms] = NameAndNumber(aimed);
        faults.DelayHandlingOf(name, std::chrono::milliseconds(ms));
    }
    for (const std::string& aimed : flags.refuseOnce) {
        // Here the number is the answer code to send, not a time; an entry without a number
        // refuses with code 0.
        const auto [name, code] = NameAndNumber(aimed);
        faults.RefuseOnce(name, code);
    }

    if (!server.Start(host, port, &error)) return Fail(error);  // it logs the one "listening" line
    // Standard output is fully buffered when it goes to a file or a pipe. Without the flush a
    // script would not see the seeding report and the demo password while the server runs, and the
    // _Exit below would lose them.
    std::fflush(stdout);
    if (builtInKey)
        central::LogWarning(
            "the [link] key pieces are the built-in ones, which every copy of the programs knows: make new ones "
            "with \"qmesh-central keygen\" for the settings of this server and of its consoles and qmeshctl");
    // Written only after Start, so the file holds the port really in use, also when port 0 asked
    // for a free one. The temporary stream closes at the end of the statement, which puts the
    // number on disk at once.
    if (!flags.portFile.empty()) std::ofstream(flags.portFile) << server.Port() << "\n";

    for (;;) {
        int received = 0;
        // sigwait returns an error number instead of setting errno; on an error nothing was
        // received, so the loop waits again.
        if (sigwait(&signals, &received) != 0) continue;
        // SIGUSR1 never stops the server: it pushes the notice to all connections, or does nothing
        // when no notice was given. SIGINT and SIGTERM are the only other signals in the set, and
        // they leave the loop.
        if (received == SIGUSR1) {
            if (!flags.signalNotice.empty()) server.PushNotice(flags.signalNotice);
            continue;
        }
        break;
    }
    central::LogInfo("stopping");
    // A stop never takes longer than a second: handlers still running after that are cut off, as a crash would
    // (every answered write is committed already; an unanswered one is rolled back when the file is opened next).
    std::thread watchdog([] {
        // The 900 ms also cover the server's destructor, which runs when this function returns.
        // They leave a margin below the one second promised above.
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        central::LogWarning("handlers still running after 0.9 s; stopping without them");
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers, which could wait for the very handlers that
        // hang. It does not flush streams either, hence the fflush before it. The status is 0, so
        // a forced stop counts as a normal one for whoever started the server.
        std::_Exit(0);
    });
    // Detached because joining would make every stop last the full 900 ms. When the server stops
    // sooner, the process ends and takes the sleeping thread with it.
    watchdog.detach();
    server.Stop();
    return 0;
}

}  // namespace

namespace qmesh::central {

// Declares all options first, parses once, then picks the action from the subcommand that was
// parsed. The option objects hold references to the locals here, so these must outlive the parse.
// Falls through to RunServer when no subcommand was given.
int Main(int argc, char** argv) {
    CLI::App app{"qmesh-central: the reference central server of qmesh-console"};
    // At most one subcommand is allowed, and none is valid too: that is the case that serves.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "qmesh-central " + std::string(protocol::kClientVersion));
    std::string configFile, dbPath, logLevelText = "info";
    central::CentralOptions options;
    ServeFlags serve;
    // The command line speaks in plain numbers while CentralOptions holds durations, so these
    // locals stand between the two. They start from the defaults in CentralOptions, which keeps
    // the defaults defined in one place. Each one must be copied back before RunServer, or its
    // option has no effect.
    size_t splitThreshold = options.splitThreshold, splitPart = options.splitPartBytes;
    int loginLimit = options.loginLimit;
    int loginWindow = static_cast<int>(options.loginWindow.count());
    int sessionIdle = static_cast<int>(options.sessionIdleLimit.count());
    // CentralOptions keeps this in milliseconds and the option takes seconds: 30000 ms becomes 30
    // here and is turned back at the end.
    int idleBeforeLogin = static_cast<int>(options.idleBeforeLogin.count() / 1000);
    int loginDeadline = static_cast<int>(options.loginDeadline.count() / 1000);
    int idleAfterLogin = static_cast<int>(options.idleAfterLogin.count() / 1000);
    int sendTimeout = static_cast<int>(options.sendTimeout.count() / 1000);
    int packetDeadline = static_cast<int>(options.packetDeadline.count() / 1000);
    int busyTime = static_cast<int>(options.busyTimeout.count() / 1000);

    app.add_option("--config", configFile, "settings file (else $QMESH_CONFIG, else the per-user qmesh.ini)");
    app.add_option("--db", dbPath, "SQLite database file (default: in memory)");
    // capture_default_str puts the variable's present value into the help text, so the variable
    // must have its default before the option is declared.
    app.add_option("--log-level", logLevelText, "debug, info, warning, error or off")->capture_default_str();
    app.add_option("--server", serve.server,
                   "HOST:PORT or [IPV6]:PORT to listen on ([::]:PORT: every address, IPv4 and IPv6; default "
                   "127.0.0.1 and the port of the settings)");
    app.add_option("--port-file", serve.portFile, "write the port listened on to this file");
    app.add_flag("--demo", serve.demo, "seed the demo data set (accounts, line servers, lines, codes, vouchers)");
    app.add_option("--demo-password", serve.demoPassword, "password of the demo accounts (default: random, printed)");
    app.add_option("--seed-lines", serve.seedLines, "add this many lines for large listings")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--split-threshold", splitThreshold, "answers above this many bytes go out in parts")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--split-part", splitPart, "bytes per part of a split answer")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    // Bound straight to the field of CentralOptions, unlike the options that go through a local,
    // so nothing has to be copied back after the parse.
    app.add_option("--transfer-memory", options.transferMemory,
                   "bytes that split answers waiting to be fetched may hold (an account a quarter of it)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--login-limit", loginLimit,
                   "wrong logins per account and address within the window before backing off (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--login-window", loginWindow, "seconds of the login rate window")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--address-login-limit", options.addressLoginLimit,
                   "wrong logins from one address within the window before its logins are refused unchecked (names "
                   "that logged in rightly from it before excepted; 0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // The range starts at 1 because with no thread no password would ever be checked. The pools
    // for handlers, long requests and writes have the same lower bound.
    app.add_option("--login-threads", options.loginThreads, "threads that check passwords, serving addresses in turn")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    app.add_option("--session-idle", sessionIdle, "seconds after which an unused login token lapses")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--handler-threads", options.handlerThreads, "threads that run requests")
        ->capture_default_str()
        ->check(CLI::Range(1, 256));
    app.add_option("--bulk-threads", options.bulkThreads,
                   "threads, at a lower priority, for long requests (listing, statement, resynchronisation)")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    app.add_option("--write-threads", options.writeThreads, "threads for the writing requests")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    app.add_option("--busy-time", busyTime,
                   "seconds a write may wait for the database's lock before it is answered as failed")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--max-connections", options.maxConnections,
                   "logged-in connections at once; a tenth more may be logging in (0: no cap)")
        ->capture_default_str();
    app.add_option("--max-connections-per-address", options.maxConnectionsPerAddress,
                   "connections from one address that have not logged in (0: no cap)")
        ->capture_default_str();
    app.add_option("--max-connections-per-account", options.maxConnectionsPerAccount,
                   "connections of one account; the oldest goes first (0: no cap)")
        ->capture_default_str();
    app.add_option("--receive-memory", options.receiveMemory,
                   "bytes that unfinished packets may hold in total; past it the oldest goes (0: no cap)")
        ->capture_default_str();
    app.add_option("--packet-deadline", packetDeadline,
                   "seconds a packet may take from its first byte to its last (0: no deadline)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--idle-before-login", idleBeforeLogin, "seconds a connection may idle before it logs in")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--login-deadline", loginDeadline,
                   "seconds from connecting to the login, whatever arrives meanwhile (0: no deadline)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--idle-after-login", idleAfterLogin, "seconds a logged-in connection may idle (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--send-timeout", sendTimeout, "seconds an answer may wait for a client that does not read")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--send-buffer", options.sendBufferBytes,
                   "kernel send buffer per connection in bytes (0: the system's own sizing)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--probe-line-servers", options.probeLineServers,
                 "test line servers' management addresses with a TCP connect");
    app.add_option("--answer-delay-ms", serve.answerDelayMs, "fault: delay every answer")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--drop-every", serve.dropEvery, "fault: leave every n-th request unanswered")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--lapse-every", serve.lapseEvery, "fault: answer every n-th request with a lapsed login")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--close-every", serve.closeEvery, "fault: close the connection on every n-th request")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--line-servers-down", serve.lineServersDown, "fault: every line server is unreachable");
    // Bound to a vector, as are the next two options, so one start can aim the fault at several
    // commands.
    app.add_option("--drop-answer-of", serve.dropAnswerOf,
                   "fault: handle the first request of this command (its name, as 通讯_添加线路) but send no answer");
    app.add_option("--delay-handling-of", serve.delayHandlingOf,
                   "fault: COMMAND=MS: hold the first request of this command MS ms before handling it");
    app.add_option("--refuse-once", serve.refuseOnce,
                   "fault: COMMAND=CODE: answer the first request of this command CODE without handling it");
    app.add_option("--notice-on-signal", serve.signalNotice, "fault: push this notice to every connection on SIGUSR1");

    auto* pickup = app.add_subcommand("pickup", "pick a pickup code up as the self-service client would (needs --db)");
    std::string code, pickedUpBy = "自助提货";
    // Required only when the pickup subcommand is used; serving and the other subcommands do not
    // ask for it.
    pickup->add_option("CODE", code, "the pickup code")->required();
    pickup->add_option("--by", pickedUpBy, "who picks the code up")->capture_default_str();

    auto* account = app.add_subcommand(
        "account", "create, change, list, disable or delete operator accounts (needs --db; beside a running server)");
    central::AccountRequest accountRequest;
    bool listAccounts = false, deleteAccount = false, passwordStdin = false, setPassword = false;
    auto* accountName = account->add_option("NAME", accountRequest.name, "account name");
    auto* list = account->add_flag("--list", listAccounts, "print every account as JSON on standard output");
    auto* remove = account->add_flag("--delete", deleteAccount,
                                     "delete the account (its lines, codes, vouchers and statement stay)");
    auto* role =
        account->add_option("--role", accountRequest.role, "1 administrator, 2 agent")->check(CLI::Range(1, 2));
    auto* stdinPassword = account->add_flag("--password-stdin", passwordStdin,
                                            "read the password as one line of standard input (for scripts; no prompt)");
    auto* askPassword = account->add_flag(
        "--set-password", setPassword,
        "ask for a new password on the terminal (a new account is always asked, unless --password-stdin)");
    auto* balance =
        account->add_option("--balance", accountRequest.balance, "set the balance (recorded in the statement)");
    auto* addBalance = account->add_option("--add-balance", accountRequest.addBalance,
                                           "add to the balance (recorded in the statement)");
    auto* days = account->add_option(
        "--days", accountRequest.days,
        "valid for this many days from now (a new account: " + std::to_string(central::kDefaultAccountDays) + ")");
    auto* disable =
        account->add_flag("--disable", accountRequest.disable,
                          "let the account expire now: no login, its logins lapse (--days N enables it again)");
    auto* permissions =
        account->add_option("--permissions", accountRequest.permissions, "permission list (\"all\" or command names)");
    auto* ban = account->add_flag("--ban", accountRequest.ban);
    auto* unban = account->add_flag("--unban", accountRequest.unban);
    auto* blacklist = account->add_flag("--blacklist", accountRequest.blacklist);
    auto* unblacklist = account->add_flag("--unblacklist", accountRequest.unblacklist);
    // Both say where the new password comes from, so giving both is a parse error. The choice of
    // password source after the parse relies on this.
    stdinPassword->excludes(askPassword);
    // One sets a new term and the other ends it now, so together they would contradict each other.
    days->excludes(disable);
    // Every option that changes an account has to be listed here. One left out would be accepted
    // beside --list or --delete and then silently ignored.
    const std::vector<CLI::Option*> accountChanges = {role,       stdinPassword, askPassword, balance,
                                                      addBalance, days,          disable,     permissions,
                                                      ban,        unban,         blacklist,   unblacklist};
    // --list and --delete stand alone (checked here rather than with CLI11's excludes, which would fill --help).
    account->callback([&] {
        // count() tells whether an option was given, not what value it has, so a change that
        // repeats the present value still counts.
        const bool changes = std::any_of(accountChanges.begin(), accountChanges.end(),
                                         [](const CLI::Option* option) { return option->count() > 0; });
        if (list->count() > 0 && (accountName->count() > 0 || remove->count() > 0 || changes))
            throw CLI::ValidationError("--list", "takes no NAME and no other option");
        // A NAME is needed with --delete and therefore not tested here: "account agent02 --delete"
        // passes, "account agent02 --delete --ban" does not.
        if (remove->count() > 0 && changes) throw CLI::ValidationError("--delete", "takes no other option");
        // Catches "account" alone as well as "account --delete" or "account --ban" without a name,
        // which would otherwise go on with an empty one.
        if (list->count() == 0 && accountName->count() == 0) throw CLI::RequiredError("NAME (or --list)");
    });

    auto* backup = app.add_subcommand(
        "backup", "copy the database (--db) into FILE as one consistent snapshot, also while the server runs");
    std::string backupFile;
    backup->add_option("FILE", backupFile, "the copy (replaced when it exists)")->required();

    auto* keygen = app.add_subcommand(
        "keygen", "print new random [link] key pieces for the settings of the server and of its clients");

    // The macro returns from Main on a parse error, and also after --help and --version, so the
    // code below runs only with a valid command line.
    CLI11_PARSE(app, argc, argv);

    central::LogLevel level;
    if (!central::ParseLogLevel(logLevelText, &level)) return Fail("unknown log level " + logLevelText);
    central::SetLogLevel(level);
    // systemd sets JOURNAL_STREAM for services whose output goes to its journal. The variable may
    // be absent, in which case getenv gives a null pointer.
    central::SetJournalFormat(central::StderrIsJournal(std::getenv("JOURNAL_STREAM")));

    // Handled before the settings are loaded, so new pieces can be made on a machine whose
    // settings file is missing, unreadable or holds a bad key. Only the pieces go to standard
    // output, ready to be redirected into a file.
    if (keygen->parsed()) {
        std::fputs(central::KeyPiecesSettingsText(central::NewKeyPieces()).c_str(), stdout);
        return 0;
    }

    support::Settings settings;
    std::string error;
    // From here on a settings file or link key that cannot be read ends the program, for pickup,
    // account and backup as well as for serving.
    if (!settings.Load(configFile, &error)) return Fail(error);
    if (!link::EnvelopeKey::FromSettings(settings, &options.key, &error)) return Fail(error);

    if (pickup->parsed()) return RunPickup(dbPath, code, pickedUpBy);
    if (account->parsed()) {
        // The account callback has already refused mixtures, so the order of these tests decides
        // nothing: at most one of list and delete is set, and a change is what remains.
        if (listAccounts) return central::RunAccountList(dbPath);
        if (deleteAccount) return central::RunAccountDelete(dbPath, accountRequest.name);
        // With neither password option the value is NewAccountOnly, so changing, say, the balance
        // of an existing account asks for no password.
        accountRequest.password = passwordStdin ? central::AccountRequest::Password::StandardInput
                                  : setPassword ? central::AccountRequest::Password::Ask
                                                : central::AccountRequest::Password::NewAccountOnly;
        return central::RunAccountChange(dbPath, accountRequest);
    }
    if (backup->parsed()) return RunBackup(dbPath, backupFile);

    // Copies the locals back into the options. The assignments from seconds convert to
    // milliseconds where the field needs it: 30 s becomes 30000 ms.
    options.dbPath = dbPath;
    options.splitThreshold = splitThreshold;
    options.splitPartBytes = splitPart;
    options.loginLimit = loginLimit;
    options.loginWindow = std::chrono::seconds(loginWindow);
    options.sessionIdleLimit = std::chrono::seconds(sessionIdle);
    options.idleBeforeLogin = std::chrono::seconds(idleBeforeLogin);
    options.loginDeadline = std::chrono::seconds(loginDeadline);
    options.idleAfterLogin = std::chrono::seconds(idleAfterLogin);
    options.sendTimeout = std::chrono::seconds(sendTimeout);
    options.packetDeadline = std::chrono::seconds(packetDeadline);
    options.busyTimeout = std::chrono::seconds(busyTime);
    return RunServer(std::move(options), serve, settings);
}

}  // namespace qmesh::central
