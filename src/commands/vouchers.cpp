#include "commands/vouchers.h"

#include <cmath>

#include "commands/request.h"
#include "protocol/answer_words.h"

namespace qmesh::commands {
namespace {

constexpr double kTolerance = 0.0000001;

}  // namespace

Result<protocol::CreateVoucherCode, std::string> CreateVoucher(link::RequestSender& link, double amount,
                                                               std::string_view remark) {
    using protocol::CreateVoucherCode;
    auto answer = internal::Call(link, protocol::CreateVoucherRequest{amount, std::string(remark)});
    if (!answer.Answered()) return answer.With(CreateVoucherCode{}, std::string());
    if (link::ItemText(answer.value[0]) != protocol::kVoucherAnswerTag)
        return answer.Unreadable<CreateVoucherCode, std::string>("not a voucher answer");
    return answer.With(static_cast<CreateVoucherCode>(link::ItemInt(answer.value[1])), link::ItemText(answer.value[2]));
}

Result<protocol::VoucherBalanceCode, double> VoucherBalance(link::RequestSender& link, std::string_view voucher) {
    using protocol::VoucherBalanceCode;
    auto answer = internal::Call(link, protocol::VoucherBalanceRequest{std::string(voucher)});
    const double real = answer.value;
    if (!answer.Answered() || real > kTolerance) return answer.With(VoucherBalanceCode::Balance, real);
    for (auto code : {VoucherBalanceCode::Failed, VoucherBalanceCode::WrongVoucher, VoucherBalanceCode::AlreadyUsed,
                      VoucherBalanceCode::Banned}) {
        if (std::fabs(real - static_cast<int32_t>(code)) <= kTolerance) return answer.With(code, real);
    }
    return answer.With(VoucherBalanceCode::Unrecognised, real);
}

Result<protocol::VoucherBanCode> BanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::AsCode<protocol::VoucherBanCode>(
        internal::Call(link, protocol::BanVoucherRequest{std::string(voucher)}));
}

Result<protocol::VoucherBanCode> UnbanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::AsCode<protocol::VoucherBanCode>(
        internal::Call(link, protocol::UnbanVoucherRequest{std::string(voucher)}));
}

}  // namespace qmesh::commands
