/*
 * Verifies proxy lines through a lookup service and reads the network clock, all without a login.
 * Each Add function registers a subcommand and returns it with a closure; the command line is
 * parsed into storage shared with that closure, so the closure may run only after parsing. Results
 * go to `out` as one JSON object per line, while errors and progress go to `err`, so `out` can be
 * piped. Bad input or settings end a command with kExitUsage before any lookup; a lookup that
 * fails ends it with kExitFailed.
 */
#include "cli/verify_commands.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>

#include "cli/ctl.h"
#include "cli/line_csv.h"
#include "http/network_clock.h"
#include "support/date_time.h"
#include "support/settings.h"
#include "support/text.h"
#include "verify/verify_line.h"

namespace qmesh::cli {
namespace {

using nlohmann::json;

// Given to the runner of verify-lines; verify-line makes its single call directly.
constexpr int kConcurrentVerifications = 32;

// The verification settings of the settings file; no row is waited for.
bool LoadVerifySettings(const std::string& configPath, verify::VerifySettings* out, std::ostream& err) {
    support::Settings settings;
    std::string error;
    if (!settings.Load(configPath, &error)) {
        err << "qmeshctl: " << error << '\n';
        return false;
    }
    *out = verify::ReadVerifySettings(settings);
    // Has to follow ReadVerifySettings, whose result replaces the whole struct; set earlier, the
    // zero would be overwritten.
    out->startDelayMs = 0;
    return true;
}

// False, naming the setting, when the settings lack the lookup service of a line `type` (nothing is tried then).
bool RequireVerifyService(const verify::VerifySettings& settings, std::optional<protocol::LineType> type,
                          const char* command, std::ostream& err) {
    if (!type) return true;  // the line reports its unknown type itself
    const std::string missing = verify::MissingVerifySetting(settings, *type);
    if (missing.empty()) return true;
    err << "qmeshctl " << command << ": " << missing << " is not set: there is no lookup service to verify "
        << (*type == protocol::LineType::Socks5 ? "socks5" : "http") << " lines through\n";
    return false;
}

// Takes the words of --type, not the numbers of the CSV, which go through ParseLineType. The
// option's IsMember check already rejects other words, so nullopt does not arise from the command
// line.
std::optional<protocol::LineType> VerifyTypeOf(const std::string& name) {
    if (name == "socks5") return protocol::LineType::Socks5;
    if (name == "http") return protocol::LineType::Http;
    return std::nullopt;
}


// The indent of -1 keeps an object on one line, and UTF-8 text is written unescaped. The replace
// handler matters for cells and server texts that are not valid UTF-8: the bad bytes become
// replacement characters, where the default handler would throw.
void Print(std::ostream& out, const json& value) {
    out << value.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

// ---- verify-line ----

StandaloneCommand AddVerifyLine(CLI::App& app) {
    struct Args {
        std::string type = "socks5", host, port, user, password;
    };
    // The options below bind to these fields by reference and are filled after this function has
    // returned. The closure's copy of the pointer keeps the fields alive, so the returned command
    // has to outlive the parsing.
    auto args = std::make_shared<Args>();
    CLI::App* sub = app.add_subcommand(
        "verify-line", "verify one proxy line through a lookup service, as the console does after generating it");
    sub->add_option("--type", args->type, "socks5 or http")->check(CLI::IsMember({"socks5", "http"}));
    sub->add_option("host", args->host, "entry IP or host name")->required();
    sub->add_option("port", args->port, "proxy port")->required();
    sub->add_option("user", args->user, "line user name")->required();
    sub->add_option("password", args->password, "line password; - reads it from QMESH_LINE_PASSWORD")->required();
    auto run = [args](const std::string& configPath, std::ostream& out, std::ostream& err) {
        std::string password = args->password;
        // With "-" the password stays off the command line. A variable that is set but empty is
        // accepted as an empty password; only an unset one is an error.
        if (password == "-") {
            const char* env = std::getenv("QMESH_LINE_PASSWORD");
            if (env == nullptr) {
                err << "qmeshctl verify-line: the password is \"-\" but QMESH_LINE_PASSWORD is not set\n";
                return kExitUsage;
            }
            password = env;
        }
        verify::VerifySettings settings;
        if (!LoadVerifySettings(configPath, &settings, err)) return kExitUsage;
        if (!RequireVerifyService(settings, VerifyTypeOf(args->type), "verify-line", err)) return kExitUsage;
        const verify::VerifyOutcome outcome =
            verify::VerifyFields({args->host, args->port, args->user, password}, VerifyTypeOf(args->type), settings);
        Print(out, {{"type", args->type},
                    {"host", args->host},
                    {"port", args->port},
                    {"user", args->user},
                    {"result", outcome.text},
                    {"ok", outcome.answered}});
        // The exit status follows the same flag as "ok" in the JSON, so scripts can rely on
        // either.
        return outcome.answered ? kExitOk : kExitFailed;
    };
    return {sub, run};
}

// ---- verify-lines ----

// One line of the file, ready to verify.
struct FileLine {
    // The row's place in the file as the CSV parser reports it, repeated in the output so that a
    // result can be traced back.
    int line = 0;
    std::optional<verify::LineFields> fields;  // nullopt: the row is malformed
    // Empty for a malformed row and for a protocol that ParseLineType does not know.
    std::optional<protocol::LineType> type;
    std::string protocol;
};

// The lines of a lines-export CSV; an error text when its header lacks a needed column.
std::vector<FileLine> ReadLineFile(const std::string& text, std::string* error) {
    const std::vector<CsvRow> rows = ParseCsv(text);
    std::vector<FileLine> lines;
    if (rows.empty()) {
        *error = "the file holds no header row";
        return lines;
    }
    std::map<std::string, size_t> column;
    // emplace keeps the first of two columns with the same name: for the header "user,user" the
    // index is 0.
    for (size_t i = 0; i < rows[0].cells.size(); ++i) column.emplace(rows[0].cells[i], i);
    for (const char* name : {"protocol", "address", "user", "password"}) {
        // Checking all four names here is what lets column.at below run without throwing.
        if (!column.contains(name)) {
            *error = std::string("the header row has no column \"") + name + "\"";
            return lines;
        }
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        FileLine line;
        line.line = row.line;
        auto cell = [&](const char* name) -> std::optional<std::string> {
            const size_t i = column.at(name);
            // A row may be shorter than the header: with password in column 3 and only three
            // cells, this gives nullopt and the row counts as malformed.
            return i < row.cells.size() ? std::optional(row.cells[i]) : std::nullopt;
        };
        const auto protocol = cell("protocol"), address = cell("address"), user = cell("user"),
                   password = cell("password");
        if (row.error.empty() && protocol && address && user && password) {
            line.protocol = *protocol;
            line.type = ParseLineType(*protocol);  // "1" socks5, "2" http, as lines-export writes it
            // The address is entry IP + "/" + proxy port.
            const std::vector<std::string> parts = support::SplitTextCopy(*address, "/");
            // "host/8080" splits into two parts and is accepted; "host", "host/" and "a/b/c" leave
            // `fields` empty. The type is already set by then, so such a row still requires the
            // lookup service of its type.
            if (parts.size() == 2 && !parts[0].empty() && !parts[1].empty())
                line.fields = verify::LineFields{parts[0], parts[1], *user, *password};
        }
        // Malformed rows are kept too, so the output has one result for each data row of the file.
        lines.push_back(std::move(line));
    }
    return lines;
}

StandaloneCommand AddVerifyLines(CLI::App& app) {
    auto file = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand(
        "verify-lines", "verify every line of a lines-export CSV (protocol, address, user and password columns)");
    sub->add_option("file", *file, "CSV written by lines-export --format csv")->required();
    auto run = [file](const std::string& configPath, std::ostream& out, std::ostream& err) {
        // Binary mode hands the bytes to the CSV parser without any line-end translation.
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            err << "qmeshctl verify-lines: cannot read " << *file << '\n';
            return kExitUsage;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        const std::vector<FileLine> lines = ReadLineFile(text.str(), &error);
        if (!error.empty()) {
            err << "qmeshctl verify-lines: " << *file << ": " << error << '\n';
            return kExitUsage;
        }
        verify::VerifySettings settings;
        if (!LoadVerifySettings(configPath, &settings, err)) return kExitUsage;
        // All rows are checked before the first is verified, so a missing setting stops the run
        // with nothing printed. A file that mixes both types needs both services.
        for (const FileLine& line : lines)
            if (!RequireVerifyService(settings, line.type, "verify-lines", err)) return kExitUsage;

        // Results are printed in file order as soon as every line before them is done.
        std::vector<std::optional<json>> results(lines.size());
        // Guards the results, the three counters and both streams, since tasks of the runner may
        // finish at the same time.
        std::mutex mutex;
        size_t printed = 0, done = 0, failed = 0;
        // Stores one result and prints the unbroken run of finished ones from `printed` on. If row
        // 1 finishes before row 0, nothing is printed; when row 0 finishes, both are, in order.
        auto finish = [&](size_t i, json result) {
            std::lock_guard lock(mutex);
            // Read before the move on the next line, which leaves `result` without its contents.
            if (!result["ok"].get<bool>()) ++failed;
            results[i] = std::move(result);
            ++done;
            while (printed < results.size() && results[printed]) Print(out, *results[printed++]);
            out.flush();
            // The carriage return rewrites the counter in place; the newline comes only with the
            // last result.
            err << "\rqmeshctl verify-lines: " << done << "/" << lines.size() << " verified, " << failed
                << " failed" << (done == lines.size() ? "\n" : "") << std::flush;
        };
        {
            verify::VerifyRunner runner(kConcurrentVerifications);
            for (size_t i = 0; i < lines.size(); ++i) {
                // `i` is captured by value because the loop goes on changing it. The rest is
                // captured by reference, which holds only because the function waits for the tasks
                // before leaving this block.
                runner.Submit([&, i] {
                    const FileLine& line = lines[i];
                    const verify::VerifyOutcome outcome =
                        line.fields ? verify::VerifyFields(*line.fields, line.type, settings)
                                    : verify::VerifyOutcome{std::string(verify::kBadLineText), false};
                    json result = {{"line", line.line}, {"protocol", line.protocol}};
                    // Only a well-formed row has these fields to show. The password is left out of
                    // the output on purpose of neither type.
                    if (line.fields) {
                        result["host"] = line.fields->host;
                        result["port"] = line.fields->port;
                        result["user"] = line.fields->user;
                    }
                    result["result"] = outcome.text;
                    result["ok"] = outcome.answered;
                    finish(i, std::move(result));
                });
            }
            // After this no task touches the shared locals, so `failed` can be read below without
            // the lock.
            runner.WaitIdle();
        }
        // finish never ran in this case, so no counter was shown. A file with only a header is not
        // a failure and returns kExitOk.
        if (lines.empty()) err << "qmeshctl verify-lines: the file holds no lines\n";
        return failed == 0 ? kExitOk : kExitFailed;
    };
    return {sub, run};
}

// ---- network-clock ----

StandaloneCommand AddNetworkClock(CLI::App& app) {
    auto url = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand(
        "network-clock", "the service's clock: the Date header of the clock site ([clock] url) plus 8 hours");
    sub->add_option("--url", *url, "the clock site (overrides [clock] url)");
    auto run = [url](const std::string& configPath, std::ostream& out, std::ostream& err) {
        support::Settings settings;
        std::string error;
        if (!settings.Load(configPath, &error)) {
            err << "qmeshctl: " << error << '\n';
            return kExitUsage;
        }
        // An empty --url counts as not given and falls back to the settings file.
        const std::string site = url->empty() ? settings.Get("clock", "url", "") : *url;
        if (site.empty()) {
            err << "qmeshctl network-clock: no clock site: set [clock] url or give --url\n";
            return kExitUsage;
        }
        const double clock = http::ReadNetworkClockFrom(site);
        // The all-zero date stands for "no time read". The object is still printed then, with "ok"
        // false, so a reader of `out` gets a line either way.
        const bool ok = clock != http::AllZeroDateTime();
        Print(out, {{"clock", support::FormatIsoDateTime(clock)},
                    {"text", support::FormatDateTimeText(clock)},
                    {"ok", ok}});
        if (!ok) err << "qmeshctl network-clock: no usable Date header from " << site << '\n';
        return ok ? kExitOk : kExitFailed;
    };
    return {sub, run};
}

}  // namespace

std::vector<StandaloneCommand> AddVerifyCommands(CLI::App& app) {
    return {AddVerifyLine(app), AddVerifyLines(app), AddNetworkClock(app)};
}

}  // namespace qmesh::cli
