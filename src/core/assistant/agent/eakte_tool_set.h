#pragma once

#include "foundation/json_text.h"

#include <QCoroTask>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The record tools of one agent request ("list_eakte", "search_eakte", "read_eakte") as the
// agent's tool loop sees them: the patient they read, the date scope they keep to, what they
// have cited and warned about so far, and the call itself.
class EAkteToolSet {
public:
    EAkteToolSet() = default;
    virtual ~EAkteToolSet() = default;
    Q_DISABLE_COPY_MOVE(EAkteToolSet)

    // The label of the patient whose record they read, as the practice system gives it.
    virtual QString patientLabel() const = 0;
    // The request's date scope, each end reduced to the date; none where it is open.
    virtual std::optional<QDate> scopeFrom() const = 0;
    virtual std::optional<QDate> scopeTo() const = 0;
    // The citation lines of what the tools returned, without repeats.
    virtual QStringList usedSources() const = 0;
    // One warning per document that could not be read completely.
    virtual QStringList warnings() const = 0;

    // Runs the named tool. Its own failures come back as {"error": message}; only a request
    // that is no longer current ends it with PdfChatToolCancelled.
    virtual QCoro::Task<JsonText::Json> call(QString name, JsonText::Json arguments) = 0;
};
