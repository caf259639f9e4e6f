/*
 * Sends the voucher commands through internal::Call and gives each answer back as a code, with the
 * voucher text or balance where there is one. Banning and unbanning answer with the code itself,
 * while the balance code is worked out from the number received.
 */
#include "commands/vouchers.h"

#include "commands/request.h"

namespace qmesh::commands {

Result<protocol::CreateVoucherCode, std::string> CreateVoucher(link::RequestSender& link, double amount,
                                                               std::string_view remark) {
    using protocol::CreateVoucherCode;
    auto answer = internal::Call(link, protocol::CreateVoucherRequest{amount, std::string(remark)});
    // No voucher text here does not prove that none was made: MayHaveArrived() on the result tells
    // whether the request may have reached the server.
    if (!answer.Answered()) return answer.With(CreateVoucherCode{}, std::string());
    return answer.With(answer.value.code, std::move(answer.value.voucher));
}

Result<protocol::VoucherBalanceCode, double> VoucherBalance(link::RequestSender& link, std::string_view voucher) {
    using protocol::VoucherBalanceCode;
    auto answer = internal::Call(link, protocol::VoucherBalanceRequest{std::string(voucher)});
    const double real = answer.value.value;
    // Balance only fills the code here; callers must check Answered() before reading it.
    if (!answer.Answered()) return answer.With(VoucherBalanceCode::Balance, real);
    return answer.With(protocol::VoucherBalanceCodeOf(real), real);
}

Result<protocol::VoucherBanCode> BanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::AsVerdict(internal::Call(link, protocol::BanVoucherRequest{std::string(voucher)}));
}

Result<protocol::VoucherBanCode> UnbanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::AsVerdict(internal::Call(link, protocol::UnbanVoucherRequest{std::string(voucher)}));
}

}  // namespace qmesh::commands
