// The line queries, the line count and the header sort of the 总览 page.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "commands/account.h"
#include "commands/lines.h"
#include "overview/header_sort_rules.h"
#include "overview/overview_model.h"
#include "overview/overview_page.h"
#include "overview/overview_sort.h"
#include "overview/overview_table.h"
#include "overview/pooled_parse.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "shell/gui_waiter.h"

namespace qmesh::overview {
namespace {

using shell::DialogIcon;
using shell::Dialogs;
using shell::Q;
using shell::U8;

constexpr const char* kQueryButtons[] = {"查询选择服务器线路列表", "查询过期用户", "搜索线路"};
constexpr const char* kQueryCaptions[] = {"查询选择服务器线路列表", "查询已过期用户", "搜索线路"};
constexpr const char* kSyncButton = "同步服务器线路";

// The line server identifier of a server combo's selected item: the text after its last "&".
std::string SelectedIdentifier(const QComboBox* combo) {
    return std::string(LineServerIdentifier(U8(combo->currentText())));
}

}  // namespace

void OverviewPage::StartLineQuery(LineQueryKind kind) {
    if (!m_services.link || m_busy) return;
    const int k = static_cast<int>(kind);
    auto text = [this](const char* name) { return U8(findChild<QLineEdit*>(QString::fromUtf8(name))->text()); };

    // Everything the run needs is read here, on the GUI thread.
    std::string identifier;
    LineFilter filter = LineFilter::AllLines();
    std::string daysText;
    if (kind == LineQueryKind::Search) {
        SearchConditions conditions;
        conditions.user = text("搜索_用户名");
        conditions.password = text("搜索_密码");
        conditions.remark = text("搜索_备注");
        conditions.fuzzy = findChild<QCheckBox*>(QStringLiteral("搜索_模糊"))->isChecked();
        conditions.project = U8(m_searchProject->currentText());
        conditions.pickupCode = text("搜索_提货码");
        conditions.creator = U8(m_creatorEdit->text());
        conditions.lineType = findChild<QComboBox*>(QStringLiteral("搜索_线路类型"))->currentIndex();
        if (!HasSearchCondition(conditions, m_searchServer->currentIndex(), m_searchProject->currentIndex())) {
            Dialogs::Current().ShowMessage(window(), std::string(kNoConditionMessage), std::string(kNoConditionTitle),
                                           DialogIcon::None);
            return;
        }
        identifier = SelectedIdentifier(m_searchServer);
        filter = LineFilter::Search(conditions);
    } else {
        if (m_serverCombo->count() <= 1) {
            Dialogs::Current().ShowMessage(window(),
                                           kind == LineQueryKind::AllLines
                                               ? "线路服务器配置为空，请刷新配置或前往线路服务器配置界面新增服务器"
                                               : "线路服务器配置为空，请刷新配置或前往服务器配置界面新增服务器",
                                           " ", DialogIcon::None);
            return;
        }
        identifier = SelectedIdentifier(m_serverCombo);
        daysText = text("查询过期用户_天");
    }

    QWidget* mainWindow = m_services.window ? m_services.window : window();
    mainWindow->setEnabled(false);
    link::RequestSender& link = *m_services.link;
    const bool started = StartWorker([this, &link, kind, k, identifier, filter, daysText, mainWindow]() mutable {
        const auto now = commands::GetServerTime(link);
        commands::DataResult<std::string> answer;
        if (now.Ok()) answer = commands::GetLinesGbk(link, identifier);  // converted as the table fills
        if (!now.Ok() || !answer.Ok()) {
            PostFinish([this, mainWindow] {
                mainWindow->setEnabled(true);
                Dialogs::Current().ShowMessage(window(), "连接服务器失败！", "错误", DialogIcon::None);
            });
            return;
        }
        Post([this, k, mainWindow] {
            mainWindow->setEnabled(true);
            findChild<QPushButton*>(QString::fromUtf8(kQueryButtons[k]))->setText(QStringLiteral("查询中..."));
            SetStatus("查询中,请勿进行其他操作...");
            for (const char* name : kQueryButtons) findChild<QPushButton*>(QString::fromUtf8(name))->setEnabled(false);
            if (auto* sync = findChild<QPushButton*>(QString::fromUtf8(kSyncButton))) sync->setEnabled(false);
        });
        if (kind == LineQueryKind::ExpiredLines)
            filter = LineFilter::ExpiredLines(ExpiryThreshold(now.value, daysText));
        // Fill (the list shows 0 rows meanwhile), then newest first by 线路生成时间, numbered 1..n, and shown.
        LoadOverviewTableFromGbk(m_model->Table(), answer.value, filter);
        PostFinish([this, k] {
            findChild<QPushButton*>(QString::fromUtf8(kQueryButtons[k]))->setText(QString::fromUtf8(kQueryCaptions[k]));
            SetStatus("查询完毕");
            for (const char* name : kQueryButtons) findChild<QPushButton*>(QString::fromUtf8(name))->setEnabled(true);
            if (auto* sync = findChild<QPushButton*>(QString::fromUtf8(kSyncButton))) sync->setEnabled(true);
        });
    });
    if (!started) mainWindow->setEnabled(true);
}

void OverviewPage::CountServerLines() {
    if (!m_services.link || m_busy) return;
    const bool allServers = m_searchServer->currentIndex() <= 0;
    const std::string identifier = allServers ? std::string() : SelectedIdentifier(m_searchServer);
    auto* button = findChild<QPushButton*>(QStringLiteral("查询服务器线路数量"));
    button->setEnabled(false);
    link::RequestSender& link = *m_services.link;
    // The listing of every server can be large: it is fetched and counted off the GUI thread.
    const bool started = StartWorker([this, &link, identifier, allServers, button] {
        const auto answer = commands::GetLinesGbk(link, identifier);  // counted without conversion
        if (!answer.Ok()) {
            PostFinish([this, button] {
                button->setEnabled(true);
                Dialogs::Current().ShowMessage(window(), "连接服务器失败！", "错误", DialogIcon::None);
            });
            return;
        }
        ServerLineCount count = overview::CountServerLines(answer.value, identifier, allServers, nullptr);
        PostFinish([this, button, count = std::move(count)] {
            button->setEnabled(true);
            if (count.poolFailed) {
                Dialogs::Current().ShowMessage(window(), std::string(kPoolFailedMessage),
                                               std::string(kPoolFailedTitle), DialogIcon::None);
            }
            Dialogs::Current().ShowMessage(window(), count.message, std::string(kLineCountTitle), DialogIcon::None);
        });
    });
    if (!started) button->setEnabled(true);
}

void OverviewPage::OnOverviewHeaderPress(int x) {
    if (!m_sortArmed->isChecked()) return;
    m_sortArmed->setChecked(false);

    QHeaderView* header = m_lineList->horizontalHeader();
    std::vector<int> widths;
    for (int c = 0; c < kOverviewColumnCount; ++c) widths.push_back(header->sectionSize(c));
    const int column = ColumnAtHeaderPosition(widths, x + header->offset());
    if (column < 0) return;  // right of the last column: nothing to sort

    SetStatus("排序中....");
    const SortKeyKind kind = OverviewColumns()[column].sortKind;
    const HeaderSortStep step = NextHeaderSort(U8(m_model->Title(column)));
    for (int c = 0; c < kOverviewColumnCount; ++c) {
        m_model->SetTitle(c, c == column ? Q(step.title) : Q(WithoutSortMarks(U8(m_model->Title(c)))));
    }
    SortOverviewTable(m_model->Table(), column, step.direction, kind, static_cast<size_t>(m_model->rowCount()), false);
    SetStatus("排序完毕....");
}

}  // namespace qmesh::overview
