#pragma once
// The project list: one project per line, "\r\n" after each, a project name, "：", then the process names joined
// by ",".
#include <string>
#include <string_view>

#include "commands/result.h"
#include "link/server_link.h"

namespace qmesh::commands {

/// "通讯_获取项目列表": code 1 with the project list text (UTF-8; empty when the server has no projects).
Result<std::string> GetProjects(link::RequestSender& link);

/// "通讯_上传项目列表": replaces the project list; code 1 when the server accepted it, 0 when it refused.
Result<> UploadProjects(link::RequestSender& link, std::string_view projectList);

}  // namespace qmesh::commands
