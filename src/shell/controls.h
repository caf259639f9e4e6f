#pragma once
// Creating the controls of a form: every control carries its form name as objectName, which is how the rest of
// the console and the tests find it.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

namespace qmesh::shell {

/// A new control of type W named `name`, owned by `parent`.
template <class W>
W* MakeControl(const char* name, QWidget* parent = nullptr) {
    auto* control = new W(parent);
    control->setObjectName(QString::fromUtf8(name));
    return control;
}

/// A button (push button, check box, radio button) with its caption.
template <class W>
W* MakeButton(const char* name, const char* caption, QWidget* parent = nullptr) {
    W* button = MakeControl<W>(name, parent);
    button->setText(QString::fromUtf8(caption));
    return button;
}

/// An edit box with its initial text.
inline QLineEdit* MakeEdit(const char* name, const char* text = "", QWidget* parent = nullptr) {
    auto* edit = MakeControl<QLineEdit>(name, parent);
    edit->setText(QString::fromUtf8(text));
    return edit;
}

/// A label; `name` may be empty for captions that the forms do not name.
inline QLabel* MakeLabel(const char* name, const char* caption, QWidget* parent = nullptr) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    if (name && *name) label->setObjectName(QString::fromUtf8(name));
    return label;
}

/// An explanation text of a page: wraps with its label as a paragraph (QLabel keeps words whole); each "\r\n"
/// or "\r\n\r\n" of `text` starts a new line. `name` may be empty.
inline QLabel* MakeNote(const char* name, const char* text, QWidget* parent = nullptr) {
    QString lines = QString::fromUtf8(text);
    lines.replace(QStringLiteral("\r\n\r\n"), QStringLiteral("\n"));
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* label = new QLabel(lines, parent);
    if (name && *name) label->setObjectName(QString::fromUtf8(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

/// A QString from UTF-8 text.
inline QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

/// The UTF-8 text of a QString.
inline std::string U8(const QString& text) { return text.toStdString(); }

/// The text of a multi-line box as the console's texts carry it: lines ended by "\r\n".
inline std::string BoxText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return lines.toStdString();
}

/// A "\r\n"-separated text for a multi-line box (which separates lines by "\n").
inline QString BoxDisplayText(std::string_view text) {
    QString lines = Q(text);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines;
}

}  // namespace qmesh::shell
