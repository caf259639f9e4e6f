/*
 * Fetches and replaces the project list as one whole text; nothing is parsed or checked here,
 * which SettleUploadProjects does when it compares the lists.
 */
#include "commands/projects.h"

#include "commands/request.h"

namespace qmesh::commands {

DataResult<std::string> GetProjects(link::RequestSender& link) {
    auto answer = internal::Call(link, protocol::GetProjectsRequest{});
    return answer.With(answer.code, std::move(answer.value.text));
}

Result<protocol::Acceptance> UploadProjects(link::RequestSender& link, std::string_view projectList) {
    return internal::AsVerdict(internal::Call(link, protocol::UploadProjectsRequest{std::string(projectList)}));
}

}  // namespace qmesh::commands
