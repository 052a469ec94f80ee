#pragma once

#include "core/assistant/agent/eakte_tool_set.h"
#include "core/practice/context/fhir_context_selection.h"

#include "support/latch.h"

#include <QList>

#include <functional>
#include <memory>

namespace testsupport {

// Record tools that record every call and answer from a rule of the test; by default
// {"tool": name, "call": number}. Each call adds the citation line "Quelle <number>". With
// `hold` set, a call waits at that latch before it answers, so that the test can act while a
// tool runs.
class FakeEAkteTools final : public EAkteToolSet {
public:
    using Json = JsonText::Json;

    struct Call {
        QString name;
        Json arguments;
    };

    FakeEAkteTools()
    {
        context.patientLabel = QStringLiteral("Weber, Anna, geb. 03.04.1961, weiblich");
    }

    QString patientLabel() const override { return context.patientLabel; }
    std::optional<QDate> scopeFrom() const override { return from; }
    std::optional<QDate> scopeTo() const override { return to; }
    QStringList usedSources() const override { return sources; }
    QStringList warnings() const override { return documentWarnings; }

    QCoro::Task<Json> call(QString name, Json arguments) override
    {
        calls.append({name, arguments});
        const qsizetype number = calls.size();
        if (hold)
            co_await *hold;
        sources.append(QStringLiteral("Quelle ") + QString::number(number));
        co_return answer ? answer(name, arguments) : Json {{"tool", name.toStdString()}, {"call", number}};
    }

    FhirPatientContext context;
    std::optional<QDate> from;
    std::optional<QDate> to;
    QStringList sources;
    QStringList documentWarnings;
    std::function<Json(const QString &, const Json &)> answer;
    Latch *hold = nullptr;
    QList<Call> calls;
};

} // namespace testsupport
