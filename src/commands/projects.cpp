#include "commands/projects.h"

#include "commands/request.h"
#include "support/text.h"

namespace qmesh::commands {

Result<std::string> GetProjects(link::RequestSender& link) {
    auto answer = internal::Call<Command::GetProjects>(link);
    return answer.With(answer.code, support::GbkToUtf8(answer.value));
}

Result<> UploadProjects(link::RequestSender& link, std::string_view projectList) {
    return internal::Call<Command::UploadProjects>(link, link::TextItem(projectList));
}

}  // namespace qmesh::commands
