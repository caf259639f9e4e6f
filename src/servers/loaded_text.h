#pragma once
// The state of a text read from the server that the operator edits and saves back (the project list, a server's
// domain filter): the last text read, and whether the last read succeeded. A failed read keeps the last good
// text and forbids the save until a read succeeds again, so that a failure never goes back to the server as
// if it were the data.
#include <optional>
#include <string>

namespace qmesh::servers {

/// Says that a box's read failed; its save stays disabled until a read succeeds.
inline constexpr const char* kReadFailedNote = "读取失败，保留上次读取的内容，读取成功前不可保存";
/// Says that a box was never read successfully.
inline constexpr const char* kNotLoadedNote = "读取失败，尚未读取到内容，读取成功前不可保存";

class LoadedText {
public:
    /// A read succeeded with `text`.
    void ReadSucceeded(std::string text) {
        m_text = std::move(text);
        m_lastReadFailed = false;
    }
    /// A read failed: the last good text stays.
    void ReadFailed() { m_lastReadFailed = true; }
    /// Forgets everything (another server's text is about to be read).
    void Clear() { *this = LoadedText(); }

    /// The last text read successfully; nullopt when none was.
    const std::optional<std::string>& Text() const { return m_text; }
    /// True while the box may be saved: the last read succeeded.
    bool Saveable() const { return m_text.has_value() && !m_lastReadFailed; }
    /// What the box says about its read: empty while saveable, else kReadFailedNote or kNotLoadedNote.
    std::string Note() const {
        if (!m_lastReadFailed) return {};
        return m_text ? kReadFailedNote : kNotLoadedNote;
    }

private:
    std::optional<std::string> m_text;
    bool m_lastReadFailed = false;
};

}  // namespace qmesh::servers
