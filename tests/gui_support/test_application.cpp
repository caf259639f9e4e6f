#include "gui_support/test_application.h"

#include <QApplication>
#include <QTimer>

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

void RunEventsUntil(const std::function<bool()>& done) {
    QTimer tick;
    tick.start(10);
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace qmesh::gui_support
