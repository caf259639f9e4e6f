#pragma once
// The QApplication of a UI test executable.

#include <functional>

namespace qmesh::gui_support {

/// Creates the process's QApplication on the calling thread (which becomes the GUI thread) unless one exists,
/// with QT_QPA_PLATFORM=offscreen unless the environment names a platform. Call from the test's main thread,
/// e.g. in SetUpTestSuite. The application lives until the process ends.
void EnsureApplication();

/// Runs the GUI thread's events until `done` holds, sleeping while there are none (a 10 ms tick re-checks
/// `done`), so the wait leaves the processor to the threads it waits for, as the application's own loop does.
void RunEventsUntil(const std::function<bool()>& done);

}  // namespace qmesh::gui_support
