/*
 * Runs arbitrary text through the project list readers and the check, and parses the check's
 * normalized text when it passes.
 */
#include "formats/project_list.h"
#include "fuzz_input.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    (void)formats::ParseProjectList(text);
    (void)formats::ProjectNames(text);
    const formats::ProjectListCheck check = formats::CheckProjectListText(text);
    if (check.ok) (void)formats::ParseProjectList(check.normalized);
    return 0;
}
