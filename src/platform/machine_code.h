#pragma once
// The machine code that identifies this computer to the central server: the MAC address of a connected
// network adapter.
#include <string>
#include <string_view>

namespace qmesh::platform {

/// The machine code read from the kernel's adapter list under `sysfsRoot` ("/sys" on a live system; tests
/// pass a fake tree). Adapters are taken in name order; the result is the MAC address of the last adapter
/// whose device sits on the PCI bus and whose operstate is "up", else of the last up adapter that is not a
/// loopback. The form is six upper-case two-digit hex bytes joined by ":" (17 characters); adapters without
/// such an address are skipped. Empty when no adapter qualifies.
std::string MachineCode(const std::string& sysfsRoot = "/sys");

/// A kernel address text ("aa:bb:cc:dd:ee:0f\n") in the machine-code form ("AA:BB:CC:DD:EE:0F"); empty when
/// it is not a six-byte hardware address.
std::string MachineCodeFromAddress(std::string_view address);

}  // namespace qmesh::platform
