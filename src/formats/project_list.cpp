/*
 * Reads, checks and writes the project list text. Parsing drops lines it cannot use, while the
 * check stops at the first non-empty line without the colon and reports its number.
 */
#include "formats/project_list.h"

#include <ostream>

#include "support/text.h"

namespace qmesh::formats {

std::ostream& operator<<(std::ostream& out, const ProjectEntry& e) {
    return out << "ProjectEntry{name=\"" << e.name << "\", processes=\"" << e.processes << "\"}";
}

std::vector<ProjectEntry> ParseProjectList(std::string_view text) {
    std::vector<ProjectEntry> entries;
    for (std::string_view line : support::SplitText(text, "\r\n")) {
        const size_t colon = line.find(kProjectColon);
        if (colon == std::string_view::npos || colon == 0) continue;
        // size() counts bytes, three in UTF-8: in "A：x：y" the colon is at 1, the rest starts at 4,
        // and the second colon stays in processes.
        entries.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + kProjectColon.size()))});
    }
    return entries;
}

std::vector<std::string> ProjectNames(std::string_view text) {
    std::vector<std::string> names;
    for (auto& entry : ParseProjectList(text)) names.push_back(std::move(entry.name));
    return names;
}

ProjectListCheck CheckProjectListText(std::string_view text) {
    ProjectListCheck check;
    // Named because the views in the loop point into it.
    const std::string withEnd = std::string(text) + "\r\n";
    int number = 0;
    for (std::string_view line : support::SplitText(withEnd, "\r\n")) {
        // Empty lines count too, so in "A：a\r\n\r\nB" the bad line is 3.
        ++number;
        if (line.empty()) continue;
        if (line.find(kProjectColon) == std::string_view::npos) {
            check.badLine = number;
            // A failed check hands back no partial list.
            check.normalized.clear();
            return check;
        }
        check.normalized.append(line).append("\r\n");
    }
    check.ok = true;
    return check;
}

std::string BuildProjectList(const std::vector<ProjectEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out.append(e.name).append(kProjectColon).append(e.processes).append("\r\n");
    return out;
}

}  // namespace qmesh::formats
