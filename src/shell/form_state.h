#pragma once
// The saved form state: the values of a window's input controls in one section of info.ini in the run
// directory, so that the next start shows them again. Controls are keyed by objectName; these kinds take part:
// QLineEdit (its text; a password box only in protected form), QCheckBox and QRadioButton ("真"/"假"),
// QComboBox (the selected index in decimal, -1 for none), and editable QPlainTextEdit boxes (their lines joined
// by "\r\n", line breaks escaped by EscapeLineBreaks), and the column widths of table and tree views
// (column_widths.h). GUI thread only.
#include <string>
#include <string_view>

class QWidget;

namespace qmesh::shell {

inline constexpr std::string_view kFormStateFileName = "info.ini";
inline constexpr std::string_view kLoginWindowSection = "验证窗口";
inline constexpr std::string_view kMainWindowSection = "功能窗口";

/// The path of info.ini in the run directory.
std::string FormStatePath();

/// True when `path` is absolute and its file name has an extension (the only paths the form state writes).
bool IsFormStatePath(std::string_view path);

/// Writes the values of `window`'s controls (in the window's order; unnamed controls and Qt's internal ones,
/// named "qt_...", are skipped) into `section` of the INI file at `path`, keeping the file's other sections and
/// keys. The file is GBK. False, with nothing written, when the path is refused or the existing file cannot be
/// read; false when the file cannot be written.
bool SaveFormState(QWidget* window, std::string_view section, const std::string& path);

/// Applies the saved values of `section` to `window`'s controls. A missing or empty value leaves the control
/// as it is; a combo value that is not a number selects index 0; a protected password that cannot be opened
/// leaves the box as it is, a clear one (older files) is used unchanged. False when the file cannot be read.
bool RestoreFormState(QWidget* window, std::string_view section, const std::string& path);

}  // namespace qmesh::shell
