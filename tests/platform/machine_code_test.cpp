/*
 * Checks which network adapter's hardware address becomes the machine code, and the form of that
 * code. Each case builds its adapters as a FakeSysfs tree in the temporary directory and passes
 * that root to MachineCode, so the real adapters of the machine play no part.
 * MachineCodeFromAddress is tested by itself for the step from the text of an address file to the
 * upper-case code.
 */
#include "platform/machine_code.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using qmesh::platform::MachineCode;
using qmesh::platform::MachineCodeFromAddress;
namespace fs = std::filesystem;

namespace {

struct Adapter {
    std::string name;
    std::string address;
    std::string operstate;
    std::string bus;  // "pci", "usb" or "" for a virtual adapter without device link
    // Cases that leave it out get "1"; the loopback cases set "772", which rules an adapter out
    // whatever its name.
    std::string type = "1";
};

// A fake /sys with the adapters, laid out as the kernel does: class/net/<name>/device links into devices/.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::vector<Adapter>& adapters) {
        // The process id keeps parallel runs apart, the counter keeps the trees within one run
        // apart.
        m_root = fs::temp_directory_path() / ("qmesh-sysfs-" + std::to_string(getpid()) + "-" + std::to_string(++s_n));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "class" / "net");
        int slot = 0;
        for (const Adapter& a : adapters) {
            fs::path dir = m_root / "class" / "net" / a.name;
            fs::create_directories(dir);
            Write(dir / "address", a.address + "\n");
            Write(dir / "operstate", a.operstate + "\n");
            Write(dir / "type", a.type + "\n");
            if (a.bus.empty()) continue;
            // The bus shows only in the path the link leads to: a PCI adapter's passes through
            // "pci0000:00", the other one's does not. The slot rises with each linked adapter, so
            // two PCI adapters get 0000:00:01.0 and 0000:00:02.0.
            fs::path device = a.bus == "pci"
                                  ? m_root / "devices" / "pci0000:00" / ("0000:00:0" + std::to_string(++slot) + ".0")
                                  : m_root / "devices" / "platform" / "usb1" / ("1-" + std::to_string(++slot));
            fs::create_directories(device);
            // The target is written relative to the directory that holds the link, for a first
            // adapter eth0 as ../../../devices/pci0000:00/0000:00:01.0.
            fs::create_directory_symlink(fs::relative(device, dir), dir / "device");
        }
    }
    ~FakeSysfs() { fs::remove_all(m_root); }
    std::string Root() const { return m_root.string(); }

private:
    static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    static inline int s_n = 0;
    fs::path m_root;
};

struct Case {
    const char* what;
    std::vector<Adapter> adapters;
    std::string expected;
};

}  // namespace

TEST(MachineCode, PicksTheLastUpPciAdapterElseAnyUpAdapter) {
    const std::vector<Case> cases = {
        {"last PCI adapter wins",
         {{"eth0", "00:11:22:33:44:55", "up", "pci"}, {"eth1", "aa:bb:cc:dd:ee:0f", "up", "pci"}},
         "AA:BB:CC:DD:EE:0F"},
        {"PCI beats a later USB adapter",
         {{"eth0", "00:11:22:33:44:55", "up", "pci"}, {"wlx0", "66:77:88:99:aa:bb", "up", "usb"}},
         "00:11:22:33:44:55"},
        {"a down PCI adapter does not count",
         {{"eth0", "00:11:22:33:44:55", "down", "pci"}, {"wlx0", "66:77:88:99:aa:bb", "up", "usb"}},
         "66:77:88:99:AA:BB"},
        {"virtual adapter as fallback", {{"veth1", "0a:0b:0c:0d:0e:0f", "up", ""}}, "0A:0B:0C:0D:0E:0F"},
        {"loopback never", {{"lo", "00:00:00:00:00:00", "up", "", "772"}}, ""},
        {"loopback under another name", {{"lo2", "00:00:00:00:00:01", "up", "", "772"}}, ""},
        {"adapter without a six-byte address skipped", {{"eth0", "", "up", "pci"}, {"tun0", "12:34", "up", ""}}, ""},
        {"nothing up", {{"eth0", "00:11:22:33:44:55", "dormant", "pci"}}, ""},
        {"no adapters", {}, ""},
    };
    for (const Case& c : cases) {
        FakeSysfs sysfs(c.adapters);
        EXPECT_EQ(MachineCode(sysfs.Root()), c.expected) << c.what;
    }
}

TEST(MachineCode, MissingTreeGivesEmptyText) { EXPECT_EQ(MachineCode("/nonexistent/sysfs"), ""); }

TEST(MachineCode, AddressForm) {
    EXPECT_EQ(MachineCodeFromAddress("aa:bb:cc:dd:ee:0f\n"), "AA:BB:CC:DD:EE:0F");
    EXPECT_EQ(MachineCodeFromAddress("AA:BB:CC:DD:EE:0F"), "AA:BB:CC:DD:EE:0F");
    // Refused are an empty text, five bytes, dashes, a digit that is not hexadecimal, and 20
    // bytes: a longer address is not cut down to its first six.
    for (const char* bad : {"", "aa:bb:cc:dd:ee", "aa-bb-cc-dd-ee-ff", "aa:bb:cc:dd:ee:fg",
                            "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33"})
        EXPECT_EQ(MachineCodeFromAddress(bad), "") << bad;
}
