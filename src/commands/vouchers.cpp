#include "commands/vouchers.h"

#include "commands/request.h"

namespace qmesh::commands {

VoucherAnswer CreateVoucher(link::RequestSender& link, double amount, std::string_view remark) {
    link::Bytes answer = internal::Send(link, Command::CreateVoucher, {link::RealItem(amount), link::TextItem(remark)});
    link::ItemList items;
    if (!internal::ReadList(answer, Info(Command::CreateVoucher).listItems, items)) return {};
    if (link::ItemText(items[0]) != kVoucherAnswerTag) return {};
    return {link::ItemInt(items[1]), link::ItemText(items[2])};
}

double VoucherBalance(link::RequestSender& link, std::string_view voucher) {
    return internal::ReadReal(internal::Send(link, Command::VoucherBalance, {link::TextItem(voucher)}));
}

int32_t BanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::ReadInteger(internal::Send(link, Command::BanVoucher, {link::TextItem(voucher)}));
}

int32_t UnbanVoucher(link::RequestSender& link, std::string_view voucher) {
    return internal::ReadInteger(internal::Send(link, Command::UnbanVoucher, {link::TextItem(voucher)}));
}

}  // namespace qmesh::commands
