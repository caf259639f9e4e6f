/*
 * Parses the command line, picks one subcommand, logs in and runs it, with results on stdout,
 * messages on stderr and an exit status for scripts. The Add...Commands functions register
 * entries, pairing a subcommand with an optional prepare step and an action; option values live in
 * shared objects that parsing fills and the lambdas read later. Run fixes the order: parse,
 * standalone commands, account check, prepare, settings, connection, login, action. Changes mostly
 * end in ReportSettled, which knows about lost answers; queries end in ReportResult or Fail.
 */
#include "cli/ctl.h"

#include <CLI/CLI.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "cli/generate_command.h"
#include "cli/line_csv.h"
#include "cli/listing_stream.h"
#include "cli/result_texts.h"
#include "cli/verify_commands.h"
#include "codes/statement_view.h"
#include "commands/account.h"
#include "commands/changes.h"
#include "commands/lines.h"
#include "commands/pickup_codes.h"
#include "commands/projects.h"
#include "commands/servers.h"
#include "commands/vouchers.h"
#include "formats/bound_lines.h"
#include "formats/line_listing.h"
#include "formats/project_list.h"
#include "formats/statement.h"
#include "generation/stock.h"
#include "overview/expiring_lines.h"
#include "overview/line_query.h"
#include "overview/line_template.h"
#include "protocol/login.h"
#include "protocol/version.h"
#include "support/date_time.h"
#include "support/in_flight.h"
#include "support/settings.h"
#include "support/text.h"
#include "verify/verify_line.h"

namespace qmesh::cli {
namespace {

using nlohmann::json;
using protocol::Command;

// One subcommand per catalogue command, in catalogue order.
constexpr std::array<std::pair<Command, std::string_view>, protocol::kCatalogue.size()> kSubcommandNames = {{
    {Command::Login, "login"},
    {Command::GetBalance, "balance"},
    {Command::GetStatement, "statement"},
    {Command::GetServers, "servers"},
    {Command::SaveServer, "server-save"},
    {Command::DeleteServer, "server-delete"},
    {Command::GetDomainFilter, "domain-filter-get"},
    {Command::SetDomainFilter, "domain-filter-set"},
    {Command::SyncAllServers, "sync-all"},
    {Command::GetProjects, "projects"},
    {Command::UploadProjects, "projects-upload"},
    {Command::GetServerTime, "server-time"},
    {Command::GetLines, "lines"},
    {Command::AddLine, "line-add"},
    {Command::DeleteLine, "line-delete"},
    {Command::ChangeLine, "line-change"},
    {Command::AddLineHours, "line-hours"},
    {Command::AddPickupCode, "code-add"},
    {Command::PickupCodeExists, "code-exists"},
    {Command::QueryPickupCode, "code-query"},
    {Command::ListPickupCodes, "codes"},
    {Command::DeletePickupCode, "code-delete"},
    {Command::CreateVoucher, "voucher-create"},
    {Command::VoucherBalance, "voucher-balance"},
    {Command::BanVoucher, "voucher-ban"},
    {Command::UnbanVoucher, "voucher-unban"},
}};

// Compares row by row with the catalogue and is constexpr so that the static_assert can run it
// while compiling. The array takes its size from the catalogue, so a newly added command leaves a
// zero-initialised last row here, and the comparison catches it when that command's value is not
// zero.
constexpr bool NamesFollowTheCatalogue() {
    for (size_t i = 0; i < kSubcommandNames.size(); ++i)
        if (kSubcommandNames[i].first != protocol::kCatalogue[i].id) return false;
    return true;
}
static_assert(NamesFollowTheCatalogue(), "every catalogue command needs its subcommand, in catalogue order");

// Why a command failed: the link's reason when there was no answer, else the meaning of the server's code.
template <class Code, class T>
std::string ReasonText(Command command, const commands::Result<Code, T>& result) {
    // Two kinds of text come out of here: without an answer the link's reason, with an answer the
    // meaning of the code plus its number. A code without a known meaning, say 7, gives "failed
    // (result 7)", so the number is there to look up.
    std::string text;
    if (!result.Answered()) {
        text = result.reason.empty() ? "no valid answer from the central server" : result.reason;
        // A change whose answer was lost may have been made: saying only "failed" would invite doing it twice.
        // (A login is simply tried again.)
        if (result.MayHaveArrived() && protocol::Info(command).ChangesData() && command != Command::Login)
            text += "; the request went out and its answer was lost: the outcome is unknown, check before repeating it";
        return text;
    }
    const std::string_view meaning = CodeText(result.code);
    text = meaning.empty() ? "failed" : std::string(meaning);
    return text + " (result " + std::to_string(result.Number()) + ")";
}

// The state a subcommand runs with.
struct Context {
    // The three references belong to Run and its caller. Run holds the sender until the action has
    // returned, so an action may use them freely but must not keep them for later.
    link::RequestSender& link;
    std::ostream& out;
    std::ostream& err;
    std::string account;
    std::string password;
    commands::LoginOutcome login;
    std::string name;  // the subcommand, for messages
    verify::VerifySettings verifySettings = {};
    int timeoutMs = 10000;  // [server] timeout_ms: how long a run waits for a lost connection to come back
};

using Action = std::function<int(Context&)>;
using Prepare = std::function<int(std::ostream& err)>;  // checks and reads inputs before anything is sent

// The CLI::App pointer is not owned: the parent app owns its subcommands and has to outlive the
// entries. An empty prepare means there is nothing to check before connecting, and Run tests for
// that before calling it.
struct Entry {
    CLI::App* app = nullptr;
    Prepare prepare;
    Action action;
};

void Print(std::ostream& out, const json& value) {
    // Texts from files or arguments may hold invalid UTF-8: replace it rather than fail.
    out << value.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

// Returns the failure status so that an action can report and leave in one statement. The message
// carries the subcommand's name from the context.
int Fail(Context& ctx, const std::string& message) {
    ctx.err << "qmeshctl " << ctx.name << ": " << message << '\n';
    return kExitFailed;
}

// A change whose request went out and whose answer was lost: it may have been made.
template <class Code, class T>
bool OutcomeUnknown(Command command, const commands::Result<Code, T>& result) {
    // A query whose answer was lost does not count: asking again changes nothing. Unlike
    // ReasonText, this makes no exception for the login.
    return result.MayHaveArrived() && protocol::Info(command).ChangesData();
}

// A failure: the reason on stderr; a change of unknown outcome also says so on stdout ({"unknown": true}), for
// scripts that count outcomes. The exit status is a failure either way.
template <class Code, class T>
int ReportFailure(Context& ctx, Command command, const commands::Result<Code, T>& result) {
    // The JSON goes to stdout first and the sentence to stderr after it. An ordinary failure
    // leaves stdout empty, so a script can tell the two apart by whether there is any output.
    if (OutcomeUnknown(command, result)) Print(ctx.out, {{"unknown", true}, {"reason", result.reason}});
    return Fail(ctx, ReasonText(command, result));
}

// Turns the result into the exit status: 0 for a success of the command, with the answer on stdout; else as
// ReportFailure.
template <class Code, class T>
int ReportResult(Context& ctx, Command command, const commands::Result<Code, T>& result, const json& answer) {
    if (!result.Ok()) return ReportFailure(ctx, command, result);
    Print(ctx.out, answer);
    return kExitOk;
}

// A settled change (commands::Settle): Done prints the answer (with "read_back" when a read-back found it made
// and no "result", which was lost); Refused fails with the meaning of the server's code; NotDone with the link's
// reason; Unknown prints {"unknown": true} on stdout and fails.
template <class R>
int ReportSettled(Context& ctx, Command command, const commands::Settlement<R>& settled, json answer) {
    // The answer is taken by value because the read-back case edits it. The caller builds it
    // before knowing the outcome, from a last reply that may hold no real code; that is why the
    // code has to go when the success was found by reading back.
    switch (settled.kind) {
        case commands::Settled::Done:
            if (settled.readBack) {
                // For example {"result": 1} becomes {"read_back": true}. Answers without a
                // "result", such as {"ok": true}, pass through the erase unchanged.
                answer.erase("result");
                answer["read_back"] = true;
            }
            Print(ctx.out, answer);
            return kExitOk;
        // The server did answer here, so the reason comes from the code in the last reply and not
        // from settled.reason.
        case commands::Settled::Refused:
            return Fail(ctx, ReasonText(command, settled.last));
        case commands::Settled::NotDone:
            return Fail(ctx, (settled.reason.empty() ? "no valid answer from the central server" : settled.reason) +
                                 "; the change was not made");
        // Leaves the switch for the code below, which also takes any kind not listed above: an
        // outcome that is not understood is reported as unknown, not as a success.
        case commands::Settled::Unknown:
            break;
    }
    Print(ctx.out, {{"unknown", true}, {"reason", settled.reason}});
    return Fail(ctx, settled.reason +
                         "; the request went out and its answer was lost: the outcome is unknown, check "
                         "before repeating it");
}

std::string Iso(double oleDate) { return support::FormatIsoDateTime(oleDate); }

// A text with every line break as "\r\n", the form the console's edit boxes give the server.
std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Adds '\r' just where '\n' has none before it, so "a\nb\r\nc" becomes "a\r\nb\r\nc" and a
        // second pass changes nothing. A lone '\r' is copied as it is.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

bool ReadFile(const std::string& path, std::string* text, std::ostream& err) {
    // Binary mode keeps the bytes as they are on platforms that would translate line breaks;
    // callers that need "\r\n" run WithCrLf afterwards. *text is left alone when the file cannot
    // be opened, and an empty file gives an empty text and true.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err << "qmeshctl: cannot read " << path << '\n';
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

// Line type options: socks5/http/1/2.
CLI::Validator LineTypeValidator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // CLI11 takes an empty string as "valid" and any other text as the error message. The
            // value itself is not rewritten, so actions must call ParseLineType again to get the
            // type.
            return !ParseLineType(value) ? "expected socks5 or http" : std::string();
        },
        "socks5|http");
}

json ServerJson(const formats::ServerRecord& r) {
    // "entry" is the text ServerEntry builds from the record, given beside the separate fields so
    // that a script need not put it together itself.
    return {{"entry", formats::ServerEntry(r)}, {"manageAddress", r.manageAddress},
            {"nodeName", r.nodeName},           {"entryIps", r.entryIps},
            {"pricePerDay", r.pricePerDay},     {"upKbps", r.upKbps},
            {"downKbps", r.downKbps},           {"maxConnections", r.maxConnections},
            {"socks5Port", r.socks5Port},       {"httpPort", r.httpPort}};
}

json PickupDetailsJson(const formats::PickupCodeDetails& d) {
    // The bound lines go out twice: as the stored text and as a parsed list, with the parser's
    // total beside it. Rows the parser does not list can thus still be seen in the text.
    formats::BoundLines bound = formats::ParseBoundLines(d.boundLines);
    json lines = json::array();
    for (const auto& line : bound.lines) {
        lines.push_back({{"server", line.server},
                         {"node", formats::BoundLineNodeName(line.server).value_or("")},
                         {"ip", line.ip},
                         {"port", line.port},
                         {"user", line.user},
                         {"password", line.password}});
    }
    // The protocol is compared with the socks5 wire value alone; any other value is shown as
    // "http".
    return {{"creator", d.creator},
            {"codeExpiresAt", Iso(d.codeExpiresAt)},
            {"lineDays", d.lineDays},
            {"project", d.project},
            {"createdAt", Iso(d.createdAt)},
            {"pickedUp", d.pickedUp},
            {"pickedUpAt", Iso(d.pickedUpAt)},
            {"pickedUpBy", d.pickedUpBy},
            {"pickupFailed", d.pickupFailed},
            {"protocol", d.protocol == protocol::WireValue(protocol::LineType::Socks5) ? "socks5" : "http"},
            {"boundLines", d.boundLines},
            {"boundLineTotal", bound.total},
            {"boundLineList", lines}};
}

// Takes the name from the table, so the subcommands of catalogue commands are named in one place.
// Those without a catalogue command, such as stock or lines-export, are added to the app directly.
CLI::App* AddSub(CLI::App& app, Command command, const std::string& description) {
    return app.add_subcommand(std::string(SubcommandName(command)), description);
}

// ---- account ----

void AddAccountCommands(CLI::App& app, std::vector<Entry>& entries) {
    // When the login fails, Run prints the same three keys itself before it gives up, so a script
    // reads one shape in both cases.
    entries.push_back(
        {AddSub(app, Command::Login, "log in and show the role and permission list"), {}, [](Context& ctx) {
             // The login itself ran before; this only shows it.
             Print(ctx.out, {{"result", ctx.login.code},
                             {"role", ctx.login.value.role},
                             {"permissions", ctx.login.value.permissions}});
             return kExitOk;
         }});

    entries.push_back({AddSub(app, Command::GetBalance, "the operator's balance"), {}, [](Context& ctx) {
                           const auto balance = commands::GetBalance(ctx.link);
                           if (!balance.Ok()) return Fail(ctx, ReasonText(Command::GetBalance, balance));
                           Print(ctx.out, {{"balance", balance.value}});
                           return kExitOk;
                       }});

    {
        // CLI11 keeps a reference to the variable behind an option and fills it during parsing,
        // long after this function has returned. The shared pointer captured by the action keeps
        // the string alive until then; a plain local would leave a dangling reference. The other
        // subcommands with options follow the same pattern.
        auto format = std::make_shared<std::string>("json");
        CLI::App* sub = AddSub(app, Command::GetStatement, "the operator's balance statement");
        sub->add_option("--format", *format,
                        "json (the answer and its entries) or csv (the console's statement list: a header row, then "
                        "one row per entry)")
            ->check(CLI::IsMember({"csv", "json"}));
        entries.push_back({sub, {}, [format](Context& ctx) {
                               const auto a = commands::GetStatement(ctx.link, ctx.account, ctx.password);
                               // Both formats need the entries, so the text is parsed before the
                               // result is checked. After a failure they are dropped: neither
                               // branch prints them.
                               const std::vector<formats::StatementEntry> parsed = formats::ParseStatement(a.value);
                               // CSV needs its own check, because ReportResult can print nothing
                               // but JSON.
                               if (*format == "csv") {
                                   if (!a.Ok()) return Fail(ctx, ReasonText(Command::GetStatement, a));
                                   ctx.out << codes::StatementCsv(parsed);
                                   return kExitOk;
                               }
                               json entries = json::array();
                               for (const auto& e : parsed) {
                                   entries.push_back({{"time", e.time},
                                                      {"balanceBefore", e.balanceBefore},
                                                      {"change", e.change},
                                                      {"balanceAfter", e.balanceAfter},
                                                      {"result", e.result},
                                                      {"description", e.description}});
                               }
                               return ReportResult(ctx, Command::GetStatement, a,
                                                   {{"result", a.code}, {"statement", a.value}, {"entries", entries}});
                           }});
    }

    entries.push_back({AddSub(app, Command::GetServerTime, "the central server's clock"), {}, [](Context& ctx) {
                           const auto a = commands::GetServerTime(ctx.link);
                           if (!a.Ok()) return Fail(ctx, ReasonText(Command::GetServerTime, a));
                           // The same moment is given twice: as text for reading and as the raw
                           // number for calculations.
                           Print(ctx.out, {{"ok", true}, {"clock", Iso(a.value)}, {"oleDate", a.value}});
                           return kExitOk;
                       }});
}

// ---- servers and projects ----

void AddServerCommands(CLI::App& app, std::vector<Entry>& entries) {
    {
        auto full = std::make_shared<bool>(false);
        CLI::App* sub = AddSub(app, Command::GetServers, "the line servers and the server clock");
        sub->add_flag("--full", *full, "ask for the full listing (as line generation does)");
        entries.push_back({sub, {}, [full](Context& ctx) {
                               const auto a = commands::FetchServerRecords(ctx.link, *full);
                               json list = json::array();
                               for (const auto& r : a.value.records) list.push_back(ServerJson(r));
                               if (!a.Ok()) return Fail(ctx, ReasonText(Command::GetServers, a));
                               Print(ctx.out, {{"ok", true}, {"clock", Iso(a.value.clock)}, {"servers", list}});
                               return kExitOk;
                           }});
    }
    {
        auto config = std::make_shared<commands::ServerConfig>();
        auto entryIps = std::make_shared<std::vector<std::string>>();
        // The limits are texts, and these defaults are sent when the options are left out: a
        // server saved without limit options is unlimited. This holds for a change too, since the
        // whole configuration is sent and not just the options given.
        config->upLimit = config->downLimit = config->connectionLimit = "-1";
        CLI::App* sub = AddSub(app, Command::SaveServer, "add a line server or change an existing one");
        sub->add_option("--node", config->nodeName, "node name (the line server identifier)")->required();
        sub->add_option("--manage-address", config->manageAddress, "management address IP:PORT")->required();
        // Repeating and separating can be mixed: "--entry-ip a,b --entry-ip c" gives three
        // entries, which the action joins to "a|b|c", the form of the request field.
        sub->add_option("--entry-ip", *entryIps, "entry IP (repeat, or separate by \",\")")->required()->delimiter(',');
        sub->add_option("--price", config->pricePerDay, "price per day in yuan")->required();
        sub->add_option("--up-limit", config->upLimit, "upload limit in K/s, -1 unlimited");
        sub->add_option("--down-limit", config->downLimit, "download limit in K/s, -1 unlimited");
        sub->add_option("--connection-limit", config->connectionLimit, "connection limit, -1 unlimited");
        sub->add_option("--socks5-port", config->socks5Port, "socks5 port")->required();
        sub->add_option("--http-port", config->httpPort, "http port")->required();
        entries.push_back({sub, {}, [config, entryIps](Context& ctx) {
                               config->entryIps = support::JoinText(*entryIps, "|");
                               const auto s = commands::SettleSaveServer(ctx.link, *config);
                               const auto& r = s.last;
                               // 2: an existing server was changed, a success as well.
                               return ReportSettled(
                                   ctx, Command::SaveServer, s,
                                   {{"result", r.code}, {"changed", r.code == protocol::SaveServerCode::Changed}});
                           }});
    }
    {
        auto node = std::make_shared<std::string>();
        CLI::App* sub = AddSub(app, Command::DeleteServer, "delete a line server");
        sub->add_option("node", *node, "node name")->required();
        entries.push_back({sub, {}, [node](Context& ctx) {
                               // The settlement is more than the plain answer: when the answer is
                               // lost, it also tells whether the change was found made. For that
                               // reason the result goes to ReportSettled and not to ReportResult.
                               const auto s = commands::SettleDeleteServer(ctx.link, *node);
                               return ReportSettled(ctx, Command::DeleteServer, s, {{"result", s.last.code}});
                           }});
    }
    {
        auto node = std::make_shared<std::string>();
        CLI::App* sub = AddSub(app, Command::GetDomainFilter, "the blocked domains and IPs of a line server");
        sub->add_option("node", *node, "node name")->required();
        entries.push_back({sub, {}, [node](Context& ctx) {
                               const auto a = commands::GetDomainFilter(ctx.link, *node);
                               // Stays an empty array when the filter text has no list, so "list"
                               // has the same type in each answer that is printed.
                               json blocked = json::array();
                               // With exceptions switched off, unreadable text gives a discarded
                               // value, which is not an object and so fails the first test below.
                               // The steps are tested one by one because indexing a value that is
                               // not an object would throw. The raw text still goes out under
                               // "filter".
                               json parsed = json::parse(a.value, nullptr, false);
                               if (parsed.is_object() && parsed.contains("data") && parsed["data"].is_object() &&
                                   parsed["data"].contains("list") && parsed["data"]["list"].is_array()) {
                                   blocked = parsed["data"]["list"];
                               }
                               return ReportResult(ctx, Command::GetDomainFilter, a,
                                                   {{"result", a.code}, {"filter", a.value}, {"list", blocked}});
                           }});
    }
    {
        // The text member is not an option: the prepare step builds it from whichever source was
        // given, and the action sends it.
        struct Args {
            std::string node, file;
            std::vector<std::string> entries;
            bool clear = false;
            std::string text;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = AddSub(app, Command::SetDomainFilter, "replace the blocked domains and IPs of a line server");
        sub->add_option("node", args->node, "node name")->required();
        auto* file = sub->add_option("--file", args->file, "file with one domain or IP per line");
        auto* entry = sub->add_option("--entry", args->entries, "a domain or IP (repeat)");
        // The three sources shut each other out during parsing, so the prepare step can test them
        // in turn without a rule for combinations.
        file->excludes(entry);
        sub->add_flag("--clear", args->clear, "send an empty list")->excludes(file)->excludes(entry);
        // The command replaces the whole list, so having no source at all is a usage error: a
        // forgotten option must not empty the list. With --clear no branch is entered and the text
        // stays empty, which is what gets sent.
        Prepare prepare = [args](std::ostream& err) {
            if (!args->file.empty()) {
                if (!ReadFile(args->file, &args->text, err)) return kExitUsage;
                args->text = WithCrLf(args->text);
            } else if (!args->entries.empty()) {
                // Two entries "a" and "b" become "a\r\nb", with no break after the last one.
                args->text = support::JoinText(args->entries, "\r\n");
            } else if (!args->clear) {
                err << "qmeshctl domain-filter-set: give --file, --entry or --clear\n";
                return kExitUsage;
            }
            return kExitOk;
        };
        entries.push_back({sub, prepare, [args](Context& ctx) {
                               const auto s = commands::SettleSetDomainFilter(ctx.link, args->node, args->text);
                               return ReportSettled(ctx, Command::SetDomainFilter, s, {{"result", s.last.code}});
                           }});
    }
    entries.push_back({AddSub(app, Command::SyncAllServers, "resynchronise every line server (waits up to 30 s)"),
                       {},
                       [](Context& ctx) {
                           const auto a = commands::SyncAllServers(ctx.link);
                           if (!a.Ok()) return Fail(ctx, ReasonText(Command::SyncAllServers, a));
                           Print(ctx.out, {{"ok", true}, {"message", a.value}});
                           return kExitOk;
                       }});

    entries.push_back({AddSub(app, Command::GetProjects, "the project list"), {}, [](Context& ctx) {
                           const auto a = commands::GetProjects(ctx.link);
                           if (!a.Ok()) return Fail(ctx, ReasonText(Command::GetProjects, a));
                           json list = json::array();
                           // The parsed projects are given beside the server's text, so nothing is
                           // lost if the parser leaves something out.
                           for (const auto& p : formats::ParseProjectList(a.value))
                               list.push_back({{"name", p.name}, {"processes", p.processes}});
                           Print(ctx.out, {{"projects", list}, {"text", a.value}});
                           return kExitOk;
                       }});
    {
        struct Args {
            std::string file, text;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = AddSub(app, Command::UploadProjects, "replace the project list from a file");
        sub->add_option("file", args->file, "one project per line: name：process.exe,process.exe")->required();
        Prepare prepare = [args](std::ostream& err) {
            std::string text;
            if (!ReadFile(args->file, &text, err)) return kExitUsage;
            // The check runs before connecting, so a list with a malformed line is refused as a
            // whole and the old one stays in place. What is sent later is the normalized text of
            // the check, not the bytes of the file.
            formats::ProjectListCheck check = formats::CheckProjectListText(WithCrLf(text));
            if (!check.ok) {
                err << "qmeshctl projects-upload: line " << check.badLine
                    << " has no \"：\" between name and processes\n";
                return kExitUsage;
            }
            args->text = check.normalized;
            return kExitOk;
        };
        entries.push_back({sub, prepare, [args](Context& ctx) {
                               const auto s = commands::SettleUploadProjects(ctx.link, args->text);
                               // A refusal is caught before ReportSettled to give a fixed sentence
                               // in place of a code text; the other outcomes take the usual way.
                               if (s.IsRefused())
                                   return Fail(ctx, "the central server did not accept the project list");
                               return ReportSettled(ctx, Command::UploadProjects, s, {{"ok", true}});
                           }});
    }
}

// ---- lines ----

void AddLineCommands(CLI::App& app, std::vector<Entry>& entries) {
    {
        auto node = std::make_shared<std::string>();
        CLI::App* sub = AddSub(app, Command::GetLines, "the lines of one line server, or of all");
        sub->add_option("--node", *node, "node name; all line servers when left out");
        entries.push_back({sub, {}, [node](Context& ctx) {
                               // Written as the listing inflates, as lines-export writes it: {"ok": true, "lines":
                               // [...], "count": N}; nothing is written unless the whole answer is sound.
                               std::optional<LineTableWriter> writer;
                               // The visitor runs once per listed line, and the first call writes
                               // the opening of the object. A request that fails before any line
                               // was delivered therefore leaves stdout empty.
                               const auto a = VisitListedLines(ctx.link, *node, [&](const formats::LineView& line) {
                                   if (!writer) {
                                       ctx.out << "{\"ok\": true, \"lines\": ";
                                       writer.emplace(ctx.out, LineTableWriter::Format::Json);
                                   }
                                   writer->Write(line);
                               });
                               if (!a.Ok()) return Fail(ctx, ReasonText(Command::GetLines, a));
                               // An empty listing never called the visitor, so the opening is
                               // still to be written here; the answer then has an empty list and a
                               // count of 0.
                               if (!writer) {
                                   ctx.out << "{\"ok\": true, \"lines\": ";
                                   writer.emplace(ctx.out, LineTableWriter::Format::Json);
                               }
                               writer->Finish();
                               ctx.out << ", \"count\": " << a.value << "}\n";
                               ctx.out.flush();
                               // The stream state is tested after the flush, because buffered
                               // output can fail as late as that, for example on a full disk.
                               // Without the test a cut-off listing would end with a success
                               // status.
                               return ctx.out ? kExitOk : Fail(ctx, "cannot write the output");
                           }});
    }
    {
        struct Args {
            commands::NewLine line;
            std::string type = "socks5";
        };
        auto args = std::make_shared<Args>();
        // The limits hold "-1" even when no limit option is given; whether they are to be applied
        // is told to the server by the separate --apply-limits flag.
        args->line.upLimit = args->line.downLimit = args->line.connectionLimit = "-1";
        CLI::App* sub = AddSub(app, Command::AddLine, "create one line");
        sub->add_option("--node", args->line.nodeName, "node name")->required();
        sub->add_option("--user", args->line.user,
                        "user name of the proxy account (the operator's --user goes before the subcommand)")
            ->required();
        sub->add_option("--password", args->line.password, "password of the proxy account")->required();
        sub->add_option("--type", args->type, "socks5 or http")->check(LineTypeValidator());
        sub->add_option("--days", args->line.days, "validity in days")->required();
        sub->add_option("--remark", args->line.remark, "remark");
        sub->add_option("--project", args->line.project, "project");
        sub->add_option("--address", args->line.address, "entry IP/port")->required();
        sub->add_option("--pickup-code", args->line.pickupCode, "bind the line to this pickup code");
        sub->add_flag("--apply-limits", args->line.applyLimits, "apply the limits below");
        sub->add_option("--up-limit", args->line.upLimit, "upload limit in K/s");
        sub->add_option("--down-limit", args->line.downLimit, "download limit in K/s");
        sub->add_option("--connection-limit", args->line.connectionLimit, "connection limit");
        entries.push_back({sub, {}, [args](Context& ctx) {
                               // The validator has already turned away unreadable types and the
                               // default is "socks5", so the fallback merely avoids reading an
                               // empty optional.
                               args->line.lineType = ParseLineType(args->type).value_or(protocol::LineType::Socks5);
                               // Pickup mode has no option of its own: giving a pickup code
                               // switches it on.
                               args->line.pickupMode = !args->line.pickupCode.empty();
                               // A line there before this request (by the server clock) is never taken for its.
                               const auto now = commands::GetServerTime(ctx.link);
                               // Without the clock an older line could not be told from the new
                               // one if the answer got lost, so the command stops before anything
                               // is sent.
                               if (!now.Ok()) return Fail(ctx, "cannot read the server clock: " + now.reason);
                               commands::LineReadBacks readBacks(ctx.link, now.value);
                               const auto s = commands::SettleAddLine(ctx.link, args->line, readBacks);
                               return ReportSettled(
                                   ctx, Command::AddLine, s,
                                   {{"result", s.last.code}, {"node", args->line.nodeName}, {"user", args->line.user}});
                           }});
    }
    {
        struct Args {
            std::string node, user;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = AddSub(app, Command::DeleteLine, "delete one line");
        sub->add_option("node", args->node, "node name")->required();
        sub->add_option("user", args->user, "user name")->required();
        entries.push_back({sub, {}, [args](Context& ctx) {
                               // The start time is 0.0 where line-add passes the server clock:
                               // here the line in question already existed before the command, so
                               // its age must not rule it out.
                               commands::LineReadBacks readBacks(ctx.link, 0.0);
                               const auto s = commands::SettleDeleteLine(ctx.link, args->node, args->user, readBacks);
                               return ReportSettled(ctx, Command::DeleteLine, s, {{"result", s.last.code}});
                           }});
    }
    {
        struct Args {
            std::string node, user, protocol;
            // An empty optional means the option was left out and that text stays as it is. A
            // plain string could not tell this apart from a given text.
            std::optional<std::string> remark, project;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = AddSub(app, Command::ChangeLine, "change the protocol, remark or project of a line");
        sub->add_option("node", args->node, "node name")->required();
        sub->add_option("user", args->user, "user name")->required();
        sub->add_option("--protocol", args->protocol, "socks5 or http; unchanged when left out")
            ->check(CLI::Validator(
                [](std::string& v) -> std::string {
                    // "unchanged" and "0" are let through besides the texts ParseLineType can
                    // read. The action hands on ParseLineType's optional as it is, so a text that
                    // names no type arrives as "no new type".
                    return v != "unchanged" && v != "0" && !ParseLineType(v) ? "expected socks5, http or unchanged"
                                                                             : std::string();
                },
                "socks5|http|unchanged"));
        sub->add_option("--remark", args->remark, "new remark; unchanged when left out");
        sub->add_option("--project", args->project, "new project; unchanged when left out");
        entries.push_back({sub, {}, [args](Context& ctx) {
                               commands::LineReadBacks readBacks(ctx.link, 0.0);
                               const auto s = commands::SettleChangeLine(ctx.link, args->node, args->user,
                                                                         ParseLineType(args->protocol), args->remark,
                                                                         args->project, readBacks);
                               // A refusal gets a fixed sentence here, as for projects-upload;
                               // ReportSettled handles the rest.
                               if (s.IsRefused()) return Fail(ctx, "the central server reported failure");
                               return ReportSettled(ctx, Command::ChangeLine, s, {{"ok", true}});
                           }});
    }
    {
        struct Args {
            std::string node, user;
            int32_t hours = 0;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = AddSub(app, Command::AddLineHours, "add hours of validity to a line (negative to subtract)");
        sub->add_option("node", args->node, "node name")->required();
        sub->add_option("user", args->user, "user name")->required();
        sub->add_option("hours", args->hours, "hours, negative to subtract")->required();
        entries.push_back({sub, {}, [args](Context& ctx) {
                               // The hours are relative: 24 hours sent twice add 48. An unknown
                               // outcome must therefore be checked on the line before the command
                               // is repeated.
                               const auto s =
                                   commands::SettleAddLineHours(ctx.link, args->node, args->user, args->hours);
                               return ReportSettled(ctx, Command::AddLineHours, s, {{"result", s.last.code}});
                           }});
    }
}

// ---- stock and lines about to expire ----

void AddStockCommands(CLI::App& app, std::vector<Entry>& entries) {
    {
        struct Args {
            std::string project, range;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = app.add_subcommand(
            "stock", "entry IPs still free to sell for a project, per line server (sold: bound to a line of it)");
        sub->add_option("--project", args->project, "the project")->required();
        sub->add_option("--range", args->range, "node name of one line server; all of them when left out");
        entries.push_back({sub, {}, [args](Context& ctx) {
                               // Asks for the full listing, the same form that "servers --full"
                               // requests. Both requests of this command report a failure under
                               // the catalogue command that failed, since "stock" itself has no
                               // result codes.
                               const auto servers = commands::FetchServerRecords(ctx.link, true);
                               if (!servers.Ok()) return Fail(ctx, ReasonText(Command::GetServers, servers));
                               const auto lines = commands::GetLinesGbk(ctx.link, args->range);
                               if (!lines.Ok()) return Fail(ctx, ReasonText(Command::GetLines, lines));
                               // The sold addresses of the project are collected once from the
                               // line listing and then compared with the entry IPs of the servers.
                               // An empty --range takes in all servers both in the request above
                               // and in StockOf.
                               const overview::IpProjectSet sold =
                                   generation::SoldKeysOfProject(lines.value, args->project);
                               json list = json::array();
                               for (const generation::ServerStock& server :
                                    generation::StockOf(args->project, servers.value.records, sold, args->range)) {
                                   list.push_back({{"node", server.node},
                                                   {"ips", server.ips},
                                                   {"sold", server.sold},
                                                   {"free", server.free},
                                                   {"freeSegments", server.freeSegments}});
                               }
                               Print(ctx.out, {{"project", args->project}, {"servers", list}});
                               return kExitOk;
                           }});
    }
    {
        struct Args {
            int days = 0;
            std::string format = "json";
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = app.add_subcommand(
            "lines-expiring",
            "the lines expiring after the central server's present moment and at most N days after it, as "
            "lines-export writes them");
        sub->add_option("--days", args->days, "N, whole days")
            ->required()
            ->check(CLI::Range(0, overview::kMaxExpiringDays));
        sub->add_option("--format", args->format, "csv or json")->check(CLI::IsMember({"csv", "json"}));
        entries.push_back({sub, {}, [args](Context& ctx) {
                               const auto now = commands::GetServerTime(ctx.link);
                               if (!now.Ok()) return Fail(ctx, ReasonText(Command::GetServerTime, now));
                               // The window starts at the server's clock, so a wrong clock on this
                               // computer does not shift which lines are listed.
                               const overview::ExpiryWindow window(now.value, args->days);
                               std::optional<LineTableWriter> writer;
                               const auto format =
                                   args->format == "csv" ? LineTableWriter::Format::Csv : LineTableWriter::Format::Json;
                               const auto lines = VisitListedLines(ctx.link, "", [&](const formats::LineView& line) {
                                   // The writer is made for the first listed line even when that
                                   // line lies outside the window. The table is then opened
                                   // although perhaps no row follows, and the output stays a
                                   // valid, empty table.
                                   if (!writer) writer.emplace(ctx.out, format);
                                   if (window.Contains(line)) writer->Write(line);
                               });
                               if (!lines.Ok()) return Fail(ctx, ReasonText(Command::GetLines, lines));
                               // Covers a listing without lines, for which the visitor never ran.
                               // Together with the check above, a failed request is the one case
                               // that writes no table.
                               if (!writer) writer.emplace(ctx.out, format);
                               writer->Finish();
                               ctx.out.flush();
                               return ctx.out ? kExitOk : Fail(ctx, "cannot write the output");
                           }});
    }
}

// ---- line tables for scripts ----

void AddLineTableCommands(CLI::App& app, std::vector<Entry>& entries) {
    {
        struct Args {
            std::string format = "json", node, type, templateText;
            overview::SearchConditions search;
            std::optional<overview::LineTemplate> lineTemplate;  // --template, parsed before connecting
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub =
            app.add_subcommand("lines-export", "the line listing as CSV (with a header row) or a JSON array");
        // The option is kept for the exclusion below. CLI11 looks at options that were really
        // given, so the default "json" does not clash with --template.
        CLI::Option* format =
            sub->add_option("--format", args->format, "csv or json")->check(CLI::IsMember({"csv", "json"}));
        sub->add_option("--template", args->templateText,
                        "one text line per line instead, e.g. \"{protocol}://{user}:{password}@{ip}:{port}\"; "
                        "placeholders {ip} {port} {user} {password} {protocol} {expires} {server} {remark}")
            ->excludes(format);
        sub->add_option("--node", args->node, "node name; all line servers when left out");
        // The console's search conditions: every one given must hold.
        sub->add_option("--line-user", args->search.user, "only lines of this user name (--user is the login)");
        sub->add_option("--line-password", args->search.password, "only lines with this password");
        sub->add_option("--remark", args->search.remark, "only lines with this remark");
        sub->add_option("--project", args->search.project, "only lines bound to this project");
        sub->add_option("--code", args->search.pickupCode, "only lines bound to this pickup code");
        sub->add_option("--creator", args->search.creator, "only lines created by this operator");
        sub->add_option("--type", args->type, "only lines of this type: socks5 (1) or http (2)")
            ->check([](const std::string& text) {
                return ParseLineType(text) ? std::string() : "the type is socks5, http, 1 or 2";
            });
        sub->add_flag("--fuzzy", args->search.fuzzy,
                      "user name, password, project and remark also match when one text contains the other "
                      "(user name and password ignoring the case of ASCII letters)");
        Prepare prepare = [args, sub](std::ostream& err) {
            // Counts the option instead of testing the text for emptiness: a template given as ""
            // still goes through the parser, while a missing one selects the table output.
            if (sub->count("--template") == 0) return kExitOk;
            overview::LineTemplateError error;
            // Parsed once here and used for each line later. A typing error in a placeholder is
            // thus reported as a usage error before the login.
            args->lineTemplate = overview::ParseLineTemplate(args->templateText, &error);
            if (!args->lineTemplate) {
                err << "qmeshctl lines-export: "
                    << (error.open ? "the template leaves a \"{\" open: " : "unknown placeholder in the template: ")
                    << error.part << " (placeholders: " << overview::kLineTemplatePlaceholders << ")\n";
                return kExitUsage;
            }
            return kExitOk;
        };
        entries.push_back({sub, prepare, [args](Context& ctx) {
                               // A copy, because the type is filled in below as its wire number
                               // while the parsed options stay as given. Reading the parsed type
                               // without a test is allowed there: the check on --type has already
                               // refused unreadable texts.
                               overview::SearchConditions search = args->search;
                               if (!args->type.empty())
                                   search.lineType = protocol::WireValue(*ParseLineType(args->type));
                               // Without a condition every line is listed.
                               std::optional<overview::LineFilter> filter;
                               // The conditions are looked at apart from the filter itself; the
                               // last argument is 1 when --project was given and 0 otherwise.
                               if (overview::HasSearchCondition(search, 0, search.project.empty() ? 0 : 1)) {
                                   filter = overview::LineFilter::Search(search);
                               }
                               // Rows go out as the listing inflates: no copy of the whole table, nor of the
                               // whole listing; nothing is written unless the whole answer is sound.
                               std::optional<LineTableWriter> writer;
                               // A flag beside the writer is needed because template output has no
                               // writer: an empty writer alone could not tell "not started" from
                               // "template".
                               bool started = false;
                               const auto start = [&] {
                                   started = true;
                                   // Template output has no header or closing, so there is nothing
                                   // to open, but started is already set and the visitor will not
                                   // come back here.
                                   if (args->lineTemplate) return;
                                   writer.emplace(ctx.out, args->format == "csv" ? LineTableWriter::Format::Csv
                                                                                 : LineTableWriter::Format::Json);
                               };
                               const auto visit = [&](const formats::LineView& line) {
                                   // Runs before the filter, so a search without a match still
                                   // gives the CSV header or an empty JSON array. In template mode
                                   // the output is then empty.
                                   if (!started) start();
                                   if (filter && !filter->Passes(line)) return;
                                   // A writer exists exactly when no template was given, which is
                                   // why the other branch may read the template without a test.
                                   if (writer) {
                                       writer->Write(line);
                                   } else {
                                       ctx.out << overview::FormatLine(*args->lineTemplate, formats::RecordOf(line))
                                               << '\n';
                                   }
                               };
                               const auto a = VisitListedLines(ctx.link, args->node, visit);
                               if (!a.Ok()) return Fail(ctx, ReasonText(Command::GetLines, a));
                               if (!started) start();
                               if (writer) writer->Finish();
                               ctx.out.flush();
                               return ctx.out ? kExitOk : Fail(ctx, "cannot write the output");
                           }});
    }
    {
        struct Args {
            std::string file;
            // The reader takes its rows from this stream until the import ends, so both live in
            // the shared object. The stream is declared before the reader and is therefore
            // destroyed after it.
            std::ifstream in;
            std::optional<LineImportReader> rows;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = app.add_subcommand("lines-import", "create the lines of a CSV file, one per row");
        sub->add_option("file", args->file,
                        "CSV with a header row naming line-add's arguments: node,user,password,type,days,address "
                        "(required), remark,project,pickup-code,apply-limits,up-limit,down-limit,connection-limit")
            ->required();
        // The header is checked before anything is sent; the rows are read one at a time as they are sent.
        Prepare prepare = [args](std::ostream& err) {
            args->in.open(args->file, std::ios::binary);
            if (!args->in) {
                err << "qmeshctl: cannot read " << args->file << '\n';
                return kExitUsage;
            }
            args->rows.emplace(args->in);
            // A non-empty error right after construction means that the header cannot be used.
            // Errors in single rows come later with the row and do not stop the import.
            if (!args->rows->Error().empty()) {
                err << "qmeshctl lines-import: " << args->file << ": " << args->rows->Error() << '\n';
                return kExitUsage;
            }
            return kExitOk;
        };
        entries.push_back(
            {sub, prepare, [args](Context& ctx) {
                 // A row ends in exactly one of the four counters, so their sum is the number of
                 // rows read.
                 int created = 0, failed = 0, skipped = 0, unknown = 0;
                 // The report is written row by row: {"rows": [...], "created": ..., ...}.
                 ctx.out << "{\n  \"rows\": [";
                 // Decides between a line break and a comma in front of a row, and at the end
                 // whether the list had any rows.
                 bool first = true;
                 // Rows are read a batch at a time and sent with up to [link] in_flight requests
                 // outstanding; each is reported in file order once it and those before are done.
                 // A lost answer is read back from the row's server listing; a line there before
                 // the run (by the server clock at its start) is never taken for the row's.
                 const auto clock = commands::GetServerTime(ctx.link);
                 if (!clock.Ok()) return Fail(ctx, "cannot read the server clock: " + clock.reason);
                 commands::LineReadBacks readBacks(ctx.link, clock.value);
                 // Accounts other than an administrator pay for their lines. This leads to sending
                 // one row at a time below, while an administrator's import may use the link's
                 // limit.
                 const bool charged = ctx.login.value.role != protocol::kRoleAdministrator;
                 using Sent = decltype(commands::SettleAddLine(ctx.link, ImportRow{}.request, readBacks));
                 // The rows in hand. An index into it is the identity of a row in send, settle and
                 // report, so it must not change while a batch is being sent.
                 std::vector<ImportRow> batch;
                 // A row's earlier try whose request may have reached the server: the row is read
                 // back before it is sent again.
                 std::vector<std::optional<Sent>> earlier;
                 // Sends one row and may run for several rows at once; it reads its own row and
                 // its own earlier try. A row that could not be read gives an empty result without
                 // any request, which report counts as skipped.
                 const auto send = [&](size_t i) -> std::optional<Sent> {
                     if (!batch[i].error.empty()) return std::nullopt;
                     const commands::NewLine& line = batch[i].request;
                     // A repeat looks before it sends. Without this, a line that had been created
                     // although its answer got lost would be requested a second time.
                     if (earlier[i]) {
                         switch (readBacks.LineCreated(line.nodeName, line.user, line.password, line.address)) {
                             case commands::Seen::Made: {
                                 // The copy keeps the lost reply as its last one, so the report
                                 // shows "read_back" and no result code for this row.
                                 Sent found = *earlier[i];
                                 found.kind = commands::Settled::Done;
                                 found.readBack = true;
                                 return found;
                             }
                             case commands::Seen::CannotTell:
                                 // Gives back the earlier outcome unchanged and sends nothing: as
                                 // long as the listing cannot be read, another request might
                                 // create the line twice.
                                 return earlier[i];  // still not settled
                             case commands::Seen::NotMade:
                                 // The line is not there, so the earlier request had no effect and
                                 // the row is sent anew below.
                                 break;
                         }
                     }
                     return commands::SettleAddLine(ctx.link, line, readBacks);
                 };
                 // Writes one finished row and counts it. settle calls it in file order, so the
                 // output needs no sorting and no list of results in memory.
                 const auto report = [&](size_t i, std::optional<Sent>& sent) {
                     const ImportRow& row = batch[i];
                     json entry = {{"line", row.line}};
                     if (!sent) {
                         ++skipped;
                         entry["error"] = row.error;
                         ctx.err << "qmeshctl lines-import: line " << row.line << " skipped: " << row.error << '\n';
                     } else {
                         const auto& r = sent->last;
                         entry["node"] = row.request.nodeName;
                         entry["user"] = row.request.user;
                         // A code is given when the server really answered; after a lost answer
                         // the code in the reply would mean nothing.
                         if (r.Answered()) entry["result"] = r.code;
                         std::string outcome;
                         // Done leaves the outcome text empty, and the other three fill it. That
                         // text goes both into the row's "error" and to stderr, so the two reports
                         // agree.
                         switch (sent->kind) {
                             case commands::Settled::Done:
                                 ++created;
                                 // The answer was lost; the line as its server lists it shows it made.
                                 if (sent->readBack) entry["read_back"] = true;
                                 break;
                             case commands::Settled::Unknown:
                                 // Neither the answer nor the read-back tells: the line may exist.
                                 ++unknown;
                                 entry["unknown"] = true;
                                 outcome = "unknown: " + sent->reason + "; check whether the line was created";
                                 break;
                             case commands::Settled::NotDone:
                                 ++failed;
                                 outcome = "failed: " + sent->reason + "; the line was not created";
                                 break;
                             case commands::Settled::Refused:
                                 ++failed;
                                 outcome = "failed: " + ReasonText(Command::AddLine, r);
                                 break;
                         }
                         if (!outcome.empty()) {
                             entry["error"] = outcome;
                             ctx.err << "qmeshctl lines-import: line " << row.line << " (" << row.request.user << ") "
                                     << outcome << '\n';
                         }
                     }
                     // The first row follows a bare line break and later ones a comma. The row is
                     // dumped on one line, and broken UTF-8 from the file is replaced instead of
                     // throwing in the middle of the report.
                     ctx.out << (first ? "\n    " : ",\n    ")
                             << entry.dump(-1, ' ', false, json::error_handler_t::replace);
                     first = false;
                 };
                 // A row the link left open (nothing sent, or its answer lost and no read-back)
                 // after a lost connection: the run stops once those on their way are back, tries
                 // the link again with a back-off for up to the time-out, and goes on from the first
                 // row not settled. Past the time-out rows are reported as they come.
                 const auto unsettled = [&](const std::optional<Sent>& sent) {
                     // A skipped row has no request that could be repeated, so it is settled.
                     if (!sent) return false;
                     // The status says what happened to the link and the kind what is known about
                     // the line; both must fit for a repeat. A lost connection whose row was found
                     // by reading back is Done, for example, and is not tried again.
                     switch (sent->last.status) {
                         case link::ReplyStatus::NoConnection:  // not sent
                         case link::ReplyStatus::LoginLapsed:   // refused unread; no new login
                             return sent->kind == commands::Settled::NotDone;
                         case link::ReplyStatus::ConnectionLost:
                             return sent->kind == commands::Settled::Unknown;  // nor read back
                         default:
                             return false;
                     }
                 };
                 using Clock = std::chrono::steady_clock;
                 // Empty while the link works. The first wait sets it, and the next answered row
                 // clears it, so separate interruptions do not add up to one time-out.
                 std::optional<Clock::time_point> lostSince;  // the link has been lost since
                 auto backOff = std::chrono::milliseconds(100);
                 // With a time-out of 10000 ms and the link lost at second 0, this turns true at
                 // second 10. It stays false as long as no loss is on record.
                 const auto givenUp = [&] {
                     return lostSince && Clock::now() >= *lostSince + std::chrono::milliseconds(ctx.timeoutMs);
                 };
                 // Waits the next back-off step; false once the time-out has passed.
                 const auto waitForLink = [&] {
                     if (!lostSince) lostSince = Clock::now();
                     if (givenUp()) return false;
                     const auto left = *lostSince + std::chrono::milliseconds(ctx.timeoutMs) - Clock::now();
                     // The sleep is cut to the time left. With a time-out of 10000 ms and tries
                     // that fail at once, the waits are 100, 200, 400, 800, 1600, then three times
                     // 2000, which makes 9100, and a last one of 900.
                     std::this_thread::sleep_for(std::min<Clock::duration>(backOff, left));
                     backOff = std::min<std::chrono::milliseconds>(backOff * 2, std::chrono::seconds(2));
                     return true;
                 };
                 // The rows compete for the operator's balance, and the cost of a file read as it is
                 // sent is not known before: one at a time unless not charged.
                 const int inFlight = support::InFlightForBalance(ctx.link.MaxInFlight(), charged, std::nullopt, 0.0);
                 // Works in rounds: collect the rows not settled, send them, and after an
                 // interruption wait and start the next round. It returns when the whole batch has
                 // been reported, so rows of different batches are never under way together.
                 const auto sendBatch = [&] {
                     // Two layers of optional: the outer one says whether the row is finished, the
                     // inner one is empty for a skipped row. With a single layer a skipped row
                     // would look unfinished and be sent round after round.
                     std::vector<std::optional<std::optional<Sent>>> settled(batch.size());
                     // Sized once before anything is sent, so entries stay in place while rows are
                     // under way, and no earlier try is carried over from the batch before.
                     earlier.assign(batch.size(), std::nullopt);
                     size_t reported = 0;
                     bool probe = false;  // after a lost connection one row goes first, alone
                     // Takes in one row's outcome and returns false when the row has to be tried
                     // again. The order inside matters: the try is remembered first, then the row
                     // may be left open, and last it is stored and reported.
                     const auto settle = [&](size_t i, std::optional<Sent>& sent) {
                         const bool open = unsettled(sent);
                         // Kept even when the row is settled right after; what counts is that an
                         // open row finds it in the next round.
                         if (sent && sent->last.MayHaveArrived()) earlier[i] = *sent;
                         // Past the time-out an open row is accepted as it is, with its failed or
                         // unknown outcome, so the import comes to an end.
                         if (open && !givenUp()) return false;  // tried again once the link is back
                         // An answer, even a refusal, proves that the link works, so the time-out
                         // and the back-off start afresh.
                         if (!open && sent && sent->last.Answered()) {
                             lostSince.reset();
                             backOff = std::chrono::milliseconds(100);
                         }
                         settled[i] = std::move(sent);
                         // Reports as far as there is no gap. If row 2 finishes first, nothing is
                         // written; row 0 then writes itself, and row 1 writes rows 1 and 2.
                         for (; reported < batch.size() && settled[reported]; ++reported)
                             report(reported, *settled[reported]);
                         return true;
                     };
                     while (reported < batch.size()) {
                         std::vector<size_t> rows;
                         for (size_t i = reported; i < batch.size(); ++i)
                             if (!settled[i]) rows.push_back(i);
                         // There is at least one row here: the one at index reported has no
                         // outcome yet, or the loop in settle would have gone past it. Sending it
                         // alone keeps a dead link from swallowing a full set of requests again.
                         if (probe) rows.resize(1);
                         // Atomic because the completion callback sets it while the stop check may
                         // read it from elsewhere. It is new in each round, so an old interruption
                         // does not stop the next one.
                         std::atomic<bool> interrupted{false};
                         support::RunInFlight<std::optional<Sent>>(
                             rows.size(), probe ? 1 : inFlight, [&](size_t k) { return send(rows[k]); },
                             [&](size_t k, std::optional<Sent>& sent) {
                                 if (!settle(rows[k], sent)) interrupted = true;
                             },
                             {.stop = [&] { return interrupted.load(); },
                              .key =
                                  [&](size_t k) {
                                      // Rows of one line go one after the other, the first one first.
                                      const auto& request = batch[rows[k]].request;
                                      return request.nodeName + "\n" + request.user;
                                  }});
                         // After an interruption the next round is a single trial row; if that one
                         // gets through, the round after it is a full one again.
                         probe = interrupted;
                         // When the time-out has passed there is no more waiting and no trial row:
                         // the remaining rows go out normally, and settle accepts whatever comes
                         // back.
                         if (interrupted && !waitForLink()) probe = false;
                     }
                     batch.clear();
                 };
                 // Bounds the memory for a large file. 1000 rows are sent as three batches of 256
                 // and a last one of 232, and a batch is finished before more rows are read.
                 constexpr size_t kBatchRows = 256;
                 ImportRow row;
                 while (args->rows->Next(row)) {
                     batch.push_back(std::move(row));
                     // The moved-from row is replaced by a fresh one, so no text or error of one
                     // row can show up in the next.
                     row = ImportRow{};
                     if (batch.size() == kBatchRows) sendBatch();
                 }
                 // Sends the rest. After a multiple of 256 rows, or for a file without rows, the
                 // batch is empty and its loop does not run.
                 sendBatch();
                 // Without rows the bracket closes right behind the opening one and gives "[]";
                 // otherwise it goes on a line of its own.
                 ctx.out << (first ? "],\n" : "\n  ],\n") << "  \"created\": " << created
                         << ",\n  \"failed\": " << failed << ",\n  \"skipped\": " << skipped
                         << ",\n  \"unknown\": " << unknown << "\n}\n";
                 // One row that was skipped, failed or is unknown is enough for a failure status,
                 // even if the others were created; the report tells which.
                 return failed + skipped + unknown == 0 ? kExitOk : kExitFailed;
             }});
    }
}

// ---- pickup codes ----

void AddPickupCodeCommands(CLI::App& app, std::vector<Entry>& entries) {
    {
        struct Args {
            commands::NewPickupCode code;
            std::string type = "socks5", file;
            std::vector<std::string> lines;
            // A negative value stands for "not given", so that an explicit 0 can be told from a
            // missing option.
            int32_t lineCount = -1;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = AddSub(app, Command::AddPickupCode, "add a pickup code with its bound lines");
        sub->add_option("--code", args->code.code, "the pickup code")->required();
        sub->add_option("--code-days", args->code.codeDays, "validity of the code in days")->required();
        sub->add_option("--line-days", args->code.lineDays, "validity of the lines from pickup, in days")->required();
        auto* file = sub->add_option("--bound-lines-file", args->file,
                                     "file of bound lines: server entry|ip:port:user:password per line");
        sub->add_option("--bound-line", args->lines, "one bound line (repeat)")->excludes(file);
        sub->add_option("--project", args->code.project, "project");
        sub->add_option("--line-count", args->lineCount, "number of lines created (default: the bound lines)");
        sub->add_option("--type", args->type, "socks5 or http")->check(LineTypeValidator());
        Prepare prepare = [args](std::ostream& err) {
            std::string text;
            if (!args->file.empty()) {
                if (!ReadFile(args->file, &text, err)) return kExitUsage;
                text = WithCrLf(text);
                // Gives a file without a final line break the same form as the --bound-line texts,
                // each of which gets a break appended.
                if (!text.empty() && text.back() != '\n') text += "\r\n";
            } else {
                for (const auto& line : args->lines) text += line + "\r\n";
            }
            // A code hands its buyer the bound lines: every one must be readable, and there must be one.
            const formats::BoundLines bound = formats::ParseBoundLines(text);
            if (bound.lines.empty()) {
                err << "qmeshctl code-add: the code has no bound lines: it would deliver nothing\n";
                return kExitUsage;
            }
            const auto rows = support::SplitTextCopy(text, "\r\n");
            // The rows are parsed again one at a time, since the parse of the whole text does not
            // tell which row was unreadable. The index is raised by one for the message: the first
            // row is number 1.
            for (size_t i = 0; i < rows.size(); ++i) {
                const formats::BoundLines one = formats::ParseBoundLines(rows[i]);
                if (one.lines.size() != 1 || !formats::BoundLineNodeName(one.lines[0].server)) {
                    err << "qmeshctl code-add: bound line " << i + 1
                        << " is not of the form MANAGE-ADDRESS&NODE|IP:PORT:USER:PASSWORD\n";
                    return kExitUsage;
                }
            }
            args->code.boundLines = text;
            args->code.lineType = ParseLineType(args->type).value_or(protocol::LineType::Socks5);
            // With three bound lines and no --line-count the count is the parser's total for them;
            // "--line-count 0" is taken literally.
            args->code.lineCount = args->lineCount >= 0
                                       ? args->lineCount
                                       : static_cast<int32_t>(text.empty() ? 0 : formats::ParseBoundLines(text).total);
            return kExitOk;
        };
        entries.push_back({sub, prepare, [args](Context& ctx) {
                               // Every bound line must be a line of this code on its server, with its address and
                               // password.
                               commands::LineReadBacks lines(ctx.link, 0.0);
                               // Parsed again from the text that will be sent, so the check below
                               // covers exactly the lines the code will carry.
                               const formats::BoundLines bound = formats::ParseBoundLines(args->code.boundLines);
                               for (size_t i = 0; i < bound.lines.size(); ++i) {
                                   const formats::BoundLine& b = bound.lines[i];
                                   const std::string node =
                                       formats::BoundLineNodeName(b.server).value_or(std::string());
                                   const commands::Seen seen =
                                       lines.LineIs(node, b.user, [&](const formats::LineRecord* line) {
                                           return line && line->pickupCode == args->code.code &&
                                                  line->password == b.password && line->address == b.ip + "/" + b.port;
                                       });
                                   // An unreadable listing is kept apart from a line that does not
                                   // fit, so the operator knows whether to try again or to correct
                                   // the input. Both leave before the request for the code.
                                   if (seen == commands::Seen::CannotTell)
                                       return Fail(ctx, "cannot read the lines of " + node + " to check bound line " +
                                                            std::to_string(i + 1) + "; nothing was sent");
                                   if (seen == commands::Seen::NotMade)
                                       return Fail(ctx, "bound line " + std::to_string(i + 1) + " (" + b.user + " on " +
                                                            node + ") is not a line of pickup code " + args->code.code +
                                                            " with that address and password; nothing was sent");
                               }
                               const auto s = commands::SettleAddPickupCode(ctx.link, args->code);
                               return ReportSettled(ctx, Command::AddPickupCode, s,
                                                    {{"result", s.last.code}, {"code", args->code.code}});
                           }});
    }
    {
        auto code = std::make_shared<std::string>();
        CLI::App* sub = AddSub(app, Command::PickupCodeExists, "whether a pickup code exists (exit 0 when it does)");
        sub->add_option("code", *code, "the pickup code")->required();
        entries.push_back(
            {sub, {}, [code](Context& ctx) {
                 const auto r = commands::PickupCodeExists(ctx.link, *code);
                 // A code that does not exist is a failure of the result, so it gives a message
                 // and the failure status; when the JSON is printed at all, "exists" is true.
                 return ReportResult(ctx, Command::PickupCodeExists, r, {{"result", r.code}, {"exists", r.Ok()}});
             }});
    }
    {
        auto code = std::make_shared<std::string>();
        CLI::App* sub = AddSub(app, Command::QueryPickupCode, "the details of a pickup code");
        sub->add_option("code", *code, "the pickup code")->required();
        entries.push_back({sub, {}, [code](Context& ctx) {
                               const auto a = commands::QueryPickupCode(ctx.link, *code);
                               json answer = {{"result", a.code}};
                               // The details are built for a successful answer alone; after a
                               // failure the value is not read, and ReportResult prints no answer.
                               if (a.Ok()) answer["details"] = PickupDetailsJson(a.value);
                               return ReportResult(ctx, Command::QueryPickupCode, a, answer);
                           }});
    }
    entries.push_back({AddSub(app, Command::ListPickupCodes, "every pickup code"), {}, [](Context& ctx) {
                           const auto a = commands::ListPickupCodes(ctx.link);
                           if (!a.Ok()) return Fail(ctx, ReasonText(Command::ListPickupCodes, a));
                           // Tells an explicit "no codes" answer from a list, so a script need not
                           // judge by an empty text.
                           const char* status = a.value.noCodes ? "none" : "listed";
                           Print(ctx.out, {{"status", status}, {"codes", a.value.codes}});
                           return kExitOk;
                       }});
    {
        auto code = std::make_shared<std::string>();
        CLI::App* sub = AddSub(app, Command::DeletePickupCode, "delete a pickup code (not its bound lines)");
        sub->add_option("code", *code, "the pickup code")->required();
        entries.push_back({sub, {}, [code](Context& ctx) {
                               const auto s = commands::SettleDeletePickupCode(ctx.link, *code, 1);
                               return ReportSettled(ctx, Command::DeletePickupCode, s, {{"result", s.last.code}});
                           }});
    }
}

// ---- line generation ----

void AddGenerateCommand(CLI::App& app, std::vector<Entry>& entries) {
    auto args = std::make_shared<GenerateArgs>();
    CLI::App* sub = app.add_subcommand(
        "lines-generate", "preview new lines under the selling rules and create them, as the 线路添加 page does");
    AddGenerateOptions(*sub, *args);
    // The prepare step answers true or false, which is mapped here to the exit statuses that Run
    // expects.
    entries.push_back({sub, [args](std::ostream& err) { return PrepareGenerate(*args, err) ? kExitOk : kExitUsage; },
                       [args](Context& ctx) {
                           // Whether lines cost money depends on the role, which is known after
                           // the login, so this is set here and not in the prepare step.
                           args->charged = ctx.login.value.role != protocol::kRoleAdministrator;
                           return RunGenerate(ctx.link, *args, ctx.verifySettings, ctx.out, ctx.err);
                       }});
}

// ---- vouchers ----

void AddVoucherCommands(CLI::App& app, std::vector<Entry>& entries) {
    {
        struct Args {
            double amount = 0.0;
            std::string remark;
        };
        auto args = std::make_shared<Args>();
        CLI::App* sub = AddSub(app, Command::CreateVoucher, "create a voucher against the operator's balance");
        sub->add_option("amount", args->amount, "amount in yuan")->required();
        sub->add_option("--remark", args->remark, "remark");
        entries.push_back({sub, {}, [args](Context& ctx) {
                               const auto s = commands::SettleCreateVoucher(ctx.link, args->amount, args->remark);
                               return ReportSettled(ctx, Command::CreateVoucher, s,
                                                    {{"result", s.last.code}, {"voucher", s.last.value}});
                           }});
    }
    {
        auto voucher = std::make_shared<std::string>();
        CLI::App* sub = AddSub(app, Command::VoucherBalance, "the balance of a voucher");
        sub->add_option("voucher", *voucher, "the voucher")->required();
        entries.push_back({sub, {}, [voucher](Context& ctx) {
                               const auto a = commands::VoucherBalance(ctx.link, *voucher);
                               // The answer is put together before the result is checked, hence
                               // the 0.0 for a failed lookup; ReportResult does not print it in
                               // that case.
                               return ReportResult(ctx, Command::VoucherBalance, a,
                                                   {{"result", a.code}, {"balance", a.Ok() ? a.value : 0.0}});
                           }});
    }
    // One body serves both commands. The string is made anew in each pass, so the two do not share
    // an argument, and the command is captured by value because the loop variable is gone when the
    // action runs.
    for (Command command : {Command::BanVoucher, Command::UnbanVoucher}) {
        auto voucher = std::make_shared<std::string>();
        CLI::App* sub =
            AddSub(app, command, command == Command::BanVoucher ? "ban a voucher" : "lift the ban of a voucher");
        sub->add_option("voucher", *voucher, "the voucher")->required();
        entries.push_back({sub, {}, [voucher, command](Context& ctx) {
                               const auto s = command == Command::BanVoucher
                                                  ? commands::SettleBanVoucher(ctx.link, *voucher)
                                                  : commands::SettleUnbanVoucher(ctx.link, *voucher);
                               return ReportSettled(ctx, command, s, {{"result", s.last.code}});
                           }});
    }
}

}  // namespace

// Uses the command's number as the index, so the values must run from 0 in the order of the rows.
// The static_assert ties the rows to the catalogue order, not to these numbers. The view points
// into a literal and stays valid.
std::string_view SubcommandName(Command command) { return kSubcommandNames[static_cast<size_t>(command)].second; }

// The connector is passed in, so the whole path from parsing to the action can run on another kind
// of link; Main passes the real one. An early return tells by its status how far the run came.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, const Connector& connect) {
    CLI::App app{"qmeshctl: the console's server commands for scripts; results as JSON on stdout"};
    app.require_subcommand(1);
    // Lets options of the main app stand after the subcommand too, as in "balance --server
    // HOST:PORT". Where a subcommand has an option of the same name, as line-add has --user, its
    // own one wins there.
    app.fallthrough();
    app.set_version_flag("--version", "qmeshctl " + std::string(protocol::kClientVersion));
    std::string server, config, account, password, machineCode;
    app.add_option("--server", server, "central server as HOST:PORT (overrides server.host and server.port)");
    app.add_option("--config", config, "settings file (default: $QMESH_CONFIG, else the per-user qmesh.ini)");
    app.add_option("--user", account, "operator account")->envname("QMESH_USER");
    app.add_option("--password", password, "operator password (better given as QMESH_PASSWORD)")
        ->envname("QMESH_PASSWORD");
    app.add_option("--machine-code", machineCode, "machine code sent with the login")->envname("QMESH_MACHINE_CODE");

    // The entries point into app, which is declared earlier and so outlives them.
    std::vector<Entry> entries;
    AddAccountCommands(app, entries);
    AddServerCommands(app, entries);
    AddLineCommands(app, entries);
    AddLineTableCommands(app, entries);
    AddStockCommands(app, entries);
    AddPickupCodeCommands(app, entries);
    AddGenerateCommand(app, entries);
    AddVoucherCommands(app, entries);
    const std::vector<StandaloneCommand> standalone = AddVerifyCommands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help and --version as a ParseError, with exit code 0; those count
        // as success, and real errors all become the usage status.
        return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
    }
    // Handled before the account check, so these commands work without an account and without a
    // connection.
    for (const auto& command : standalone)
        if (command.app->parsed()) return command.run(config, out, err);  // no login needed
    const Entry* chosen = nullptr;
    // The pointer stays valid because nothing is added to the entries from here on.
    for (const auto& entry : entries)
        if (entry.app->parsed()) chosen = &entry;
    if (chosen == nullptr) return kExitUsage;  // require_subcommand(1) makes this unreachable
    const std::string name = chosen->app->get_name();

    // Checked here and not declared as required options, since CLI11 would then demand them for
    // the standalone commands as well.
    if (account.empty() || password.empty()) {
        err << "qmeshctl: the operator account and password are needed: --user/--password or QMESH_USER/"
               "QMESH_PASSWORD\n";
        return kExitUsage;
    }
    // Runs before the settings are read and before connecting: a bad input file ends the run
    // without any contact with the server.
    if (chosen->prepare) {
        if (int status = chosen->prepare(err); status != kExitOk) return status;
    }

    support::Settings settings;
    std::string error;
    ConnectionSettings connection;
    // Short-circuits: with an unreadable settings file the connection values are not looked at,
    // and error holds the text of whichever step failed.
    if (!settings.Load(config, &error) || !ReadConnectionSettings(settings, server, &connection, &error)) {
        err << "qmeshctl: " << error << '\n';
        return kExitUsage;
    }
    // This pointer keeps the link alive to the end of Run; the context below holds a mere
    // reference to it.
    std::shared_ptr<link::RequestSender> sender = connect(connection, &error);
    if (!sender) {
        err << "qmeshctl: " << error << '\n';
        return kExitNoLogin;
    }

    Context ctx{*sender, out, err, account, password, {}, name};
    ctx.verifySettings = verify::ReadVerifySettings(settings);
    ctx.timeoutMs = connection.timeoutMs;
    ctx.login = commands::Login(*sender, {account, password, std::string(protocol::kClientVersion), machineCode, 1});
    if (!ctx.login.Ok()) {
        // For the login command the refused answer is itself the result, so it goes to stdout;
        // other commands leave stdout empty when the login fails.
        if (name == SubcommandName(Command::Login)) {
            Print(out, {{"result", ctx.login.code},
                        {"role", ctx.login.value.role},
                        {"permissions", ctx.login.value.permissions}});
        }
        err << "qmeshctl: login failed: " << ReasonText(Command::Login, ctx.login) << '\n';
        return kExitNoLogin;
    }
    // An accepted login without a role is treated like a failed one, with the same status, so no
    // action runs for such an account.
    if (ctx.login.value.role == protocol::kRoleNone) {
        err << "qmeshctl: login refused: the server assigned no role to this account\n";
        return kExitNoLogin;
    }
    return chosen->action(ctx);
}

int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return Run(argc, argv, out, err, ConnectServerLink);
}

}  // namespace qmesh::cli
