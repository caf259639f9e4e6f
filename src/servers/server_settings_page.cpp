/*
 * Builds the settings page for line servers and carries out what its buttons ask for. The
 * constructor lays out the widgets, then Attach wires them and stores the link. Choosing a list
 * item loads that server's filter list or its fields, depending on the open tab. Saves read the
 * widgets first, hand copies to a job in m_jobs and show the result as a message. Saving or
 * deleting servers also refreshes the directory, whose changed signal refills the list. Filter
 * reads and saves share m_filterState, m_filterNode and m_filterLoads, which decide when the
 * filter box may be sent out.
 */
#include "servers/server_settings_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <vector>

#include "commands/changes.h"
#include "commands/servers.h"
#include "link/reply.h"
#include "servers/server_config.h"
#include "servers/server_directory.h"
#include "shell/activity_log.h"
#include "shell/controls.h"
#include "shell/dialogs.h"
#include "support/in_flight.h"

namespace qmesh::servers {
namespace {

using shell::DialogIcon;
using shell::Dialogs;
using shell::MakeButton;
using shell::MakeControl;
using shell::MakeEdit;
using shell::MakeLabel;
using shell::Q;
using shell::U8;

constexpr const char* kMalformedItem = "错误的服务器数据,参数不足！";
constexpr const char* kFilterToAllCaption = "保存至所有服务器";

// The page's job lanes: one run of each at a time. The filter's save to one server and its save to all share a
// lane: they send the same text. Its reads go beside them, the newest one counting.
enum Lane { kSaveLane, kDeleteLane, kFilterLane, kSyncLane };
constexpr const char* kSyncCaption = "同步所有服务器线路";

QLabel* Note(const char* text) { return shell::MakeNote("", text); }

void Show(QWidget* owner, const std::string& text, const std::string& title) {
    Dialogs::Current().ShowMessage(owner, text, title, DialogIcon::None);
}

}  // namespace

// No signal is connected here, so the page does nothing until Attach. ShowFilterState has to be
// the last call, because it uses the two filter buttons and the note, which must exist by then.
ServerSettingsPage::ServerSettingsPage(QWidget* parent) : QWidget(parent) {
    m_servers = MakeControl<QListWidget>("选择列表框_线路服务器设置");

    // Configuration of one server.
    auto* config = new QWidget;
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("线路服务器IP："), (m_edits.ip = MakeEdit("设置_IP", "127.0.0.1")));
    form->addRow(QStringLiteral("管理端口："), (m_edits.port = MakeEdit("设置_端口", "8080")));
    form->addRow(QStringLiteral("节点名称(非常重要不要重复)："), (m_edits.nodeName = MakeEdit("设置_别名")));
    form->addRow(QStringLiteral("购买价格(元/天)"), (m_edits.price = MakeEdit("设置_价格", "1")));
    form->addRow(QStringLiteral("连接数限制（-1不限制）："), (m_edits.connections = MakeEdit("设置_连接数", "-1")));
    auto* bandwidth = new QHBoxLayout;
    bandwidth->addWidget(MakeLabel("", "上传"));
    bandwidth->addWidget((m_edits.up = MakeEdit("设置_带宽_上", "100")));
    bandwidth->addWidget(MakeLabel("", "下载"));
    bandwidth->addWidget((m_edits.down = MakeEdit("设置_带宽_下", "100")));
    bandwidth->addWidget(MakeLabel("", "K/s，-1不限制"));
    form->addRow(QStringLiteral("带宽限制："), bandwidth);
    form->addRow(QStringLiteral("Sock5端口"), (m_edits.socks5Port = MakeEdit("设置_sock5端口", "1080")));
    form->addRow(QStringLiteral("http端口"), (m_edits.httpPort = MakeEdit("设置_http端口", "9191")));
    m_save = MakeButton<QPushButton>("添加服务器", "添加/保存服务器");
    m_delete = MakeButton<QPushButton>("删除服务器", "删除选中服务器");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_save);
    buttons->addWidget(m_delete);
    form->addRow(buttons);
    m_ipList = MakeControl<QPlainTextEdit>("设置_IP列表");
    auto* ips = new QVBoxLayout;
    ips->addWidget(Note("线路服务器IP,生成线路时使用到,填写外网入口IP,一行一个"));
    ips->addWidget(m_ipList, 1);
    auto* configLayout = new QHBoxLayout(config);
    configLayout->addLayout(form, 3);
    configLayout->addLayout(ips, 2);

    // Blocked domains and IPs.
    m_filterTab = new QWidget;
    auto* filterLayout = new QVBoxLayout(m_filterTab);
    filterLayout->addWidget(Note("填写域名/ip，一行一个，禁止客户访问指定ip/域名"));
    m_filter = MakeControl<QPlainTextEdit>("设置_域名过滤");
    filterLayout->addWidget(m_filter, 1);
    m_filterNote = MakeLabel("设置_域名过滤_读取状态", "");
    m_filterNote->setStyleSheet(QStringLiteral("color: #c00000;"));
    // Hidden until ShowFilterState has a text to put in it, so an empty label takes no room in the
    // layout.
    m_filterNote->hide();
    filterLayout->addWidget(m_filterNote);
    m_filterToCurrent = MakeButton<QPushButton>("设置_域名过滤_保存至当前服务器", "保存至当前服务器");
    m_filterToAll = MakeButton<QPushButton>("设置_域名过滤_保存至所有服务器", kFilterToAllCaption);
    auto* filterButtons = new QHBoxLayout;
    filterButtons->addWidget(m_filterToCurrent);
    filterButtons->addWidget(m_filterToAll);
    filterLayout->addLayout(filterButtons);

    m_tabs = MakeControl<QTabWidget>("高级选择夹_线路服务器设置");
    m_tabs->addTab(config, QStringLiteral("配置"));
    m_tabs->addTab(m_filterTab, QStringLiteral("域名/ip过滤"));

    // Projects.
    auto* projects = MakeControl<QGroupBox>("分组框_项目管理");
    projects->setTitle(QStringLiteral("项目管理"));
    m_projects = MakeControl<QPlainTextEdit>("添加项目_项目名");
    m_projects->setPlaceholderText(QStringLiteral("项目进程名对应关系 项目名称：进程名1.exe,进程名2.exe"));
    m_saveProjects = MakeButton<QPushButton>("添加项目", "保存项目");
    m_reloadProjects = MakeButton<QPushButton>("重新获取", "重新获取");
    auto* projectButtons = new QHBoxLayout;
    projectButtons->addWidget(m_saveProjects);
    projectButtons->addWidget(m_reloadProjects);
    auto* projectLayout = new QVBoxLayout(projects);
    projectLayout->addWidget(
        Note("一个IP可能会分为N个不同项目进行出售，在这里设置好相应的游戏项目，在成功生成线路后，IP将会打上对应项目"
             "标记，在下次生成同项目类型线路时将会跳过。注意要经常删除过期线路，否则线路标记不会被取消！"));
    projectLayout->addWidget(Note("项目进程名对应关系 项目名称：进程名1.exe,进程名2.exe"));
    projectLayout->addWidget(m_projects, 1);
    m_projectsNote = MakeLabel("项目管理_读取状态", "");
    m_projectsNote->setStyleSheet(QStringLiteral("color: #c00000;"));
    m_projectsNote->hide();
    projectLayout->addWidget(m_projectsNote);
    projectLayout->addLayout(projectButtons);

    auto* right = new QVBoxLayout;
    right->addWidget(m_tabs, 3);
    auto* syncRow = new QHBoxLayout;
    syncRow->addWidget(
        Note("添加/删除线路服务器 或 添加修改项目后 请点击同步所有服务器数据，否则自助购买端不会更新数据！！！"), 1);
    m_sync = MakeButton<QPushButton>("同步服务器线路1", "同步所有服务器数据");
    syncRow->addWidget(m_sync);
    right->addLayout(syncRow);
    right->addWidget(projects, 2);

    auto* page = new QHBoxLayout(this);
    page->addWidget(m_servers, 1);
    page->addLayout(right, 3);
    ShowFilterState();  // nothing read yet: nothing to save
}

ServerSettingsPage::~ServerSettingsPage() = default;

// A second call would connect the plain signals again, and one selection change would then start
// two loads. The link has to be set here before any operation works; without it they return at
// once.
void ServerSettingsPage::Attach(ServerSettingsServices services) {
    m_services = std::move(services);
    connect(m_servers, &QListWidget::itemSelectionChanged, this, [this] {
        // Refilling the list can fire this signal as well. Without the m_filling test a mere
        // refresh would go into LoadServerDetails and its administrator check.
        if (!m_filling) LoadServerDetails();
    });
    // The filter tab shows the selected server's list: read when the tab opens on a server not read yet.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        // Once the state is saveable, coming back to this tab reads nothing, so edits not yet
        // saved stay in the box.
        if (m_tabs->currentWidget() == m_filterTab && !m_filterState.Saveable() && !SelectedItem().empty())
            LoadServerDetails();
    });
    m_jobs.BindButton(m_save, kSaveLane, [this] { SaveServerConfig(); });
    m_jobs.BindButton(m_delete, kDeleteLane, [this] { DeleteCheckedServers(); });
    // Connected plainly because the button bound to kFilterLane is the one that saves to all, the
    // run that can be stopped. SaveFilterToCurrent tests the lane itself instead.
    connect(m_filterToCurrent, &QPushButton::clicked, this, [this] { SaveFilterToCurrent(); });
    m_jobs.BindButton(m_filterToAll, kFilterLane, [this] { SaveFilterToAll(); });
    connect(m_sync, &QPushButton::clicked, this, [this] {
        if (!m_jobs.Busy(kSyncLane)) SyncAllServers();
    });
    // This button lives on another page and may be absent. Passing this as the context object ends
    // the connection when the settings page is destroyed, even if the button lives on.
    if (m_services.overviewSync)
        connect(m_services.overviewSync, &QPushButton::clicked, this, [this] {
            if (!m_jobs.Busy(kSyncLane)) SyncAllServers();
        });
}

// The directory is kept by pointer and must stay alive as long as the page can refresh it. Records
// it already holds are not shown here; the list is first filled at the next changed signal, so
// attach before the first refresh. Each refill builds new items, so check marks and the selection
// are lost.
void ServerSettingsPage::AttachDirectory(ServerDirectory& directory) {
    m_directory = &directory;
    connect(&directory, &ServerDirectory::changed, this, [this, &directory] {
        m_filling = true;
        FillServerCheckList(m_servers, directory);
        m_filling = false;
    });
}

// With no isAdministrator callback the check passes. When it fails, false comes back even if
// endProgram is not set, so callers must return on false and not count on the program having
// ended.
bool ServerSettingsPage::QuitUnlessAdministrator() {
    if (!m_services.isAdministrator || m_services.isAdministrator()) return true;
    if (m_services.endProgram) m_services.endProgram(1);
    return false;
}

// Reads the highlighted row, not the check marks. The two are separate: the highlighted row
// decides what is loaded and where SaveFilterToCurrent sends, while the check marks serve
// deletion.
std::string ServerSettingsPage::SelectedItem() const {
    const QList<QListWidgetItem*> selected = m_servers->selectedItems();
    return selected.isEmpty() ? std::string() : U8(selected.front()->text());
}

// Nothing watches the filter state, so this has to be called after each change to m_filterState,
// m_filterLoads or the filter lane. For example, with one read on its way m_filterLoads is 1 and
// both buttons are off; when it drops to 0 with a good list, both come on.
void ServerSettingsPage::ShowFilterState() {
    // While a filter run goes its own button belongs to the job runner ("停止"); the rest waits for it.
    const bool running = m_jobs.Busy(kFilterLane);
    const bool saveable = m_filterState.Saveable() && m_filterLoads == 0;  // a list on its way is not read yet
    m_filterToCurrent->setEnabled(!running && saveable);
    if (!running) m_filterToAll->setEnabled(saveable);
    const std::string note = m_filterState.Note();
    m_filterNote->setText(Q(note));
    m_filterNote->setVisible(!note.empty());
}

// Both buttons start the same sync, so they change together. The caption must be UTF-8.
void ServerSettingsPage::SetSyncButtons(const char* caption, bool enabled) {
    for (QPushButton* button : {m_sync, m_services.overviewSync}) {
        if (!button) continue;
        button->setText(QString::fromUtf8(caption));
        button->setEnabled(enabled);
    }
}

void ServerSettingsPage::RefreshDirectory() {
    if (m_directory) m_directory->Refresh();
}

void ServerSettingsPage::LoadServerDetails() {
    if (!m_services.link || !QuitUnlessAdministrator()) return;
    const std::string item = SelectedItem();
    if (item.empty()) return;  // the selection was cleared
    const std::optional<std::string> node = NodeNameOfItem(item);
    if (!node) {
        Show(window(), kMalformedItem, " ");
        return;
    }
    // Only the part on view is loaded. The other tab's data is not requested until a selection or,
    // for the filter, a tab change asks for it.
    if (m_tabs->currentWidget() == m_filterTab) {
        LoadFilter(*node);
        return;
    }
    // During a filter save the box and state are left alone. m_filterNode then still names the
    // former server, so SaveFilterToCurrent finds a different node and sends nothing to the newly
    // chosen one.
    if (*node != m_filterNode && !m_jobs.Busy(kFilterLane)) {
        // The filter box holds another server's list: not this one's to save.
        m_filterState.Clear();
        m_filterNode.clear();
        m_filter->clear();
        ShowFilterState();
    }
    LoadFields(*node);
}

void ServerSettingsPage::LoadFilter(const std::string& node) {
    if (m_jobs.Busy(kFilterLane)) return;  // a save of the filter is on its way: its text stays as it is
    // Reading the same server again keeps the present text in the box until a good answer replaces
    // it.
    if (node != m_filterNode) {
        // Another server's filter: the box shows nothing of the last one while this one is read.
        m_filterState.Clear();
        m_filterNode = node;
        m_filter->clear();
    }
    // LoadFields raises the same counter, so the newest load of either kind wins. If server A's
    // read gets 5 and server B's gets 6, A's answer finds 5 != 6 and is dropped. Its onFinished
    // still lowers m_filterLoads from 2 to 1, so the buttons stay off until B's read has ended
    // too.
    const int asked = ++m_detailsAsked;
    ++m_filterLoads;
    m_jobs.Call([link = m_services.link, node] { return commands::GetDomainFilter(*link, node); },
                [this, asked](auto answer) {
                    if (asked != m_detailsAsked) return;  // another item was chosen since
                    if (!answer.Ok()) {
                        m_filterState.ReadFailed();  // the box keeps the last good list (or none)
                        return;
                    }
                    const std::string text = FilterListText(answer.value);
                    // The state and the box are set from the same text, the box in its display
                    // form. Saves later take the text from the box through shell::BoxText, so the
                    // operator's edits are what is sent.
                    m_filterState.ReadSucceeded(text);
                    m_filter->setPlainText(shell::BoxDisplayText(text));
                },
                {.onFinished = [this] {
                    --m_filterLoads;
                    ShowFilterState();
                }});
    // Called once more right after the start, so that the buttons go off while the read is on its
    // way and not only change when it ends.
    ShowFilterState();
}

// Fetches the whole listing and picks the record by node name, as there is no request for a single
// server here. The first match wins; with no match the boxes keep what they held.
void ServerSettingsPage::LoadFields(const std::string& node) {
    const int asked = ++m_detailsAsked;
    m_jobs.Call([link = m_services.link] { return commands::FetchServerRecords(*link, true); },
                [this, asked, node](auto servers) {
                    if (asked != m_detailsAsked) return;  // another item was chosen since
                    if (!servers.Ok()) {
                        Show(window(), "连接服务器失败！", " ");
                        return;
                    }
                    for (const formats::ServerRecord& record : servers.value.records) {
                        if (record.nodeName != node) continue;
                        // The record is converted completely before the first box is written, so
                        // the boxes are filled together or not at all.
                        const std::optional<ServerFields> fields = FieldsOfRecord(record);
                        if (!fields) return;
                        m_edits.ip->setText(Q(fields->ip));
                        m_edits.port->setText(Q(fields->port));
                        m_edits.nodeName->setText(Q(fields->nodeName));
                        m_edits.price->setText(Q(fields->price));
                        m_edits.connections->setText(Q(fields->connections));
                        m_edits.up->setText(Q(fields->up));
                        m_edits.down->setText(Q(fields->down));
                        m_edits.socks5Port->setText(Q(fields->socks5Port));
                        m_edits.httpPort->setText(Q(fields->httpPort));
                        m_ipList->setPlainText(shell::BoxDisplayText(fields->ipList));
                        return;
                    }
                });
}

// All boxes are read here, before the job starts, because the job works away from the GUI thread
// and must not touch widgets. If the check reports an error, nothing is sent.
void ServerSettingsPage::SaveServerConfig() {
    if (!m_services.link) return;
    ServerFields fields;
    fields.ip = U8(m_edits.ip->text());
    fields.port = U8(m_edits.port->text());
    fields.nodeName = U8(m_edits.nodeName->text());
    fields.price = U8(m_edits.price->text());
    fields.connections = U8(m_edits.connections->text());
    fields.up = U8(m_edits.up->text());
    fields.down = U8(m_edits.down->text());
    fields.socks5Port = U8(m_edits.socks5Port->text());
    fields.httpPort = U8(m_edits.httpPort->text());
    fields.ipList = shell::BoxText(m_ipList->toPlainText());
    ConfigCheck check = CheckServerConfig(fields);
    if (check.error) {
        Show(window(), *check.error, "参数缺失");
        return;
    }

    m_jobs.Start(
        [this, link = m_services.link, config = std::move(check.config)](shell::JobContext& job) {
            auto result = commands::SettleSaveServer(*link, config);
            // Message and refresh are posted back because both touch widgets. The refresh follows
            // whatever the result was, so the list shows what the server reports and not what the
            // reply suggests.
            job.Post([this, result = std::move(result)] {
                const PageMessage message = SaveResultMessage(result);
                Show(window(), message.text, message.title);
                RefreshDirectory();
            });
        },
        {.lane = kSaveLane});
}

void ServerSettingsPage::DeleteCheckedServers() {
    if (!m_services.link) return;
    // The item texts are copied before the question is asked, and the run uses only these copies.
    // A refill of the list meanwhile changes neither the number shown nor the servers deleted.
    std::vector<std::string> checked;
    for (int i = 0; i < m_servers->count(); ++i) {
        if (m_servers->item(i)->checkState() == Qt::Checked) checked.push_back(U8(m_servers->item(i)->text()));
    }
    if (checked.empty()) {
        Show(window(), "请先选中要删除的服务器", "提示");
        return;
    }
    if (!Dialogs::Current().AskYesNo(window(),
                                     "确认删除选中服务器吗？已选中 " + std::to_string(checked.size()) + " 个服务器",
                                     "请确认", DialogIcon::Question)) {
        return;
    }
    m_jobs.Start(
        [this, link = m_services.link, checked = std::move(checked)](shell::JobContext& job) {
            int successes = 0, failures = 0, unknown = 0;
            size_t handled = 0;
            for (const std::string& item : checked) {
                // A stop is looked at only between items, so a deletion already sent is waited for
                // and counted.
                if (job.StopRequested()) break;
                ++handled;
                const std::optional<std::string> node = item.empty() ? std::nullopt : NodeNameOfItem(item);
                // A malformed item has been counted as handled but adds to none of the three
                // results. With five checked, the second malformed and a stop after three, handled
                // is 3, notDone is 2 and the results add up to 2.
                if (!node) continue;
                const auto result = commands::SettleDeleteServer(*link, *node);
                ++(result.IsDone() ? successes : result.IsUnknown() ? unknown : failures);
                if (const std::optional<std::string> line = DeleteLogLine(item, result))
                    shell::WriteLog(link::WithReason(*line, result.reason));
            }
            const size_t notDone = checked.size() - handled;
            if (notDone > 0) shell::WriteLog("删除选中服务器" + commands::StoppedRunText(handled, notDone));
            job.Post([this, successes, failures, unknown, notDone] {
                Show(window(), DeleteSummary(successes, failures, unknown, notDone), "删除结果");
                RefreshDirectory();
            });
        },
        {.lane = kDeleteLane, .stoppable = true});
}

void ServerSettingsPage::SaveFilterToCurrent() {
    if (!m_services.link || !QuitUnlessAdministrator()) return;
    const std::string item = SelectedItem();
    if (item.empty()) {
        Show(window(), "请先选择要设置的服务器", "提示");
        return;
    }
    const std::optional<std::string> node = NodeNameOfItem(item);
    if (!node) {
        Show(window(), kMalformedItem, " ");
        return;
    }
    // Returns without a message, since the button is normally off in these cases. The node
    // comparison is the one that ShowFilterState does not make: it keeps a list read from one
    // server from being saved to another.
    if (!m_filterState.Saveable() || *node != m_filterNode || m_filterLoads > 0 || m_jobs.Busy(kFilterLane)) return;
    // Node and text are copied at the click, so typing or choosing another server during the save
    // does not alter what is sent. FilterSaveMessage may give nothing, and then no message
    // appears.
    m_jobs.Call(
        [link = m_services.link, node = *node, text = shell::BoxText(m_filter->toPlainText())] {
            return commands::SettleSetDomainFilter(*link, node, text);
        },
        [this](auto result) {
            if (const std::optional<PageMessage> message = FilterSaveMessage(result))
                Show(window(), message->text, message->title);
        },
        {.lane = kFilterLane, .onFinished = [this] { ShowFilterState(); }});
    ShowFilterState();
}

void ServerSettingsPage::SaveFilterToAll() {
    // A list that was not read is never sent out.
    if (!m_services.link || !m_filterState.Saveable() || m_filterLoads > 0) return;
    if (!Dialogs::Current().AskYesNo(window(), "确定要将当前的过滤列表同步至所有服务器吗？原有列表将会被替换！", "提示",
                                     DialogIcon::Question)) {
        return;
    }
    // The items as they are now: a refresh while the run goes does not change it.
    std::vector<std::string> items;
    // Takes every item of the list; check marks play no part here.
    for (int i = 0; i < m_servers->count(); ++i) items.push_back(U8(m_servers->item(i)->text()));
    RunFilterToAll(std::move(items), shell::BoxText(m_filter->toPlainText()));
}

void ServerSettingsPage::RunFilterToAll(std::vector<std::string> items, std::string text) {
    m_filterToAll->setToolTip(QStringLiteral("单击停止"));
    m_jobs.Start(
        [this, link = m_services.link, items = std::move(items), text = std::move(text)](shell::JobContext& job) {
            int successes = 0, failures = 0, unknown = 0;
            // Each server's request (none for an empty or malformed item); up to [link] in_flight on their way,
            // counted and logged in the list's order.
            using Sent = decltype(commands::SettleSetDomainFilter(*link, "", text));
            // An empty item leaves both members at their defaults and is passed over in silence. A
            // malformed one sets only the flag, and a sent request sets only the result, whatever
            // its outcome.
            struct Outcome {
                bool malformed = false;
                std::optional<Sent> result;
            };
            // May work on several items at once, so it reads the shared items and text, writes
            // only its own Outcome and leaves the counters to count.
            const auto send = [&](size_t i) {
                Outcome outcome;
                if (items[i].empty()) return outcome;
                const std::optional<std::string> node = NodeNameOfItem(items[i]);
                outcome.malformed = !node;
                if (node) outcome.result = commands::SettleSetDomainFilter(*link, *node, text);
                return outcome;
            };
            const auto count = [&](size_t i, Outcome& outcome) {
                // Posted, because a dialog must be opened on the GUI thread. Each malformed item
                // brings its own message and is left out of the three counters.
                if (outcome.malformed) job.Post([this] { Show(window(), kMalformedItem, " "); });
                if (!outcome.result) return;
                ++(outcome.result->IsDone() ? successes : outcome.result->IsUnknown() ? unknown : failures);
                if (const std::optional<std::string> line = FilterToAllLogLine(items[i], *outcome.result))
                    shell::WriteLog(link::WithReason(*line, outcome.result->reason));
            };
            const size_t handled = support::RunInFlight<Outcome>(
                items.size(), link->MaxInFlight(), send, count,
                {.stop = [&job] { return job.StopRequested(); },
                 .key = [&](size_t i) { return items[i]; },  // a server listed twice is set twice in turn
                 .progress =
                     [&job](size_t done, size_t inFlight) {
                         job.Progress("进度：" + std::to_string(done) + support::InFlightNote(inFlight));
                     }});
            // Empty and malformed items are among the handled ones. With 10 items and 4 handled at
            // a stop, notDone is 6.
            const size_t notDone = items.size() - handled;
            if (notDone > 0) shell::WriteLog("保存至所有服务器" + commands::StoppedRunText(handled, notDone));
            job.Post([this, successes, failures, unknown, notDone] {
                Show(window(), FilterToAllSummary(successes, failures, unknown, notDone), "批量操作结果");
            });
        },
        {.lane = kFilterLane,
         .stoppable = true,
         // The caption counts the servers done; a click on it stops the run.
         .onProgress = [this](const std::string& progress) { m_filterToAll->setText(Q(progress)); },
         .onFinished =
             [this] {
                 m_filterToAll->setToolTip({});
                 ShowFilterState();
             }});
    // Turns off the save to one server as soon as the run has started, while the button of this
    // run stays usable for stopping it.
    ShowFilterState();
}

void ServerSettingsPage::SyncAllServers() {
    if (!m_services.link || m_jobs.Busy(kSyncLane)) return;
    // The lane becomes busy only with the call further down, so the Busy test cannot hold back a
    // second click while the question is open; the disabled buttons do. Each way out must
    // therefore enable them again: here after a no, otherwise in onFinished.
    SetSyncButtons("同步中...", false);
    if (!Dialogs::Current().AskYesNo(
            window(),
            "此功能将会通知服务器重新获取所有服务器线路信息，也可以使用这个功能测试所有线路服务器连接情况，是否继续？",
            "是否继续", DialogIcon::Question)) {
        SetSyncButtons(kSyncCaption, true);
        return;
    }
    // The sync may take half a minute: the buttons read "同步中..." meanwhile and the window takes input.
    m_jobs.Call([link = m_services.link] { return commands::SyncAllServers(*link); },
                [this](auto answer) {
                    const PageMessage message = SyncMessage(answer);
                    Show(window(), message.text, message.title);
                },
                {.lane = kSyncLane, .onFinished = [this] { SetSyncButtons(kSyncCaption, true); }});
}

}  // namespace qmesh::servers
