#pragma once
// How large a stored value may be. A value past its limit is refused with the command's own error result, so no
// request can grow the database, its listings or the log by more than a few lines' worth.
#include <cstddef>
#include <string_view>

namespace qmesh::central {

/// Account, user and node names, passwords, project names, pickup codes, addresses (bytes of GBK, as on the wire).
inline constexpr size_t kMaxNameBytes = 128;
/// Remarks of lines and vouchers.
inline constexpr size_t kMaxRemarkBytes = 512;
/// Lists kept in one field: entry IPs, bound lines of a code, blocked domains, the project list.
inline constexpr size_t kMaxListBytes = 1u << 20;
/// Entries of a blocked-domain list, and the length of one.
inline constexpr size_t kMaxFilterEntries = 20000;
inline constexpr size_t kMaxFilterEntryBytes = 512;
/// Lines one pickup code may stand for.
inline constexpr int kMaxLinesPerCode = 100000;
/// The highest price per day of a line server (yuan).
inline constexpr double kMaxPricePerDay = 1e6;

/// True when a text can be stored in a field of `maxBytes`: every character has a GBK code, the encoding every text
/// takes on the wire (a character that only GB18030 has would go out as a four-byte sequence, which is not GBK),
/// and the GBK bytes are at most `maxBytes`.
bool FitsField(std::string_view utf8, size_t maxBytes);

}  // namespace qmesh::central
