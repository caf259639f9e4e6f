#pragma once
// The project list: one project per line, "\r\n" after each, a project name, "：", then the process names joined
// by ",".
#include <string>
#include <string_view>

#include "commands/result.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// "通讯_获取项目列表": the project list text (UTF-8; empty when the server has no projects).
DataResult<std::string> GetProjects(link::RequestSender& link);

/// "通讯_上传项目列表": replaces the project list.
Result<protocol::Acceptance> UploadProjects(link::RequestSender& link, std::string_view projectList);

}  // namespace qmesh::commands
