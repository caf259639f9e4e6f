#pragma once
// Dialogs for UI tests: every call is recorded (kind, text, title, icon, ...) in order, Yes/No questions and
// input boxes are answered from queues, and nothing is shown. Thread-safe: workers may call it directly.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace qmesh::gui_support {

enum class DialogKind { Message, TimedMessage, YesNo, Text, SaveFile };

/// One recorded call.
struct DialogCall {
    DialogKind kind = DialogKind::Message;
    std::string text;
    std::string title;
    shell::DialogIcon icon = shell::DialogIcon::None;  // None for input boxes
    std::string initial;                               // input boxes: the initial text; save dialogs: the name
    std::string filter;                                // save dialogs only
    int timeoutMs = 0;                                 // timed messages only
    QWidget* owner = nullptr;                          // recorded, never dereferenced; not compared

    static DialogCall Message(std::string text, std::string title, shell::DialogIcon icon);
    static DialogCall TimedMessage(std::string text, std::string title, shell::DialogIcon icon, int timeoutMs);
    static DialogCall YesNo(std::string text, std::string title, shell::DialogIcon icon);
    static DialogCall Text(std::string text, std::string title, std::string initial = {});
    static DialogCall SaveFile(std::string title, std::string suggestedName, std::string filter);

    /// Compares everything but the owner.
    friend bool operator==(const DialogCall& a, const DialogCall& b);
};
void PrintTo(const DialogCall& call, std::ostream* out);

class ScriptedDialogs : public shell::Dialogs {
public:
    /// Queues the answer of the next Yes/No question (true = Yes).
    void QueueYesNo(bool yes);
    /// Queues the answer of the next input box or save dialog (nullopt = cancelled).
    void QueueText(std::optional<std::string> answer);
    /// The answers given once the queues are empty: Yes, and a cancelled input box, unless changed here.
    void SetDefaultYesNo(bool yes);
    void SetDefaultText(std::optional<std::string> answer);
    /// Runs on the calling thread after each call was recorded (and before it is answered).
    void SetOnCall(std::function<void(const DialogCall&)> onCall);

    /// Every call so far, oldest first.
    std::vector<DialogCall> Calls() const;
    size_t CallCount() const;
    void ClearCalls();
    /// Waits until at least `count` calls were recorded, processing Qt events meanwhile so that queued work of
    /// the GUI thread goes on. False when `timeoutMs` passed first.
    bool WaitForCalls(size_t count, int timeoutMs = 10000) const;

    void ShowMessage(QWidget* owner, const std::string& text, const std::string& title,
                     shell::DialogIcon icon) override;
    void ShowTimedMessage(QWidget* owner, const std::string& text, const std::string& title, shell::DialogIcon icon,
                          int timeoutMs) override;
    bool AskYesNo(QWidget* owner, const std::string& text, const std::string& title, shell::DialogIcon icon) override;
    std::optional<std::string> AskText(QWidget* owner, const std::string& text, const std::string& title,
                                       const std::string& initial) override;
    std::optional<std::string> AskSaveFile(QWidget* owner, const std::string& title, const std::string& suggestedName,
                                           const std::string& filter) override;

private:
    void Record(DialogCall call);
    /// Records the call and answers it from the text queue (input boxes and save dialogs share it).
    std::optional<std::string> RecordAndAnswerText(DialogCall call);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::vector<DialogCall> m_calls;
    std::deque<bool> m_yesNo;
    std::deque<std::optional<std::string>> m_texts;
    bool m_defaultYesNo = true;
    std::optional<std::string> m_defaultText;
    std::function<void(const DialogCall&)> m_onCall;
};

/// Installs a ScriptedDialogs for its lifetime and puts the previous dialogs back afterwards.
class ScopedScriptedDialogs {
public:
    ScopedScriptedDialogs();
    ~ScopedScriptedDialogs();
    ScopedScriptedDialogs(const ScopedScriptedDialogs&) = delete;
    ScopedScriptedDialogs& operator=(const ScopedScriptedDialogs&) = delete;

    ScriptedDialogs& operator*() { return *m_dialogs; }
    ScriptedDialogs* operator->() { return m_dialogs; }

private:
    ScriptedDialogs* m_dialogs;  // owned by the installed slot
    std::unique_ptr<shell::Dialogs> m_previous;
};

}  // namespace qmesh::gui_support
