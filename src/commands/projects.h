#pragma once
// The project list: one project per line, "\r\n" after each, a project name, "：", then the process names joined
// by ",".
#include <string>
#include <string_view>

#include "link/server_link.h"

namespace qmesh::commands {

/// "通讯_获取项目列表": the project list text; empty when the exchange failed (or the list is empty).
std::string GetProjects(link::RequestSender& link);

/// "通讯_上传项目列表": replaces the project list; false when the answer is empty or false.
bool UploadProjects(link::RequestSender& link, std::string_view projectList);

}  // namespace qmesh::commands
