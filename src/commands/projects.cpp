#include "commands/projects.h"

#include "commands/request.h"

namespace qmesh::commands {

std::string GetProjects(link::RequestSender& link) {
    return internal::ReadRawText(internal::Send(link, Command::GetProjects, {}));
}

bool UploadProjects(link::RequestSender& link, std::string_view projectList) {
    return internal::ReadBoolean(internal::Send(link, Command::UploadProjects, {link::TextItem(projectList)}));
}

}  // namespace qmesh::commands
