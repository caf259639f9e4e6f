#pragma once
// qmeshctl lines-generate: the preview and the submission of the 线路添加 page, headless, with the same selection
// and submission logic.
#include <iosfwd>
#include <optional>
#include <string>

#include "link/server_link.h"
#include "verify/verify_line.h"

namespace CLI {
class App;
}

namespace qmesh::cli {

struct GenerateArgs {
    bool charged = true;  // new lines cost the operator (not an administrator): runs one at a time unless covered
    int count = 0;
    std::string userBase;
    std::string password;  // the new lines' password (--password or QMESH_LINE_PASSWORD)
    int days = 0;
    std::string project;
    std::string type = "socks5";  // socks5 or http
    std::string range;            // node name; all servers when empty
    std::string segments;         // any of the letters A, B, C
    bool randomSuffix = false;
    std::string remark;
    std::string limits;  // "CONN,UP,DOWN"; empty: the servers' own limits
    bool verify = false;
    std::string pickupCode;
    int codeDays = 0;
    bool allowShort = false;
    bool dryRun = false;
    std::string out;  // result file; none when empty
};

/// Registers the options of lines-generate on `sub`.
void AddGenerateOptions(CLI::App& sub, GenerateArgs& args);

/// Checks the arguments before anything is sent (and takes the password from QMESH_LINE_PASSWORD when it was
/// not given); a message on `err` and false when they do not fit.
bool PrepareGenerate(GenerateArgs& args, std::ostream& err);

/// Runs the preview and, unless a dry run, the submission; prints the JSON result. Exit status 0 when every
/// proposed row was created (and the pickup code registered), 1 otherwise; a dry run exits 0 unless the preview
/// failed or came short without --allow-short.
int RunGenerate(link::RequestSender& link, const GenerateArgs& args, const verify::VerifySettings& verifySettings,
                std::ostream& out, std::ostream& err);

}  // namespace qmesh::cli
