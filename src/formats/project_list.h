#pragma once
// The project list text: one project per line, each line followed by "\r\n", in the form
// "项目名称：进程名1.exe,进程名2.exe" (name, full-width colon, process names joined by ",").
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qmesh::formats {

inline constexpr std::string_view kProjectColon = "：";

/// One project line: the name before the first "：" and the rest as typed.
struct ProjectEntry {
    std::string name;
    std::string processes;  // process names joined by ","; passed through unchanged

    friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProjectEntry& entry);

/// Reads the project list as the console does: split at "\r\n"; each line gives the text before its first
/// "：" as the name. A line without "：", or with nothing before it, gives no entry. Duplicates are kept.
std::vector<ProjectEntry> ParseProjectList(std::string_view text);

/// The names of ParseProjectList, in order.
std::vector<std::string> ProjectNames(std::string_view text);

/// Outcome of checking an edited project list before it is saved.
struct ProjectListCheck {
    bool ok = false;
    int badLine = 0;         // when !ok: the 1-based number of the first non-empty line without "："
    std::string normalized;  // when ok: the non-empty lines, each followed by "\r\n" (the text to upload)
};

/// Checks the operator's text the way saving does: append "\r\n", split at "\r\n", number the lines from 1,
/// skip empty lines; the first non-empty line without "：" is bad. Otherwise the non-empty lines are joined,
/// each followed by "\r\n".
ProjectListCheck CheckProjectListText(std::string_view text);

/// Builds the list text: name + "：" + processes + "\r\n" per entry.
std::string BuildProjectList(const std::vector<ProjectEntry>& entries);

}  // namespace qmesh::formats
