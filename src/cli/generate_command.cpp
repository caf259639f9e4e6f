/*
 * Turns parsed options into one batch of new lines, with a preview and price first and a JSON
 * result at the end. AddGenerateOptions binds the options to a GenerateArgs, PrepareGenerate must
 * then accept it, and RunGenerate talks to the central server over the given link. Inside
 * RunGenerate the order matters: the preview and the pickup code check can both stop the run
 * before submission, and verification starts only once submission has returned. JSON goes to one
 * stream and messages to the other, so scripts can parse the first alone.
 */
#include "cli/generate_command.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>

#include "commands/account.h"
#include "commands/servers.h"
#include "generation/limit_fields.h"
#include "generation/preview.h"
#include "generation/submission.h"
#include "support/text.h"

namespace qmesh::cli {
namespace {

using nlohmann::json;

constexpr const char* kName = "qmeshctl lines-generate: ";

// Text that is not valid UTF-8 would make a strict dump throw; the replace handler substitutes the
// bad bytes, so a result is still printed after lines were created.
void PrintJson(std::ostream& out, const json& value) {
    out << value.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

// Joins the three vectors by index, with rows setting the length. The other two may be shorter or
// empty, as in a dry run, and the missing entries become empty strings.
json RowsJson(const std::vector<generation::PreviewRow>& rows, const std::vector<std::string>& results,
              const std::vector<std::string>& verifyTexts) {
    json array = json::array();
    for (size_t i = 0; i < rows.size(); ++i) {
        json row = {{"line", rows[i].lineText},
                    {"server", rows[i].nodeName},
                    {"result", i < results.size() ? results[i] : ""},
                    {"verify", i < verifyTexts.size() ? verifyTexts[i] : ""}};
        // The line may exist: the request went out and its answer was lost.
        if (i < results.size() && results[i] == generation::kUnknownOutcomeText) row["unknown"] = true;
        array.push_back(std::move(row));
    }
    return array;
}

// CONN,UP,DOWN as the lines take them; nullopt unless three limits (generation::ParseLimit).
std::optional<std::array<int32_t, 3>> ParseLimits(std::string_view text) {
    // "100,-1,-1" gives {100, -1, -1}, while "100,-1" fails on the part count. An empty text does
    // not have three parts either, which is how RunGenerate skips limits when none were given.
    const auto parts = support::SplitText(text, ",");
    if (parts.size() != 3) return std::nullopt;
    std::array<int32_t, 3> limits{};
    for (size_t i = 0; i < 3; ++i) {
        const auto limit = generation::ParseLimit(parts[i]);
        if (!limit) return std::nullopt;
        limits[i] = *limit;
    }
    return limits;
}

}  // namespace

// CLI11 keeps references to the fields of args and fills them while parsing, so args must outlive
// the parse.
void AddGenerateOptions(CLI::App& sub, GenerateArgs& args) {
    sub.add_option("--count", args.count, "number of lines wanted")->required();
    sub.add_option("--user-base", args.userBase, "base user name of the new lines")->required();
    sub.add_option("--password", args.password, "password of the new lines (better given as QMESH_LINE_PASSWORD)");
    sub.add_option("--days", args.days, "validity in days")->required();
    sub.add_option("--project", args.project, "project the lines are bound to")->required();
    sub.add_option("--type", args.type, "socks5 or http")->required()->check(CLI::IsMember({"socks5", "http"}));
    sub.add_option("--range", args.range, "node name of the one line server to take IPs from");
    sub.add_option("--segments", args.segments, "segment checks: any of the letters A, B, C");
    sub.add_flag("--random-suffix", args.randomSuffix, "append a random suffix of 5 characters to each user name");
    sub.add_option("--remark", args.remark, "remark of the new lines");
    sub.add_option("--limits", args.limits, "CONN,UP,DOWN: connection, upload and download limits (-1 unlimited)");
    sub.add_flag("--verify", args.verify, "verify each created line through its proxy (line mode)");
    auto* code = sub.add_option("--pickup-code", args.pickupCode, "bind the lines to this new pickup code");
    sub.add_option("--code-days", args.codeDays, "days within which the pickup code can be picked up")->needs(code);
    // Together with the needs() above, this makes the two options valid only as a pair. It has to
    // come after --code-days is registered, because get_option throws for an unknown name.
    code->needs(sub.get_option("--code-days"));
    sub.add_flag("--allow-short", args.allowShort, "submit a preview that found fewer lines than wanted");
    sub.add_flag("--dry-run", args.dryRun, "preview and price only; nothing is created");
    sub.add_option("--out", args.out, "write the result file (GBK, CRLF) here");
}

// Only the first problem found is reported. The checks need no server, so a false return means
// nothing was sent.
bool PrepareGenerate(GenerateArgs& args, std::ostream& err) {
    // The option wins over the environment variable, which is read only when no password was
    // given.
    if (args.password.empty()) {
        if (const char* env = std::getenv("QMESH_LINE_PASSWORD")) args.password = env;
    }
    std::string problem;
    if (args.password.empty()) {
        problem = "the line password is needed: --password or QMESH_LINE_PASSWORD";
    } else if (args.userBase.empty() || args.userBase.find('/') != std::string::npos) {
        problem = "the user base may not be empty or hold \"/\"";
    } else if (args.count <= 0) {
        problem = "--count must be above 0";
    } else if (args.days <= 0) {
        problem = "--days must be above 0";
    } else if (args.segments.find_first_not_of("ABCabc") != std::string::npos) {
        problem = "--segments takes the letters A, B and C";
    } else if (!args.pickupCode.empty() && args.codeDays <= 0) {
        // The days matter only with a pickup code; without one the value is not checked.
        problem = "--code-days must be above 0";
    } else if (!args.limits.empty() && !ParseLimits(args.limits)) {
        problem = "--limits takes CONN,UP,DOWN: whole numbers from -1 up";
    }
    if (problem.empty()) return true;
    err << kName << problem << '\n';
    return false;
}

int RunGenerate(link::RequestSender& link, const GenerateArgs& args, const verify::VerifySettings& verifySettings,
                std::ostream& out, std::ostream& err) {
    using namespace generation;
    PreviewSettings settings;
    settings.count = args.count;
    settings.userBase = args.userBase;
    settings.password = args.password;
    settings.validityText = std::to_string(args.days);
    settings.randomSuffix = args.randomSuffix;
    settings.project = args.project;
    // Accepts either case: for 'B' the second search looks for 'B' - 'A' + 'a', which is 'b'.
    auto has = [&](char letter) {
        return args.segments.find(letter) != std::string::npos ||
               args.segments.find(static_cast<char>(letter - 'A' + 'a')) != std::string::npos;
    };
    settings.segmentA = has('A');
    settings.segmentB = has('B');
    settings.segmentC = has('C');
    settings.lineType = args.type == "http" ? protocol::LineType::Http : protocol::LineType::Socks5;
    settings.rangeNode = args.range;

    PreviewRun run = RunPreview(link, settings, SharedRandom());
    if (run.status != PreviewRun::Status::Done) {
        err << kName
            << (run.status == PreviewRun::Status::ConnectionFailed ? "no answer from the central server"
                                                                     : "the worker pool could not be created")
            << '\n';
        return 1;
    }
    // A failed balance query does not stop the run; the JSON then carries null as the balance.
    const auto balanceAnswer = commands::GetBalance(link);
    const double balance = balanceAnswer.Ok() ? balanceAnswer.value : -1.0;
    const PreviewCost cost = CostOfRows(run.rows, run.servers, args.days);
    json result = {{"wanted", args.count}, {"cost", cost.total}, {"balance", balanceAnswer.Ok() ? json(balance) : json()}};
    const bool shortPreview = static_cast<int>(run.rows.size()) < args.count;
    // A dry run shares this exit with the two refusals, so it prints the same JSON but returns 0
    // when the preview is acceptable. With 8 of 10 lines found it returns 1, or 0 if --allow-short
    // is set.
    if (run.rows.empty() || (shortPreview && !args.allowShort) || args.dryRun) {
        result["rows"] = RowsJson(run.rows, {}, {});
        result["created"] = 0;
        PrintJson(out, result);
        if (run.rows.empty() || (shortPreview && !args.allowShort)) {
            err << kName << "the preview found " << run.rows.size() << " of " << args.count << " lines"
                << (run.rows.empty() ? "" : " (--allow-short submits them)") << '\n';
            return 1;
        }
        return 0;
    }

    const bool pickup = !args.pickupCode.empty();
    // Checked before submission so that a code already in use, or a lost answer, ends the run with
    // no lines created.
    if (pickup) {
        switch (CheckPickupCodeFree(link, args.pickupCode)) {
            case CodeCheck::Free: break;
            case CodeCheck::Exists: err << kName << "the pickup code exists already\n"; return 1;
            default: err << kName << "no answer from the central server\n"; return 1;
        }
    }
    const auto servers = commands::FetchServerRecords(link, true);
    if (!servers.Ok()) {
        err << kName << "no answer from the central server\n";
        return 1;
    }
    SubmissionRequest request;
    request.rows = run.rows;
    SubmitSettings& submit = request.settings;
    submit.mode = pickup ? SubmitMode::PickupCode : SubmitMode::Lines;
    submit.remark = args.remark;
    submit.project = args.project;
    submit.lineType = args.type == "http" ? protocol::LineType::Http : protocol::LineType::Socks5;
    submit.pickupCode = args.pickupCode;
    // Verification applies to line mode only; with a pickup code the flag is ignored.
    submit.verify = args.verify && !pickup;
    submit.charged = args.charged;
    if (const auto limits = ParseLimits(args.limits)) {
        submit.applyLimits = true;
        submit.connectionLimit = std::to_string((*limits)[0]);
        submit.upLimit = std::to_string((*limits)[1]);
        submit.downLimit = std::to_string((*limits)[2]);
    }
    request.codeDays = args.codeDays;
    request.lineDays = args.days;
    request.resultFile = args.out;
    std::vector<size_t> toVerify;
    SubmitEvents events;
    // Only notes the row index; the checks themselves run after RunSubmission returns, when the
    // report they write into exists.
    events.verifyRow = [&](size_t row) { toVerify.push_back(row); };
    SubmissionOutcome outcome = RunSubmission(link, request, servers.value, events);
    SubmitReport& report = outcome.report;

    if (!toVerify.empty()) {
        verify::VerifySettings quick = verifySettings;
        quick.startDelayMs = 0;
        std::mutex mutex;
        verify::VerifyRunner runner;
        for (size_t row : toVerify) {
            verify::VerifyRow verifyRow;
            verifyRow.lineText = run.rows[row].lineText;
            verifyRow.lineType = [type = settings.lineType] { return std::optional(type); };
            // The row index is captured by value because the loop variable changes, while mutex
            // and report are captured by reference and must outlive the runner's work. The lock
            // serialises writes from rows that finish at the same time.
            verifyRow.show = [&, row](const std::string& text) {
                std::lock_guard lock(mutex);
                report.verifyTexts[row] = text;
            };
            runner.SubmitRow(std::move(verifyRow), quick);
        }
        // Needed before verifyTexts is read for the JSON below; otherwise results could be missing
        // or still being written.
        runner.WaitIdle();
    }

    // Compared with the rows submitted, not with --count: 8 created from a short preview of 8 is a
    // success even if 10 were wanted. A line with an unknown outcome is not counted as created, so
    // it makes the exit status 1.
    bool ok = report.created == static_cast<int>(run.rows.size());
    if (!args.out.empty()) {
        // A file that cannot be written fails the run but does not end it, since the lines may
        // already exist and the JSON must still list them.
        if (!outcome.fileError.empty()) {
            err << kName << "cannot write " << args.out << ": " << outcome.fileError << '\n';
            ok = false;
        }
        result["file"] = args.out;
    }
    if (pickup) {
        const CodeRegistration registered = outcome.registration;
        result["pickupCode"] = args.pickupCode;
        result["codeRegistered"] = registered == CodeRegistration::Registered;
        // Kept apart from a refusal because codeRegistered is false in both cases, and the code
        // may in fact exist here.
        if (registered == CodeRegistration::Unknown) {
            result["codeUnknown"] = true;
            err << kName << "the pickup code's registration is unknown (its answer was lost); look it up before "
                            "generating again\n";
            ok = false;
        } else if (registered == CodeRegistration::Refused) {
            err << kName << "the pickup code was not registered; delete its bound lines and generate again\n";
            ok = false;
        }
    }
    result["rows"] = RowsJson(run.rows, report.results, report.verifyTexts);
    result["created"] = report.created;
    result["failed"] = report.failed;
    result["unknown"] = report.unknown;
    PrintJson(out, result);
    if (report.unknown > 0)
        err << kName << report.unknown << " of " << run.rows.size()
            << " lines may exist (their answers were lost); look them up before generating again\n";
    // Unknown lines are left out of this count, as they have their own message. With 10 rows, 7
    // created and 1 unknown, it reports 2 not created.
    if (report.created + report.unknown != static_cast<int>(run.rows.size()))
        err << kName << (run.rows.size() - report.created - report.unknown) << " of " << run.rows.size()
            << " lines not created\n";
    return ok ? 0 : 1;
}

}  // namespace qmesh::cli
