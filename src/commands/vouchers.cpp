#include "commands/vouchers.h"

#include <cmath>

#include "commands/request.h"

namespace qmesh::commands {
namespace {

constexpr double kTolerance = 0.0000001;

}  // namespace

Result<std::string> CreateVoucher(link::RequestSender& link, double amount, std::string_view remark) {
    auto answer = internal::Call<Command::CreateVoucher>(link, link::RealItem(amount), link::TextItem(remark));
    if (!answer.Ok() || link::ItemText(answer.value[0]) != kVoucherAnswerTag)
        return answer.With(kNoAnswer, std::string());
    return answer.With(link::ItemInt(answer.value[1]), link::ItemText(answer.value[2]));
}

Result<double> VoucherBalance(link::RequestSender& link, std::string_view voucher) {
    auto answer = internal::Call<Command::VoucherBalance>(link, link::TextItem(voucher));
    if (!answer.Ok()) return answer;
    const double real = answer.value;
    if (real > kTolerance) return answer;
    for (int32_t code : {-1, -2, -3, -4}) {
        if (std::fabs(real - code) <= kTolerance) return answer.With(code, real);
    }
    return answer.With(kUnknownAnswer, real);
}

Result<> BanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::Call<Command::BanVoucher>(link, link::TextItem(voucher));
}

Result<> UnbanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::Call<Command::UnbanVoucher>(link, link::TextItem(voucher));
}

}  // namespace qmesh::commands
