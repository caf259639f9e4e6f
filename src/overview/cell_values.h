#pragma once
// The values behind the overview's texts: date-times of the listing and of the date and time cells, numbers of
// the number cells, and the integer value of operator input.
#include <cstdint>
#include <string_view>

namespace qmesh::overview {

/// The date-time of a listing or cell text, as an OLE date. Accepts what support::ParseDateTimeText reads
/// ("2025-03-07 09:05:00" as the central server writes it, "2025/3/7 9:05:00", "2025年3月7日9时5分",
/// "2025/3/7") and a time of day alone, "H:MM" or "H:MM:SS" (the "到期时间" cells), which reads as that time
/// on 1899-12-30. A text that is none of these converts to 0.0, 1899-12-30 00:00:00: it shows as
/// "1899/12/30" and "00:00:00", sorts before every real date, and counts as long expired.
double LineDateTime(std::string_view text);

/// LineDateTime as whole seconds on a straight time line, the form in which date-times are compared.
int64_t LineDateTimeSeconds(std::string_view text);

/// The number of a number cell: the whole text, blanks around it aside, read as a decimal floating-point
/// number ("-1", "20", "2.5", "1e3"). Any other text, and a number that is not finite, gives 0.
double NumberValue(std::string_view text);

/// The integer value of an operator's text: leading blanks, an optional sign and the digits that follow, up
/// to the first other character ("12", "-10", "7天" gives 7). No digits give 0; values beyond the range of
/// int64_t are held at its ends.
int64_t IntegerValue(std::string_view text);

}  // namespace qmesh::overview
