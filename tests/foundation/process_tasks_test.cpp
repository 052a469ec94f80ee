#include "foundation/process_tasks.h"

#include "support/await_task.h"
#include "support/program/stand_in_programs.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// What the caller of start() saw when it was resumed, and whether the process had finished
// signalling by then.
struct StartSeen {
    bool running = false;
    bool startedSignalled = false;
    bool errorSignalled = false;
};

// Starts the program and destroys the process right after start() returns, as callers that
// give up on a program that did not start do.
QCoro::Task<StartSeen> startAndDiscard(QString program)
{
    auto process = std::make_unique<QProcess>();
    StartSeen signalled;
    QObject::connect(process.get(), &QProcess::started, process.get(), [&signalled] { signalled.startedSignalled = true; });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [&signalled] { signalled.errorSignalled = true; });
    const QStringList noArguments;
    const bool running = co_await ProcessTasks::start(*process, program, noArguments, QIODevice::ReadOnly);
    StartSeen seen = signalled;
    seen.running = running;
    process.reset();
    co_return seen;
}

TEST(ProcessTasks, StartResumesOnlyAfterTheProcessHasFinishedSignalling)
{
    testsupport::StandInPrograms programs;
    programs.install(u"quiet"_s, "#!/bin/sh\nexec sleep 5\n");
    const struct {
        QString program;
        bool running;
    } cases[] = {
        {programs.filePath(u"quiet"_s), true},
        {programs.filePath(u"missing"_s), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        const StartSeen seen = awaitTask(startAndDiscard(c.program));
        EXPECT_EQ(seen.running, c.running);
        // Resumed inside the state change, the caller would see neither signal yet and destroy
        // the process while Qt is still about to emit one of them on it.
        EXPECT_EQ(seen.startedSignalled, c.running);
        EXPECT_EQ(seen.errorSignalled, !c.running);
    }
}

} // namespace
