// qmesh-console: the operator console.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "protocol/version.h"
#include "shell/console_icon.h"
#include "shell/qt_translation.h"
#include "support/allocator.h"
#include "support/settings.h"

int main(int argc, char** argv) {
    qmesh::support::TuneAllocator();  // before any other thread: line listings are fetched and dropped often

    CLI::App cli{"qmesh-console: the operator console (Q-mesh管理端)", "qmesh-console"};
    std::string configFile;
    qmesh::app::StartOptions options;
    cli.add_option("--config", configFile, "settings file (else $QMESH_CONFIG, else the per-user qmesh.ini)");
    cli.add_option("--server", options.server, "central server as HOST:PORT (overrides server.host and server.port)");
    cli.set_version_flag("--version", "qmesh-console " + std::string(qmesh::protocol::kClientVersion));
    cli.footer("Qt's own options (-platform NAME, -style NAME, ...) are taken as well.");
    // --help and --version are answered before QApplication exists, so they need no display; Qt's options are
    // still in argv here and are let through.
    cli.allow_extras();
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);
    }

    QApplication app(argc, argv);  // takes Qt's own options out of argv
    QGuiApplication::setDesktopFileName(QString::fromUtf8(qmesh::protocol::kDesktopId.data()));
    // The console decides when the program ends (login window closed without a login, main window closed).
    app.setQuitOnLastWindowClosed(false);
    qmesh::shell::InstallQtChineseTranslation(app);  // "确定"/"是"/"否" on the message boxes
    app.setWindowIcon(qmesh::shell::ConsoleIcon());

    // What is left must be the console's own options.
    cli.allow_extras(false);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);
    }

    std::string error;
    if (!options.settings.Load(configFile, &error)) {
        std::fprintf(stderr, "qmesh-console: %s\n", error.c_str());
        return 2;
    }
    qmesh::app::Console console;
    if (!console.StartUp(options, &error)) {
        if (!error.empty()) {
            std::fprintf(stderr, "qmesh-console: %s\n", error.c_str());
            return 2;
        }
        return 0;
    }
    return app.exec();
}
