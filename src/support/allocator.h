#pragma once
// Allocator tuning for a process that parses and drops large listings again and again.

namespace qmesh::support {

/// Keeps the memory of one large parse for the next instead of handing it back to the system each time, and
/// asks for large pages under the heap. On glibc: blocks up to 256 MiB come from the heap rather than from
/// fresh mappings, the heap is trimmed only when 512 MiB lie free at its top, and on Linux the first 256 MiB
/// of heap are reserved at once and marked for transparent huge pages (taken where the system allows them on
/// request), and every thread allocates from that heap (one arena). Touching fresh 4 KiB pages costs more than
/// the parse itself on some virtual machines; a 2 MiB page takes one fault for 512 of them. Call it once at
/// start, before other threads run; later calls do nothing. Does nothing elsewhere.
void TuneAllocator();

/// Hands the free memory the allocator keeps back to the system (after large blocks were freed that the
/// process will not need again soon). Does nothing elsewhere than on glibc.
void GiveBackFreeMemory();

}  // namespace qmesh::support
