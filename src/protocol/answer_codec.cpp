/*
 * Turns answer records into bytes and back for the answers whose layout is not a plain item list,
 * and supplies the item helpers that the header's templates call. Decoders report bad bytes
 * through a fault instead of throwing one of their own: compressed answers pass through Inflated
 * first, then are split or cut to their text. Text is GBK on the wire and mostly UTF-8 in the
 * records; the line listing stays GBK in its record and is converted only for printing.
 */
#include "protocol/answer_codec.h"

#include <cmath>
#include <ostream>

#include "link/frames.h"
#include "support/bool_text.h"
#include "support/real_tolerance.h"
#include "support/text.h"

namespace qmesh::protocol {
namespace codec {
namespace {

// The record stays unset, which is what makes Ok() false.
template <class Record>
DecodedAnswer<Record> Fault(std::string reason, bool tooLarge = false) {
    DecodedAnswer<Record> out;
    out.fault = {tooLarge, std::move(reason)};
    return out;
}

template <class Record>
DecodedAnswer<Record> Decoded(Record record) {
    DecodedAnswer<Record> out;
    out.record = std::move(record);
    return out;
}

constexpr const char* kEmptyAnswer = "an empty answer";

// The content of a compression frame within `maxInflated` bytes, or the fault that stops it. A frame that does
// not inflate is no answer, never an empty text: the reader could not tell them apart.
template <class Record>
std::optional<link::Bytes> Inflated(std::string_view frame, size_t maxInflated, DecodedAnswer<Record>* failed) {
    // Checked before inflating so that an empty answer gets its own reason. On every failure
    // *failed is filled before nullopt is returned; on success it is left alone.
    if (frame.empty()) {
        *failed = Fault<Record>(kEmptyAnswer);
        return std::nullopt;
    }
    link::Bytes content;
    const link::InflateStatus status = link::InflateFrame(frame, maxInflated, &content);
    if (status == link::InflateStatus::Done) return content;
    // Kept apart from other failures because the caller sees it as the tooLarge flag, not only in
    // the reason text.
    const bool tooLarge = status == link::InflateStatus::TooLarge;
    // The limit named is the answer's one limit, which all its layers share.
    *failed = Fault<Record>((tooLarge ? "the answer is " : "the answer did not open: ") +
                                link::DescribeInflateStatus(status, link::kMaxAnswerBytes),
                            tooLarge);
    return std::nullopt;
}

// The fixed words of the server array in GBK, converted once.
const std::string& ServerArrayTag() {
    // The static is initialised on the first call, which C++ makes safe between threads, and the
    // returned reference stays valid until the program's statics are destroyed.
    static const std::string tag = support::Utf8ToGbk(kServerArrayTag);
    return tag;
}
const std::string& ServerArraySeparator() {
    static const std::string separator = support::Utf8ToGbk(kServerArraySeparator);
    return separator;
}

}  // namespace

link::Bytes EncodeItem(const wire::Tag& tag) { return link::TextItem(tag.text); }
link::Bytes EncodeText(std::string_view text) { return link::TextItem(text); }
link::Bytes EncodeTrueFalseText(bool value) { return link::TextItem(support::BoolText(value)); }
bool TagMatches(std::string_view item, const wire::Tag& tag) { return link::ItemText(item) == tag.text; }
std::string DecodeText(std::string_view item) { return link::ItemText(item); }
bool DecodeTrueFalseText(std::string_view item) { return support::TextIsTrue(link::ItemText(item)); }

// The record is a view into the caller's bytes, so those bytes must outlive it.
DecodedAnswer<std::string_view> NonEmpty(std::string_view bytes) {
    if (bytes.empty()) return Fault<std::string_view>(kEmptyAnswer);
    return Decoded(bytes);
}

// The layout before compression is tag, separator, listing, separator, clock. Only the listing is
// converted here: the fixed words are GBK already and the clock is binary.
link::Bytes Encode(const ServerArrayAnswer& answer) {
    const std::string& separator = ServerArraySeparator();
    link::Bytes plain = ServerArrayTag();
    plain += separator;
    plain += support::Utf8ToGbk(answer.listing);
    plain += separator;
    plain += link::DateTimeItem(answer.clock);
    return link::CompressFrame(plain);
}

DecodedAnswer<ServerArrayAnswer> DecodeServerArray(std::string_view bytes, size_t maxInflated) {
    DecodedAnswer<ServerArrayAnswer> failed;
    const auto plain = Inflated(bytes, maxInflated, &failed);
    if (!plain) return failed;
    // Split the GBK bytes: part 3 is a binary date-time, which a text conversion would damage.
    const auto parts = support::SplitText(*plain, ServerArraySeparator());
    // Exactly three parts are required, so a listing that itself contains the separator cannot be
    // read back. The tag is compared in GBK, the form in which it was written.
    if (parts.size() != 3 || link::ItemTextBytes(parts[0]) != ServerArrayTag())
        return Fault<ServerArrayAnswer>("not a server array");
    return Decoded(ServerArrayAnswer{support::GbkToUtf8(parts[1]), link::ItemDateTime(parts[2])});
}

link::Bytes Encode(const ProjectListAnswer& answer) { return support::Utf8ToGbk(answer.text); }

// Empty bytes give a record with an empty text here, not a fault, unlike in the other decoders.
DecodedAnswer<ProjectListAnswer> DecodeProjectList(std::string_view bytes) {
    return Decoded(ProjectListAnswer{support::GbkToUtf8(bytes)});
}

// The listing is compressed as it stands, so it must already be GBK; converting it here would
// encode it twice.
link::Bytes Encode(const LineListingAnswer& answer) { return link::CompressFrame(answer.listing); }

DecodedAnswer<LineListingAnswer> DecodeLineListing(std::string_view bytes, size_t maxInflated) {
    DecodedAnswer<LineListingAnswer> failed;
    auto text = Inflated(bytes, maxInflated, &failed);
    if (!text) return failed;
    // Cuts the inflated buffer in place to the length of its text part, so that the listing can be
    // moved into the record without a copy.
    text->resize(link::ItemTextBytes(*text).size());
    return Decoded(LineListingAnswer{std::move(*text)});
}

link::Bytes Encode(const PickupCodeAnswer& answer) {
    // For this code the info is not sent, and the decoder gives back a default one in its place.
    if (answer.code == QueryPickupCodeCode::NoSuchCode) return link::Bytes(kNoSuchCodeAnswer);
    return EncodeItems(answer.info);
}

DecodedAnswer<PickupCodeAnswer> DecodePickupCode(std::string_view bytes) {
    // The special answer is not a list: look for it before the list.
    if (bytes == kNoSuchCodeAnswer) return Decoded(PickupCodeAnswer{QueryPickupCodeCode::NoSuchCode, {}});
    auto info = DecodeItems<PickupCodeInfo>(bytes);
    // Only the reason is carried over: this answer is not compressed, so tooLarge stays false.
    if (!info.Ok()) return Fault<PickupCodeAnswer>(info.fault.reason);
    return Decoded(PickupCodeAnswer{QueryPickupCodeCode::Found, std::move(*info.record)});
}

link::Bytes Encode(const PickupCodeListAnswer& answer) {
    // An empty list must not become empty bytes, which the decoder takes for a fault. A record
    // with noCodes false and no codes therefore comes back with noCodes true.
    if (answer.noCodes || answer.codes.empty()) return link::Bytes(kNoCodesAnswer);
    // Joined in UTF-8 and converted afterwards, the reverse of the decoder's order. A code must
    // not contain "|": "A|B" would come back as the two codes "A" and "B".
    return support::Utf8ToGbk(support::JoinText(answer.codes, "|"));
}

DecodedAnswer<PickupCodeListAnswer> DecodePickupCodeList(std::string_view bytes) {
    if (bytes.empty()) return Fault<PickupCodeListAnswer>(kEmptyAnswer);
    if (bytes == kNoCodesAnswer) return Decoded(PickupCodeListAnswer{true, {}});
    // Split after decoding: "|" is also a valid second byte of a GBK character.
    return Decoded(PickupCodeListAnswer{false, support::SplitTextCopy(link::ItemText(bytes), "|")});
}

// Quotes inside the text are not escaped, so the output is for reading and not for parsing back.
void PrintItem(std::ostream& out, std::string_view text) { out << '"' << text << '"'; }
void PrintItem(std::ostream& out, double value) { out << value; }
void PrintItem(std::ostream& out, int32_t value) { out << value; }
void PrintItem(std::ostream& out, bool value) { out << (value ? "true" : "false"); }

}  // namespace codec

VoucherBalanceCode VoucherBalanceCodeOf(double answer) {
    // Tested first, so any real clearly above zero, such as 12.5, is a balance before the codes
    // are compared. NaN fails this test and every comparison below, and ends as Unrecognised.
    if (answer > support::kRealTolerance) return VoucherBalanceCode::Balance;
    for (auto code : {VoucherBalanceCode::Failed, VoucherBalanceCode::WrongVoucher, VoucherBalanceCode::AlreadyUsed,
                      VoucherBalanceCode::Banned}) {
        // The answer is a real, so the code is matched within the tolerance instead of by exact
        // equality.
        if (std::fabs(answer - static_cast<int32_t>(code)) <= support::kRealTolerance) return code;
    }
    return VoucherBalanceCode::Unrecognised;
}

std::ostream& operator<<(std::ostream& out, const ServerArrayAnswer& answer) {
    return out << "{listing=\"" << answer.listing << "\", clock=" << answer.clock << '}';
}

std::ostream& operator<<(std::ostream& out, const ProjectListAnswer& answer) {
    return out << "{text=\"" << answer.text << "\"}";
}

std::ostream& operator<<(std::ostream& out, const LineListingAnswer& answer) {
    // The record holds GBK, which is converted here so that the output is UTF-8 like the other
    // printed answers.
    return out << "{listing=\"" << support::GbkToUtf8(answer.listing) << "\"}";
}

std::ostream& operator<<(std::ostream& out, const PickupCodeAnswer& answer) {
    // The code is printed as its number, and info is printed even when no such code was found.
    return out << "{code=" << static_cast<int32_t>(answer.code) << ", info=" << answer.info << '}';
}

std::ostream& operator<<(std::ostream& out, const PickupCodeListAnswer& answer) {
    out << "{noCodes=" << (answer.noCodes ? "true" : "false") << ", codes=[";
    // The separator goes before every code but the first, so A and B print as ["A", "B"] and an
    // empty list as [].
    for (size_t i = 0; i < answer.codes.size(); ++i) out << (i ? ", \"" : "\"") << answer.codes[i] << '"';
    return out << "]}";
}

}  // namespace qmesh::protocol
