#pragma once
// What the pages of pickup codes, vouchers and the balance statement need from the main window.
#include <functional>
#include <string>
#include <utility>

#include "protocol/catalogue.h"
#include "link/server_link.h"

class QWidget;

namespace qmesh::codes {

struct CodesServices {
    link::RequestSender* link = nullptr;
    std::function<bool(protocol::Command command)> allows;  // the permission test of the login
    std::function<void()> refreshTitle;                        // RefreshTitle: callable from any thread
    /// Whether vouchers cost the operator their amount (not an administrator's); callable from any thread.
    std::function<bool()> charged;
    /// The account and password of the current login (the statement request sends them).
    std::function<std::pair<std::string, std::string>()> loginOperator;
    /// The site whose "Date" header serves as clock (setting clock.url); empty: no clock.
    std::string clockUrl;
    QWidget* window = nullptr;  // owner of the messages
};

}  // namespace qmesh::codes
