#pragma once
// Qt's own texts (the standard buttons of message boxes, the context menus of edit boxes) in Chinese, to match
// the console's texts whatever the system's language.
class QCoreApplication;

namespace qmesh::shell {

/// Installs Qt's zh_CN translation of qtbase (Debian: qt6-translations-l10n) on `app`. False when the file is
/// not there; Qt's English texts stay then.
bool InstallQtChineseTranslation(QCoreApplication& app);

}  // namespace qmesh::shell
