/*
 * Tests background jobs owned by a page: work runs on worker threads, while progress, posted
 * updates, answers and completion callbacks come back through the GUI thread's event loop. A lane
 * holds one job at a time and ties a job to the button that started it. The tests therefore start
 * jobs, often by a click, and pump events until the completion callback sets a flag. Destroying
 * the PageJobs object stops and joins its jobs and discards updates not yet delivered.
 */
#include "shell/page_jobs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/test_application.h"
#include "shell/activity_log.h"

using namespace qmesh::shell;
using qmesh::gui_support::RunEventsUntil;
using namespace std::chrono_literals;

namespace {

constexpr int kLane = 1;

class PageJobsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qmesh::gui_support::EnsureApplication(); }
};

// Runs until stopped, counting its steps; the first step is reported once it has begun.
void CountUntilStopped(JobContext& context, std::atomic<int>& steps) {
    // The stop request is only polled, so a run ends at its next step, not in the middle of one.
    // The counter is atomic because several jobs may raise it while the GUI thread reads it.
    while (!context.StopRequested()) {
        ++steps;
        context.Progress("步骤 " + std::to_string(steps.load()));
        std::this_thread::sleep_for(1ms);
    }
}

}  // namespace

TEST_F(PageJobsTest, ProgressAndResultsReachTheGuiThreadInOrderAndTheButtonComesBack) {
    PageJobs jobs;
    QPushButton button(QStringLiteral("生成"));
    std::vector<std::string> shown;
    std::vector<int> results;
    bool finished = false;
    // The button is bound to the same lane that the handler's job names. That match is what lets
    // the page disable the button and bring it back.
    jobs.BindButton(&button, kLane, [&] {
        jobs.Start(
            [&](JobContext& context) {
                for (int i = 1; i <= 500; ++i) {
                    context.Progress(std::to_string(i));
                    // The update runs later on the GUI thread, so i is captured by value. The
                    // results vector is touched only there and needs no lock.
                    context.Post([&results, i] { results.push_back(i); });
                }
            },
            {.lane = kLane,
             .onProgress = [&](const std::string& text) { shown.push_back(text); },
             .onFinished = [&] { finished = true; }});
    });
    button.click();
    EXPECT_FALSE(button.isEnabled()) << "a job that cannot stop disables its button";
    // No events have been pumped since the click, so the lane must still count as taken, even if
    // the worker has already gone through its loop.
    EXPECT_FALSE(jobs.Start([](JobContext&) {}, {.lane = kLane})) << "one job per lane";
    RunEventsUntil([&] { return finished; });

    // Progress texts may be merged, so only their order and the last one are checked, not their
    // number. Posted updates may not be lost, so all 500 results are required.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "500") << "the latest progress is the one left shown";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(),
                               [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }));
    ASSERT_EQ(results.size(), 500u);
    EXPECT_TRUE(std::is_sorted(results.begin(), results.end()));
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), QStringLiteral("生成"));
    EXPECT_FALSE(jobs.Busy());
}

TEST_F(PageJobsTest, TheStartingButtonStopsAStoppableRunAndTheWindowTakesInputMeanwhile) {
    PageJobs jobs;
    QPushButton button(QStringLiteral("生成卡密"));
    std::atomic<int> steps{0};
    int starts = 0;
    bool finished = false;
    std::string lastShown;
    jobs.BindButton(&button, kLane, [&] {
        ++starts;
        jobs.Start([&](JobContext& context) { CountUntilStopped(context, steps); },
                   {.lane = kLane,
                    .stoppable = true,
                    .onProgress = [&](const std::string& text) { lastShown = text; },
                    .onFinished = [&] { finished = true; }});
    });
    button.click();
    // A stoppable job keeps its button enabled and swaps the caption, so the same button serves as
    // the stop control.
    EXPECT_EQ(button.text(), QString::fromUtf8(kStopCaption));
    EXPECT_TRUE(button.isEnabled());
    // Makes sure that the job is really running before the second click.
    RunEventsUntil([&] { return !lastShown.empty(); });  // progress is shown while the job runs

    button.click();  // 停止
    EXPECT_EQ(starts, 1) << "the click stopped the run instead of starting another";
    EXPECT_FALSE(button.isEnabled()) << "stopping: the run ends at its next step";
    RunEventsUntil([&] { return finished; });
    EXPECT_EQ(button.text(), QStringLiteral("生成卡密"));
    EXPECT_TRUE(button.isEnabled());

    // The lane is free again: the next click starts a new run.
    finished = false;
    button.click();
    EXPECT_EQ(starts, 2);
    // Stops the second run from code instead of by a click.
    jobs.Stop();
    // This wait is required: jobs is declared first and so destroyed last, after the flag, the
    // counter and the text that the run uses by reference.
    RunEventsUntil([&] { return finished; });
}

TEST_F(PageJobsTest, APageThatGoesMidRunStopsAndJoinsItsJobsAndDropsTheirUpdates) {
    std::atomic<int> steps{0};
    std::atomic<bool> returned{false};
    // Shared ownership keeps the counter valid for an update however late it might run. The other
    // two atomics are declared outside the block, so they outlive the joined workers.
    auto posted = std::make_shared<std::atomic<int>>(0);
    {
        PageJobs jobs;
        // Jobs in different lanes, and one without a lane, run at the same time on one page.
        for (int lane : {1, 2, PageJobs::kNoLane}) {
            jobs.Start(
                [&, posted](JobContext& context) {
                    CountUntilStopped(context, steps);
                    // Posted after the stop request, when the page is already being destroyed;
                    // this is the update that must never arrive.
                    context.Post([posted] { ++*posted; });
                    returned = true;
                },
                {.lane = lane, .stoppable = true});
        }
        while (steps < 3) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(jobs.Busy(2));
    }  // the page goes while its jobs run
    EXPECT_TRUE(returned);
    // Gives the event loop a chance to run any update still queued, so that the zero below means
    // dropped and not merely pending.
    RunEventsUntil([] { return true; });
    QCoreApplication::processEvents();
    EXPECT_EQ(*posted, 0) << "updates for a page that is gone are dropped";
}

TEST_F(PageJobsTest, ACallAnswersOnTheGuiThreadAndIsDroppedWithItsPage) {
    PageJobs jobs;
    std::thread::id workedOn, answeredOn;
    int answer = 0;
    bool finished = false;
    // The return value of the first function is handed to the second one. Both write plain
    // variables, which are read here only after the completion callback has run.
    ASSERT_TRUE(jobs.Call(
        [&] {
            workedOn = std::this_thread::get_id();
            return 42;
        },
        [&](int value) {
            answeredOn = std::this_thread::get_id();
            answer = value;
        },
        {.onFinished = [&] { finished = true; }}));
    RunEventsUntil([&] { return finished; });
    EXPECT_EQ(answer, 42);
    EXPECT_NE(workedOn, std::this_thread::get_id()) << "the work runs off the GUI thread";
    EXPECT_EQ(answeredOn, std::this_thread::get_id()) << "the answer comes back on the GUI thread";

    auto answered = std::make_shared<std::atomic<bool>>(false);
    {
        PageJobs gone;
        // The object is destroyed without any event processing in between, so the answer cannot
        // have been delivered, whether or not the work has finished.
        gone.Call([] { return 1; }, [answered](int) { *answered = true; });
    }  // the page goes before the answer is handed over
    RunEventsUntil([] { return true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(*answered);
}

TEST_F(PageJobsTest, AJobThatThrowsEndsItsRunWithAFailureTextAndTheProcessLives) {
    PageJobs jobs;
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("生成"), &window);
    auto* logBox = new QPlainTextEdit(&window);
    // The log is shared by the whole process, so the box set here stays in use after this test
    // unless it is removed.
    ActivityLog::Instance().SetLogBox(logBox);
    std::vector<std::string> failures;
    bool answered = false, finished = false;
    jobs.SetFailureHandler([&](const std::string& reason) { failures.push_back(reason); });
    jobs.BindButton(button, kLane, [&] {
        jobs.Call([]() -> int { throw std::runtime_error("坏数据"); }, [&](int) { answered = true; },
                  {.lane = kLane, .onFinished = [&] { finished = true; }});
    });
    button->click();
    RunEventsUntil([&] { return finished; });
    EXPECT_EQ(failures, std::vector<std::string>{"坏数据"});
    EXPECT_TRUE(logBox->toPlainText().contains(QStringLiteral("操作出错：坏数据"))) << "the reason is logged";
    EXPECT_FALSE(answered) << "a failed call has no answer to hand over";
    EXPECT_TRUE(button->isEnabled()) << "the lane's button comes back";
    EXPECT_FALSE(jobs.Busy());

    // A job's own failure handler comes first; a throw that is no std::exception is contained too.
    std::string own;
    finished = false;
    // The thrown int carries no message, so a fixed text stands in as the reason. The failure list
    // staying at one entry shows that the job's own handler replaces the page-wide one.
    jobs.Start([](JobContext&) { throw 7; },
               {.onFinished = [&] { finished = true; }, .onFailure = [&](const std::string& why) { own = why; }});
    RunEventsUntil([&] { return finished; });
    EXPECT_EQ(own, "未知异常");
    EXPECT_EQ(failures.size(), 1u);
    // The box dies with the window at the end of the test, so the shared log must let go of it
    // first.
    ActivityLog::Instance().SetLogBox(nullptr);
}
