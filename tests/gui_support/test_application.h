#pragma once
// The QApplication of a UI test executable.

namespace qmesh::gui_support {

/// Creates the process's QApplication on the calling thread (which becomes the GUI thread) unless one exists,
/// with QT_QPA_PLATFORM=offscreen unless the environment names a platform. Call from the test's main thread,
/// e.g. in SetUpTestSuite. The application lives until the process ends.
void EnsureApplication();

}  // namespace qmesh::gui_support
