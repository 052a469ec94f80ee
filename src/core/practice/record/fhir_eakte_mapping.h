#pragma once

#include "core/practice/record/eakte_models.h"

#include <QHash>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

// How the resources of the practice system's record operation become record entries.
namespace FhirEAkteMapping {

using Json = nlohmann::ordered_json;

// The Compositions and DocumentReferences of all pages of one record, in the order they
// arrived. A DocumentReference that arrives again under the same id replaces the earlier one
// in its place.
class Resources final {
public:
    // Takes the resources of one Bundle's "entry" list, moving them out of it; items of another
    // shape are skipped, and so are DocumentReferences without a valid id.
    void addBundleEntries(Json entries);
    // The entries: one per Composition, then one per DocumentReference that no Composition
    // names. Mentions count only under the base URL.
    QList<EAkteEntry> entries(const QString &baseUrl) const;

private:
    void addDocumentReference(Json resource);

    std::vector<Json> m_compositions;
    std::vector<std::pair<QString, Json>> m_documentReferences;
    QHash<QString, qsizetype> m_documentIndex;
};

// The reference to one document, from its DocumentReference when the record holds it.
EAkteDocumentRef documentRef(const QString &id, const Json *resource);
// A MIME type in lower case without parameters, "image/jpg" read as "image/jpeg"; none for an
// empty type or a value that is not a text.
std::optional<QString> mimeType(const Json &value);
std::optional<QString> mimeType(const QString &text);
// The text with surrounding white space removed; any other value gives the empty text.
QString string(const Json &value);

} // namespace FhirEAkteMapping
