#pragma once

#include "core/practice/record/eakte_models.h"
#include "foundation/json_text.h"

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The checked filter arguments of "list_eakte" and "search_eakte", with the days already kept
// inside the research scope. Parsing throws a format failure with the German message for the
// model at the first argument that does not pass.
struct EAkteToolFilter {
    QStringList queryTerms; // lower case, at least 2 characters each
    QStringList kindTerms;
    QStringList titleTerms;
    QStringList authorTerms;
    std::optional<QDate> from; // effective first day
    std::optional<QDate> to; // effective last day
    bool onlyWithDocuments = false; // also whenever file types are given
    QSet<QString> fileTypes; // "pdf", "image", "text"; empty: any
    EAkteSort sort = EAkteSort::newestFirst;
    int limit = 1; // 1 to maxLimit
    bool fromRestricted = false; // the scope, not the request, sets the first day
    bool toRestricted = false;
    bool outsideScope = false; // the effective first day lies after the last

    static constexpr int maxLimit = 50;

    static EAkteToolFilter parse(const JsonText::Json &arguments, int defaultLimit,
        const std::optional<QDate> &scopeFrom, const std::optional<QDate> &scopeTo);

    // The text in lower case, split at white space, commas and semicolons, the parts of at
    // least `minLength` characters, each once in the order of first occurrence.
    static QStringList terms(const std::optional<QString> &text, int minLength);

    // A JSON integer (not 5.0), the largest ones lowered to the largest qint64; none for any
    // other value.
    static std::optional<qint64> integerValue(const JsonText::Json &value);

    // Whether the document is of one of the types; an empty set takes every document.
    static bool matchesFileTypes(const EAkteDocumentRef &document, const QSet<QString> &types);
};
