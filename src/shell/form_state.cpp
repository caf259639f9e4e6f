/*
 * Saves the named input controls of a window into one section of an INI file and puts them back by
 * objectName. Saving and restoring both walk StateControls, and ValueOf and Apply are mirror
 * images by control type, so a new type has to be added in all three. Names and values are GBK in
 * the document and UTF-8 on the way to and from the controls. Saving rewrites the whole document,
 * while restoring only reads it.
 */
#include "shell/form_state.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSaveFile>
#include <QWidget>
#include <filesystem>
#include <optional>

#include "platform/password_protection.h"
#include "platform/run_directory.h"
#include "shell/column_widths.h"
#include "shell/controls.h"
#include "shell/ini_document.h"
#include "support/bool_text.h"
#include "support/leading_number.h"
#include "support/text.h"

namespace qmesh::shell {
namespace {

// The file's bytes; nullopt when it cannot be read, an empty text when it does not exist (if `missingIsEmpty`).
std::optional<std::string> ReadFile(const std::string& path, bool missingIsEmpty) {
    QFile file(QString::fromStdString(path));
    if (!file.exists() && missingIsEmpty) return std::string();
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll can return part of the data on failure; only the error state tells that from a
    // complete read.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes.toStdString();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    QSaveFile file(QString::fromStdString(path));
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // commit also fails when the write before it failed, so this one result covers both, and the
    // old file is replaced only here unless the direct-write fallback is in use.
    return file.commit();
}

bool IsPasswordBox(const QLineEdit* edit) {
    return edit->echoMode() == QLineEdit::Password || edit->echoMode() == QLineEdit::PasswordEchoOnEdit;
}

// A multi-line box the operator types into; read-only ones (logs, details) show what the program wrote.
bool IsInputBox(QWidget* control) {
    auto* box = qobject_cast<QPlainTextEdit*>(control);
    return box && !box->isReadOnly();
}

// The controls that take part, in the window's order (depth first, as created).
QList<QWidget*> StateControls(QWidget* window) {
    QList<QWidget*> controls;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        // The object name is the key in the file, so unnamed controls cannot take part. The "qt_"
        // prefix marks children that Qt creates inside its own widgets, such as the edit box of a
        // spin box.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
        if (qobject_cast<QLineEdit*>(child) || qobject_cast<QCheckBox*>(child) || qobject_cast<QRadioButton*>(child) ||
            qobject_cast<QComboBox*>(child) || IsInputBox(child) || ColumnHeader(qobject_cast<QAbstractItemView*>(child)))
            controls.push_back(child);
    }
    return controls;
}

std::string ValueOf(QWidget* control, const platform::PasswordProtector& protector) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        std::string text = edit->text().toStdString();
        if (!IsPasswordBox(edit)) return text;
        // Never in clear: when no protected form can be made the value is left empty.
        return protector.Protect(text).value_or(std::string());
    }
    // Covers check boxes and radio buttons, the only buttons StateControls lets through.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return support::BoolText(button->isChecked());
    // The position is saved, not the text, so reordering a combo box's items changes what an older
    // file selects.
    if (auto* combo = qobject_cast<QComboBox*>(control)) return std::to_string(combo->currentIndex());
    // Line ends become "\r\n" first and are then escaped; Apply undoes the two steps in reverse
    // order.
    if (auto* box = qobject_cast<QPlainTextEdit*>(control)) return EscapeLineBreaks(BoxText(box->toPlainText()));
    if (auto* view = qobject_cast<QAbstractItemView*>(control)) return ColumnWidthsText(view);
    return {};
}

// The setters emit the usual Qt change signals, so handlers connected before a restore run during
// it.
void Apply(QWidget* control, const std::string& value, const platform::PasswordProtector& protector) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (!IsPasswordBox(edit)) {
            // A password that cannot be unprotected leaves the box as it was.
            edit->setText(QString::fromStdString(value));
        } else if (std::optional<std::string> clear = protector.Unprotect(value)) {
            edit->setText(QString::fromStdString(*clear));
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // In an exclusive group a saved false does not uncheck the checked radio button; the saved
        // true of another button in the group does.
        button->setChecked(support::TextIsTrue(value));
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setCurrentIndex(support::LeadingInt32(value));
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(control)) {
        box->setPlainText(BoxDisplayText(UnescapeLineBreaks(value)));
    } else if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
        // The result is not needed: a malformed text leaves the widths alone and the view
        // unmarked, so the first-fill fit still applies.
        ApplyColumnWidths(view, value);
    }
}

}  // namespace

std::string FormStatePath() { return platform::RunFilePath(kFormStateFileName); }

// Accepts an absolute path whose last part has an extension: "/a/state.ini" passes, while
// "state.ini", "/a/", "/a/state" and "/a/.ini" do not, the last because a leading dot starts a
// name and not an extension.
bool IsFormStatePath(std::string_view path) {
    std::filesystem::path file{std::string(path)};
    if (!file.is_absolute()) return false;
    std::filesystem::path name = file.filename();
    return !name.empty() && name != "." && name != ".." && name.has_extension();
}

bool SaveFormState(QWidget* window, std::string_view section, const std::string& path) {
    if (!window || !IsFormStatePath(path)) return false;
    // An existing file that cannot be read is not replaced: its other sections would be lost.
    std::optional<std::string> bytes = ReadFile(path, true);
    if (!bytes) return false;
    IniDocument document = IniDocument::Parse(*bytes);
    const std::string sectionGbk = support::Utf8ToGbk(section);
    const platform::PasswordProtector protector;
    for (QWidget* control : StateControls(window)) {
        document.SetValue(sectionGbk, support::Utf8ToGbk(control->objectName().toStdString()),
                          support::Utf8ToGbk(ValueOf(control, protector)));
    }
    return WriteFile(path, document.Serialize());
}

// True means that the file was read, even if the section holds no value for this window; a missing
// file gives false and touches no control.
bool RestoreFormState(QWidget* window, std::string_view section, const std::string& path) {
    if (!window) return false;
    std::optional<std::string> bytes = ReadFile(path, false);
    if (!bytes) return false;
    const IniDocument document = IniDocument::Parse(*bytes);
    const std::string sectionGbk = support::Utf8ToGbk(section);
    const platform::PasswordProtector protector;
    for (QWidget* control : StateControls(window)) {
        std::optional<std::string> value =
            document.Value(sectionGbk, support::Utf8ToGbk(control->objectName().toStdString()));
        // An empty value leaves the control as it is, which also covers a password that was saved
        // empty because it could not be protected.
        if (!value || value->empty()) continue;
        Apply(control, support::GbkToUtf8(*value), protector);
    }
    return true;
}

}  // namespace qmesh::shell
