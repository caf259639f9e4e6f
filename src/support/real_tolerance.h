#pragma once
// How close two amounts, prices or other reals must be to count as equal.

namespace qmesh::support {

/// Reals that differ by no more than this are equal; a real counts as above 0 only beyond it.
inline constexpr double kRealTolerance = 0.0000001;

}  // namespace qmesh::support
