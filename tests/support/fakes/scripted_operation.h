#pragma once

#include "core/practice/fhir/fhir_error.h"

#include "support/latch.h"

#include <QCoroTask>
#include <QList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

// The calls of one operation of a fake service: answered at once by `answer`, or held until the
// test answers or fails each.
template <typename T>
struct ScriptedOperation {
    struct Held {
        Latch latch;
        std::optional<T> value;
        std::exception_ptr failure;

        void answer(T result)
        {
            value = std::move(result);
            latch.release();
        }
        void fail(const FhirError &error)
        {
            failure = std::make_exception_ptr(error);
            latch.release();
        }
    };

    std::function<T()> answer = [] { return T {}; };
    bool hold = false;
    QList<std::shared_ptr<Held>> held;
    int calls = 0;

    QCoro::Task<T> run()
    {
        ++calls;
        if (!hold)
            co_return answer();
        const auto call = std::make_shared<Held>();
        held.append(call);
        co_await call->latch;
        if (call->failure)
            std::rethrow_exception(call->failure);
        co_return *call->value;
    }
};

} // namespace testsupport
