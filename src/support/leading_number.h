#pragma once
// The number at the start of a text, read leniently as atoi and atof read it: typed fields, saved form values and
// the server's number fields all go through here, so they agree on blanks, signs and numbers out of range.
#include <cstdint>
#include <string_view>

namespace qmesh::support {

/// The points where the readers of the program have always differed.
struct LeadingNumberRules {
    /// What an integer beyond the result type gives: the nearest bound, or 0.
    enum class Overflow { Saturate, Zero } overflow = Overflow::Saturate;
    /// Whether a "+" may stand before a "-" ("+-5" reads -5, as the server listing and the server settings form
    /// have always read their numbers); otherwise a second sign ends the number before it starts.
    bool plusBeforeMinus = false;
};

/// The integer at the start of `text`: spaces and tabs skipped, one optional sign ("+" or "-"), then the decimal
/// digits up to the first other character. 0 when no digit follows.
int32_t LeadingInt32(std::string_view text, LeadingNumberRules rules = {});
int64_t LeadingInt64(std::string_view text, LeadingNumberRules rules = {});

/// The real number at the start of `text`: blanks and sign as LeadingInt32, then digits with an optional point and
/// exponent ("1.5", ".5", "2e3"). 0 when no digit (or point and digit) follows, and for a number beyond double's
/// range; "inf", "nan" and hex are no numbers here.
double LeadingReal(std::string_view text, LeadingNumberRules rules = {});

}  // namespace qmesh::support
