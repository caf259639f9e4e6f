// The verification of selected lines from the overview list's context menu, and the copy of the dead ones.
#include <QApplication>
#include <QClipboard>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "overview/overview_model.h"
#include "overview/overview_page.h"
#include "overview/verify_selected.h"
#include "shell/controls.h"
#include "support/in_flight.h"

namespace qmesh::overview {
namespace {

// The verifications of one run in flight: how many run, guarded by `mutex`.
struct Flight {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    size_t done = 0;
};

}  // namespace

void OverviewPage::VerifySelectedLines() {
    if (!m_verifier) return;
    if (m_jobs.Busy(kLaneBulk)) return ShowMessage(kBulkBusyMessage, kBlankTitle);
    // A query rewrites the rows: the selection would name rows of the next result.
    if (m_jobs.Busy(kLaneQuery)) return ShowMessage(kBulkDuringQueryMessage, kBlankTitle);
    // The rows as selected now: the run works on their texts whatever the list shows later.
    const OverviewSelection selection = Selection();
    if (selection.Empty()) return ShowMessage(kNothingSelectedMessage, kBlankTitle);
    std::vector<VerifyTarget> targets;
    targets.reserve(selection.rows.size());
    for (const OverviewCells& cells : selection.RowTexts()) targets.push_back(VerifyTargetOf(cells));

    // Written under the flight's lock, read once the job has ended.
    auto counts = std::make_shared<VerifyCounts>();
    verify::VerifyRunner& runner = *m_verifier;
    m_jobs.Start(
        [this, &runner, targets = std::move(targets), settings = m_services.verifySettings,
         counts](shell::JobContext& job) {
            const size_t total = targets.size();
            auto flight = std::make_shared<Flight>();
            size_t next = 0;
            job.Progress(VerifyProgressText(0, total));
            std::unique_lock lock(flight->mutex);
            while (true) {
                const bool stop = job.StopRequested();
                // Row order, at most kConcurrentVerifications at once; a stop starts no more.
                while (!stop && next < total && flight->running < kConcurrentVerifications) {
                    const VerifyTarget& target = targets[next++];
                    ++flight->running;
                    job.Post([this, server = target.server, user = target.user] {
                        m_model->SetVerifyResult(server, user, {std::string(verify::kVerifying), VerifyState::Running});
                    });
                    runner.Submit([this, &job, &target, &settings, flight, counts, total] {
                        VerifyResult result = VerifyTargetLine(target, settings);
                        const VerifyState state = result.state;
                        job.Post([this, server = target.server, user = target.user, result = std::move(result)] {
                            m_model->SetVerifyResult(server, user, result);
                        });
                        // Last: the job may end, and with it `job`, `target` and `settings`, once it sees none run.
                        std::lock_guard guard(flight->mutex);
                        counts->Add(state);
                        --flight->running;
                        job.Progress(VerifyProgressText(++flight->done, total) +
                                     support::InFlightNote(flight->running));
                        flight->ended.notify_all();
                    });
                }
                if (flight->running == 0 && (stop || next == total)) break;
                job.Progress(VerifyProgressText(flight->done, total) + support::InFlightNote(flight->running));
                // Woken by each verification that ends; the time-out notices a stop.
                flight->ended.wait_for(lock, std::chrono::milliseconds(100));
            }
            counts->notStarted = static_cast<int>(total - next);
        },
        {.lane = kLaneBulk,
         .stoppable = true,
         .onProgress = [this](const std::string& progress) { SetStatus(progress); },
         .onFinished =
             [this, counts] {
                 ShowListRuns();
                 SetStatus(VerifyFinalStatus(*counts));
             }});
    ShowListRuns();
}

void OverviewPage::CopyDeadLines() {
    const std::vector<CopiedLine> lines = DeadLines(m_state.Table(), m_state.Results());
    if (lines.empty()) return ShowMessage(kNoDeadLinesMessage, kBlankTitle);
    QApplication::clipboard()->setText(shell::Q(BuildLineCopyText(lines)));
    ShowMessage(kDeadLinesCopiedMessage, kCopiedTitle);
}

}  // namespace qmesh::overview
