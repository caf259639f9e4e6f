// The settings file and the saved form state: both read INI text that an operator or another program wrote.
#include <string>

#include "fuzz_input.h"
#include "shell/ini_document.h"
#include "support/settings.h"

using namespace qmesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    support::Settings settings;
    std::string error;
    (void)settings.LoadText(std::string(text), &error);
    (void)settings.Get("server", "host", "");

    shell::IniDocument document = shell::IniDocument::Parse(text);
    (void)document.Value("form", "key");
    document.SetValue("form", "key", "value\r\nnext");
    const shell::IniDocument again = shell::IniDocument::Parse(document.Serialize());
    fuzz::Require(again.Value("form", "key") == document.Value("form", "key"));
    return 0;
}
