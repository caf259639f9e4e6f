#pragma once
// qmeshctl end to end against an in-process qmesh-central: a private folder with the settings file, and runs of
// the real command line (cli::Main) as one of the fixture's accounts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "central/central_fixture.h"
#include "cli/ctl.h"
#include "netpeers/clean_environment.h"

namespace qmesh::cli::testing {

struct CtlOutcome {
    int status = -1;
    std::string out, err;
};

class CtlFixture : public central::testing::CentralFixture {
protected:
    void SetUp() override {
        netpeers::ClearQmeshEnvironment();
        CentralFixture::SetUp();
        m_dir = std::filesystem::path(::testing::TempDir()) / ("qmeshctl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "qmesh.ini") << Settings();
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        CentralFixture::TearDown();
    }
    /// The settings file's text.
    virtual std::string Settings() const { return "[server]\ntimeout_ms=5000\n"; }

    /// qmeshctl `args` as `account`, against the server's port or `port` (a relay in front of it).
    CtlOutcome Ctl(const std::string& account, const std::vector<std::string>& args, uint16_t port = 0) {
        std::vector<std::string> all = {"qmeshctl",
                                        "--config",
                                        (m_dir / "qmesh.ini").string(),
                                        "--server",
                                        "127.0.0.1:" + std::to_string(port ? port : m_server->Port()),
                                        "--user",
                                        account,
                                        "--password",
                                        central::testing::kPassword};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const auto& a : all) argv.push_back(a.c_str());
        std::ostringstream out, err;
        CtlOutcome outcome;
        outcome.status = cli::Main(static_cast<int>(argv.size()), argv.data(), out, err);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    std::filesystem::path m_dir;
};

}  // namespace qmesh::cli::testing
