#pragma once
// The line listing read as it inflates: qmeshctl's listing commands hold the compressed answer and a piece of
// lines at a time, never the whole listing, whatever its size.
#include <cstddef>
#include <functional>
#include <string_view>

#include "commands/result.h"
#include "formats/line_listing.h"
#include "link/server_link.h"

namespace qmesh::cli {

/// Calls `visit` for each well-formed line of the listing in a compression frame (GBK, up to its first zero
/// byte), in listing order and under the rules of formats::ForEachListedLineOfGbk. The frame is inflated twice:
/// once to check it whole, so a damaged or oversized answer visits nothing, then a piece at a time, each server
/// block read as soon as it is complete. What is held: the frame and one server block. Done or why not.
link::InflateStatus ForEachLineOfListingFrame(std::string_view frame, size_t maxListing,
                                              const std::function<void(const formats::LineView&)>& visit);

/// Asks for the listing of `node` (every line server when empty) and visits its lines as
/// ForEachLineOfListingFrame does. Not Ok, with the reason, when there was no readable answer; then nothing was
/// visited. The value: the lines visited.
commands::DataResult<size_t> VisitListedLines(link::RequestSender& link, std::string_view node,
                                              const std::function<void(const formats::LineView&)>& visit);

}  // namespace qmesh::cli
