#include "commands/request.h"

#include "support/text.h"

namespace qmesh::commands::internal {

link::Bytes Send(link::RequestSender& link, Command id, link::ItemList arguments) {
    const CommandInfo& info = Info(id);
    link::ItemList items;
    items.reserve(arguments.size() + 3);  // name, arguments, the token the pipeline appends
    items.push_back(link::TextItem(info.name));
    if (arguments.empty()) {
        items.emplace_back();  // the server expects a second item even without arguments
    } else {
        for (auto& argument : arguments) items.push_back(std::move(argument));
    }
    return link.SendRequest(items, info.waitMs, info.waitMs != 0);
}

int32_t ReadInteger(const link::Bytes& answer) { return answer.empty() ? -1 : link::ItemInt(answer); }

bool ReadBoolean(const link::Bytes& answer) { return !answer.empty() && link::ItemBool(answer); }

double ReadReal(const link::Bytes& answer) { return answer.empty() ? -1.0 : link::ItemReal(answer); }

bool ReadList(const link::Bytes& answer, int count, link::ItemList& items) {
    if (answer.empty() || !link::ParseItems(answer, items) || static_cast<int>(items.size()) != count) {
        items.clear();
        return false;
    }
    return true;
}

std::string ReadRawText(const link::Bytes& answer) { return support::GbkToUtf8(answer); }

}  // namespace qmesh::commands::internal
