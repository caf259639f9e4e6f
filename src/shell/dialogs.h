#pragma once
// The only way UI code shows a message, asks Yes/No, asks for a text or for a file to save to. The console installs the Qt one;
// tests install a scripted one and check the exact texts, titles and icons.
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace qmesh::shell {

enum class DialogIcon { None, Information, Warning, Error, Question };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    /// A modal message with an OK button, owned by `owner` (may be null).
    virtual void ShowMessage(QWidget* owner, const std::string& text, const std::string& title, DialogIcon icon) = 0;
    /// A message that closes by itself after `timeoutMs` unless the operator closes it first.
    virtual void ShowTimedMessage(QWidget* owner, const std::string& text, const std::string& title, DialogIcon icon,
                                  int timeoutMs) = 0;
    /// A Yes/No question; true unless the operator answers No.
    virtual bool AskYesNo(QWidget* owner, const std::string& text, const std::string& title, DialogIcon icon) = 0;
    /// An input box; nullopt when cancelled.
    virtual std::optional<std::string> AskText(QWidget* owner, const std::string& text, const std::string& title,
                                               const std::string& initial) = 0;

    /// A save-file dialog suggesting `suggestedName` (its folder: the current one); the chosen path, nullopt when
    /// cancelled. `filter` is a Qt name filter such as "CSV (*.csv)".
    virtual std::optional<std::string> AskSaveFile(QWidget* owner, const std::string& title,
                                                   const std::string& suggestedName, const std::string& filter) = 0;

    /// The installed dialogs (the Qt ones unless something else was installed).
    static Dialogs& Current();
    /// Replaces the installed dialogs; returns the previous ones.
    static std::unique_ptr<Dialogs> Install(std::unique_ptr<Dialogs> dialogs);
};

}  // namespace qmesh::shell
