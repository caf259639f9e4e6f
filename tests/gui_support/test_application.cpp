#include "gui_support/test_application.h"

#include <QApplication>

namespace qmesh::gui_support {

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qmesh-test";
    static char* argv[] = {name, nullptr};
    // Deliberately never destroyed: widgets of finished tests may outlive main's return.
    new QApplication(argc, argv);
}

}  // namespace qmesh::gui_support
