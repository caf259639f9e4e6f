/*
 * Stands in for a user in UI tests: every dialog request becomes a DialogCall and gets its answer
 * from a script. The dialog overrides build the call with the factory of its kind, add the owner
 * and pass it to Record, which stores it, wakes waiters and runs the hook. Only then do questions
 * take an answer from the front of their queue, or the default when it is empty. One mutex guards
 * records, queues, defaults and hook, and it is released while the hook or Qt events run.
 * ScopedScriptedDialogs swaps such an object into shell::Dialogs and later restores the previous
 * one.
 */
#include "gui_support/scripted_dialogs.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>

namespace qmesh::gui_support {
namespace {

// There is no default case, so a compiler that checks enum switches can point at a kind added
// without a name. "?" is reached only by a value outside the enumerators.
const char* KindName(DialogKind kind) {
    switch (kind) {
        case DialogKind::Message:
            return "Message";
        case DialogKind::TimedMessage:
            return "TimedMessage";
        case DialogKind::YesNo:
            return "YesNo";
        case DialogKind::Text:
            return "Text";
        case DialogKind::SaveFile:
            return "SaveFile";
    }
    return "?";
}

const char* IconName(shell::DialogIcon icon) {
    switch (icon) {
        case shell::DialogIcon::None:
            return "None";
        case shell::DialogIcon::Information:
            return "Information";
        case shell::DialogIcon::Warning:
            return "Warning";
        case shell::DialogIcon::Error:
            return "Error";
        case shell::DialogIcon::Question:
            return "Question";
    }
    return "?";
}

}  // namespace

// The braces fill DialogCall by position: kind, text, title, icon, initial, filter, timeoutMs,
// owner. A field added or moved in the struct must be followed in each factory.
DialogCall DialogCall::Message(std::string text, std::string title, shell::DialogIcon icon) {
    return {DialogKind::Message, std::move(text), std::move(title), icon, {}, {}, 0, nullptr};
}

DialogCall DialogCall::TimedMessage(std::string text, std::string title, shell::DialogIcon icon, int timeoutMs) {
    return {DialogKind::TimedMessage, std::move(text), std::move(title), icon, {}, {}, timeoutMs, nullptr};
}

DialogCall DialogCall::YesNo(std::string text, std::string title, shell::DialogIcon icon) {
    return {DialogKind::YesNo, std::move(text), std::move(title), icon, {}, {}, 0, nullptr};
}

DialogCall DialogCall::Text(std::string text, std::string title, std::string initial) {
    return {DialogKind::Text, std::move(text), std::move(title), shell::DialogIcon::None, std::move(initial), {}, 0,
            nullptr};
}

// The suggested name travels in `initial`, and `text` stays empty because a save dialog has no
// prompt.
DialogCall DialogCall::SaveFile(std::string title, std::string suggestedName, std::string filter) {
    return {DialogKind::SaveFile, {}, std::move(title), shell::DialogIcon::None, std::move(suggestedName),
            std::move(filter),    0,  nullptr};
}

// The owner is left out because expected calls built by the factories have a null owner and would
// not equal a recorded call made with a widget.
bool operator==(const DialogCall& a, const DialogCall& b) {
    return a.kind == b.kind && a.text == b.text && a.title == b.title && a.icon == b.icon && a.initial == b.initial &&
           a.filter == b.filter && a.timeoutMs == b.timeoutMs;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it must stay in
// DialogCall's namespace. Fields that a kind does not use are not printed; the factories leave
// them at their defaults.
void PrintTo(const DialogCall& call, std::ostream* out) {
    *out << KindName(call.kind) << "{text=\"" << call.text << "\", title=\"" << call.title
         << "\", icon=" << IconName(call.icon);
    if (call.kind == DialogKind::Text) *out << ", initial=\"" << call.initial << "\"";
    if (call.kind == DialogKind::SaveFile)
        *out << ", name=\"" << call.initial << "\", filter=\"" << call.filter << "\"";
    if (call.kind == DialogKind::TimedMessage) *out << ", timeoutMs=" << call.timeoutMs;
    *out << "}";
}

void ScriptedDialogs::QueueYesNo(bool yes) {
    std::lock_guard lock(m_mutex);
    m_yesNo.push_back(yes);
}

void ScriptedDialogs::QueueText(std::optional<std::string> answer) {
    std::lock_guard lock(m_mutex);
    m_texts.push_back(std::move(answer));
}

void ScriptedDialogs::SetDefaultYesNo(bool yes) {
    std::lock_guard lock(m_mutex);
    m_defaultYesNo = yes;
}

void ScriptedDialogs::SetDefaultText(std::optional<std::string> answer) {
    std::lock_guard lock(m_mutex);
    m_defaultText = std::move(answer);
}

// A Record that has already copied the old hook can still run it after this returns.
void ScriptedDialogs::SetOnCall(std::function<void(const DialogCall&)> onCall) {
    std::lock_guard lock(m_mutex);
    m_onCall = std::move(onCall);
}

// Returns a copy, so a test can walk it while workers go on recording.
std::vector<DialogCall> ScriptedDialogs::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

size_t ScriptedDialogs::CallCount() const {
    std::lock_guard lock(m_mutex);
    return m_calls.size();
}

// Queued answers, defaults and the hook stay. WaitForCalls counts from zero again afterwards.
void ScriptedDialogs::ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// `count` is the total since the last ClearCalls, not the number of further calls: with two
// recorded, waiting for 2 returns true on the first pass.
bool ScriptedDialogs::WaitForCalls(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QCoreApplication* app = QCoreApplication::instance();
    // Only the application's own thread pumps events. Elsewhere, or without an application, the
    // loop just waits on the condition variable.
    const bool pumpEvents = app && QThread::currentThread() == app->thread();
    while (true) {
        // Runs before the mutex is taken: a handled event may open a dialog, whose Record locks
        // the same non-recursive mutex.
        if (pumpEvents) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::unique_lock lock(m_mutex);
        // Checked before the deadline, so calls already recorded count even with a timeout of 0.
        if (m_calls.size() >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Releases the mutex while it sleeps. The 5 ms cap gives Qt events their next turn even if
        // nobody records a call.
        m_recorded.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void ScriptedDialogs::Record(DialogCall call) {
    std::function<void(const DialogCall&)> onCall;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        // The hook is copied under the lock but run outside it, so it may queue answers or read
        // Calls() without a deadlock.
        onCall = m_onCall;
    }
    // A waiter may wake and see the call before the hook has run.
    m_recorded.notify_all();
    if (onCall) onCall(call);
}

void ScriptedDialogs::ShowMessage(QWidget* owner, const std::string& text, const std::string& title,
                                  shell::DialogIcon icon) {
    DialogCall call = DialogCall::Message(text, title, icon);
    call.owner = owner;
    Record(std::move(call));
}

void ScriptedDialogs::ShowTimedMessage(QWidget* owner, const std::string& text, const std::string& title,
                                       shell::DialogIcon icon, int timeoutMs) {
    DialogCall call = DialogCall::TimedMessage(text, title, icon, timeoutMs);
    call.owner = owner;
    Record(std::move(call));
}

bool ScriptedDialogs::AskYesNo(QWidget* owner, const std::string& text, const std::string& title,
                               shell::DialogIcon icon) {
    DialogCall call = DialogCall::YesNo(text, title, icon);
    call.owner = owner;
    // Must come before the lock below, as Record takes the same mutex. It also lets the hook
    // answer this very question: with an empty queue, a hook that queues false makes it return
    // false.
    Record(std::move(call));
    // Recording and answering are separate locked steps, so two threads asking at once may take
    // their answers in another order than their calls were recorded.
    std::lock_guard lock(m_mutex);
    if (m_yesNo.empty()) return m_defaultYesNo;
    bool answer = m_yesNo.front();
    m_yesNo.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogs::AskText(QWidget* owner, const std::string& text, const std::string& title,
                                                    const std::string& initial) {
    DialogCall call = DialogCall::Text(text, title, initial);
    call.owner = owner;
    return RecordAndAnswerText(std::move(call));
}

std::optional<std::string> ScriptedDialogs::AskSaveFile(QWidget* owner, const std::string& title,
                                                        const std::string& suggestedName, const std::string& filter) {
    DialogCall call = DialogCall::SaveFile(title, suggestedName, filter);
    call.owner = owner;
    return RecordAndAnswerText(std::move(call));
}

std::optional<std::string> ScriptedDialogs::RecordAndAnswerText(DialogCall call) {
    Record(std::move(call));
    std::lock_guard lock(m_mutex);
    // An empty queue differs from a queued nullopt, which is used up as one cancelled dialog.
    if (m_texts.empty()) return m_defaultText;
    std::optional<std::string> answer = std::move(m_texts.front());
    m_texts.pop_front();
    return answer;
}

ScopedScriptedDialogs::ScopedScriptedDialogs() {
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // Taken before the move below, which leaves `dialogs` empty.
    m_dialogs = dialogs.get();
    m_previous = shell::Dialogs::Install(std::move(dialogs));
}

// Nested scopes must end in reverse order, since each puts back what it found when it started.
ScopedScriptedDialogs::~ScopedScriptedDialogs() { shell::Dialogs::Install(std::move(m_previous)); }

}  // namespace qmesh::gui_support
