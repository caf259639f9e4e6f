#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/machine_code.h"

namespace qmesh::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kLoopbackType = 772;  // ARPHRD_LOOPBACK in the adapter's "type" file

// The first line of a small sysfs attribute file, without its line end; empty when unreadable.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// True when the adapter's "device" link resolves into a PCI device directory below `sysfsRoot`.
bool IsOnPciBus(const fs::path& adapter, const fs::path& sysfsRoot) {
    std::error_code error;
    fs::path device = fs::canonical(adapter / "device", error);
    if (error) return false;
    fs::path devices = fs::canonical(sysfsRoot, error) / "devices";
    if (error) return false;
    fs::path relative = device.lexically_relative(devices);
    if (relative.empty() || relative.begin() == relative.end()) return false;
    return relative.begin()->string().rfind("pci", 0) == 0;
}

bool IsLoopback(const fs::path& adapter) {
    if (adapter.filename() == "lo") return true;
    return ReadAttribute(adapter / "type") == std::to_string(kLoopbackType);
}

}  // namespace

std::string MachineCodeFromAddress(std::string_view address) {
    while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.remove_suffix(1);
    if (address.size() != 17) return {};
    std::string code(address);
    for (size_t i = 0; i < code.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? code[i] != ':' : !std::isxdigit(static_cast<unsigned char>(code[i]))) return {};
        code[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
    }
    return code;
}

std::string MachineCode(const std::string& sysfsRoot) {
    const fs::path root(sysfsRoot);
    std::error_code error;
    std::vector<fs::path> adapters;
    for (fs::directory_iterator it(root / "class" / "net", error), end; !error && it != end; it.increment(error))
        adapters.push_back(it->path());
    std::sort(adapters.begin(), adapters.end());

    std::string pciCode;
    std::string anyCode;
    for (const fs::path& adapter : adapters) {
        if (ReadAttribute(adapter / "operstate") != "up") continue;
        std::string code = MachineCodeFromAddress(ReadAttribute(adapter / "address"));
        if (code.empty()) continue;
        // As with a query that returns several rows, the last qualifying adapter wins.
        if (IsOnPciBus(adapter, root)) pciCode = code;
        if (!IsLoopback(adapter)) anyCode = code;
    }
    return pciCode.empty() ? anyCode : pciCode;
}

}  // namespace qmesh::platform
