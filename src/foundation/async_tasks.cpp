#include "foundation/async_tasks.h"

#include "foundation/log_categories.h"

#include <QDebug>

namespace {

QCoro::Task<> reportFailure(QCoro::Task<> task, const char *context)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        qCWarning(lcFoundation) << context << "failed:" << error.what();
    } catch (...) {
        qCWarning(lcFoundation) << context << "failed with an unknown error";
    }
}

} // namespace

void runDetached(QCoro::Task<> task, const char *context)
{
    // The wrapper catches everything, so dropping its own task loses nothing.
    static_cast<void>(reportFailure(std::move(task), context));
}
