/*
 * Checks the coroutine helpers for sharing one task among several awaiters, moving blocking work
 * to a thread pool and running a task that nobody awaits. Latches hold tasks at a known point, so
 * a test can look at the state before and after the release without relying on timing. Outcomes
 * are written into plain records such as Party and WorkerRun and compared once the coroutine has
 * ended. Failures of detached tasks have no awaiter to reach, so those tests read them from the
 * captured warnings instead.
 */
#include "foundation/async_tasks.h"

#include "support/await_task.h"
#include "support/latch.h"
#include "support/warning_capture.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::Latch;
using testsupport::WarningCapture;

namespace {

// Waits at the latch, then gives the value or throws the error text.
QCoro::Task<int> answerAfter(Latch &latch, int value, std::string error = {})
{
    co_await latch;
    // The error is thrown only after the latch opens, so it reaches awaiters that are already
    // suspended.
    if (!error.empty())
        throw std::runtime_error(error);
    co_return value;
}

// One party awaiting the shared task; keeps what it got.
struct Party {
    bool done = false;
    std::optional<int> value;
    std::string error;
};

// Both arguments are taken by value and so live in the coroutine frame; the caller drops the
// returned task while this coroutine may still be waiting.
QCoro::Task<> join(SharedTask<int> shared, std::shared_ptr<Party> party)
{
    try {
        party->value = co_await shared;
    } catch (const std::runtime_error &error) {
        party->error = error.what();
    }
    // Set after the catch, so it marks the end of the wait for a value and for an error alike.
    party->done = true;
}

struct SharedOutcome {
    const char *name;
    std::string error;
};

class SharedTaskOutcome : public ::testing::TestWithParam<SharedOutcome> {};

TEST_P(SharedTaskOutcome, EveryPartyGetsTheOneOutcomeWhetherItAwaitedBeforeOrAfterTheEnd)
{
    Latch latch;
    int runs = 0;
    // The captures live in this closure, not in the coroutine frame, so the named lambda has to
    // outlive the task it starts.
    auto counted = [&]() -> QCoro::Task<int> {
        ++runs;
        co_return co_await answerAfter(latch, 42, GetParam().error);
    };
    const SharedTask<int> shared = SharedTask<int>::start(counted());
    const SharedTask<int> copy = shared;
    EXPECT_TRUE(shared.isValid());
    EXPECT_EQ(shared, copy);

    std::vector<std::shared_ptr<Party>> early;
    // Parties 0 and 2 await the original and party 1 the copy, which shows that both handles lead
    // to the same run.
    for (int i = 0; i < 3; ++i) {
        early.push_back(std::make_shared<Party>());
        static_cast<void>(join(i % 2 == 0 ? shared : copy, early.back()));
    }
    // Three parties are waiting, but only the one underlying task stands at the latch.
    EXPECT_EQ(latch.waiting(), 1) << "the task runs once however many await it";
    EXPECT_FALSE(shared.isDone());
    for (const auto &party : early)
        EXPECT_FALSE(party->done);

    // The next line expects the task to have finished by the time release() returns, without an
    // event loop in between.
    latch.release();
    EXPECT_TRUE(shared.isDone());
    auto late = std::make_shared<Party>();
    static_cast<void>(join(shared, late));
    // The late party joins the three early ones so that the same checks cover all four.
    early.push_back(late);

    EXPECT_EQ(runs, 1);
    for (const auto &party : early) {
        ASSERT_TRUE(party->done);
        if (GetParam().error.empty()) {
            EXPECT_EQ(party->value, 42);
            EXPECT_EQ(party->error, "");
        } else {
            EXPECT_FALSE(party->value);
            EXPECT_EQ(party->error, GetParam().error);
        }
    }
}

// The names become part of the test names, where GoogleTest needs them to be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(AsyncTasks, SharedTaskOutcome,
                         ::testing::Values(SharedOutcome {"Value", {}}, SharedOutcome {"Exception", "Server weg"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AsyncTasks, SharedTaskOfVoidFinishedBeforeAnyoneAwaitsPassesAtOnce)
{
    // The coroutine has no suspension point and runs to its end when called, so the shared task is
    // done before anyone awaits it.
    auto nothing = []() -> QCoro::Task<> { co_return; };
    const SharedTask<> shared = SharedTask<>::start(nothing());
    EXPECT_TRUE(shared.isDone());
    bool passed = false;
    auto awaitIt = [&]() -> QCoro::Task<> {
        co_await shared;
        passed = true;
    };
    static_cast<void>(awaitIt());
    EXPECT_TRUE(passed) << "a finished shared task must not suspend its awaiter";
    EXPECT_FALSE(SharedTask<>().isValid());
}

// Blocking work as the caller would hand it over: it reports the thread it ran on.
struct WorkerRun {
    QThread *workThread = nullptr;
    QThread *resumedOn = nullptr;
    std::optional<int> value;
    std::string error;
};

// The record is held by reference and has to outlive this coroutine; the test ensures that by
// awaiting it before the record goes out of scope.
QCoro::Task<> runAndRecord(WorkerRun &run, bool returnsValue, bool throws, QThreadPool *pool)
{
    // Runs on the pool thread and writes to the record there; the record is read only after the
    // await has finished, so the two threads do not use it at the same time.
    auto body = [&run, throws] {
        run.workThread = QThread::currentThread();
        if (throws)
            throw std::runtime_error("Festplatte voll");
    };
    try {
        if (returnsValue) {
            const auto bodyWithValue = [body] { body(); return 7; };
            run.value = co_await runOnWorker(bodyWithValue, pool);
        } else {
            co_await runOnWorker(body, pool);
            // The void form yields nothing, so 0 marks a normal return. A throw skips this line
            // and leaves the value empty, as the fourth case expects.
            run.value = 0;
        }
    } catch (const std::runtime_error &error) {
        run.error = error.what();
    }
    // Placed after the catch so that the resuming thread is recorded for failures too.
    run.resumedOn = QThread::currentThread();
}

TEST(AsyncTasks, RunOnWorkerRunsOffTheCallingThreadAndResumesOnItWithTheOutcome)
{
    struct Case {
        bool returnsValue;
        bool throws;
        std::optional<int> value;
        std::string error;
    };
    const Case cases[] = {
        {true, false, 7, ""},
        {true, true, std::nullopt, "Festplatte voll"},
        {false, false, 0, ""},
        {false, true, std::nullopt, "Festplatte voll"},
    };
    QThreadPool ownPool;
    for (QThreadPool *pool : {QThreadPool::globalInstance(), &ownPool}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "value " << c.returnsValue << ", throws " << c.throws);
            WorkerRun run;
            awaitTask(runAndRecord(run, c.returnsValue, c.throws, pool));
            // Work that never ran would leave a null thread, and the comparison with the current
            // thread below would then pass for the wrong reason.
            ASSERT_NE(run.workThread, nullptr);
            EXPECT_NE(run.workThread, QThread::currentThread());
            EXPECT_EQ(run.resumedOn, QThread::currentThread());
            EXPECT_EQ(run.value, c.value);
            EXPECT_EQ(run.error, c.error);
        }
    }
}

QCoro::Task<> failAfter(Latch &latch)
{
    co_await latch;
    throw std::runtime_error("Verbindung abgebrochen");
}

TEST(AsyncTasks, RunDetachedReportsAFailureWithItsContextAfterTheStarterIsGone)
{
    WarningCapture capture;
    Latch latch;
    // The starter ends while the detached task still waits at the latch. The latch belongs to the
    // test, so the reference held by that task stays valid.
    auto starter = [&]() -> QCoro::Task<> {
        runDetached(failAfter(latch), "Audio prewarm");
        co_return;
    };
    awaitTask(starter());
    // Nothing has failed yet; the warning may appear only after the release.
    EXPECT_TRUE(capture.lines().isEmpty());
    latch.release();

    ASSERT_EQ(capture.lines().size(), 1) << capture.lines().join(u'\n').toStdString();
    EXPECT_TRUE(capture.lines().first().contains(u"Audio prewarm"_s)) << capture.lines().first().toStdString();
    EXPECT_TRUE(capture.lines().first().contains(u"Verbindung abgebrochen"_s)) << capture.lines().first().toStdString();
}

TEST(AsyncTasks, RunDetachedIsSilentWhenTheTaskSucceedsAndReportsUnknownFailures)
{
    WarningCapture capture;
    auto fine = []() -> QCoro::Task<> { co_return; };
    // The co_return after the throw makes this lambda a coroutine. Without it the exception would
    // leave the call itself and never reach runDetached.
    auto odd = []() -> QCoro::Task<> {
        throw 17;
        co_return;
    };
    runDetached(fine(), "Fine");
    EXPECT_TRUE(capture.lines().isEmpty());
    runDetached(odd(), "Odd");
    // Asserted rather than expected, because first() must not be called on an empty list.
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines().first().contains(u"Odd"_s));

    // A task with a value nobody needs is reported the same way.
    Latch latch;
    runDetached(answerAfter(latch, 1, "Modellliste leer"), "Model list");
    latch.release();
    // The capture keeps the earlier line about the odd task, so the second failure brings the
    // count to two.
    ASSERT_EQ(capture.lines().size(), 2);
    EXPECT_TRUE(capture.lines().last().contains(u"Model list"_s) && capture.lines().last().contains(u"Modellliste leer"_s))
        << capture.lines().last().toStdString();
}

} // namespace
