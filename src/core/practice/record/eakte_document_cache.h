#pragma once

#include "core/assistant/agent/document_text_service.h"

#include <QHash>
#include <QList>
#include <QString>

#include <map>
#include <tuple>

// What the record tools keep from one message of the agent screen to the next: the page texts
// of documents that came out whole, by (server, patient id, document key), and the
// practitioners' labels by server. The agent screen owns it and empties it when the patient,
// the server, the model or the switches change.
class EAkteDocumentCache final {
public:
    using Key = std::tuple<QString, QString, QString>;

    EAkteDocumentCache() = default;
    Q_DISABLE_COPY_MOVE(EAkteDocumentCache)

    void clear();

    std::map<Key, QList<DocumentTextPage>> pages;
    // Practitioner id to label, by server.
    QHash<QString, QHash<QString, QString>> practitionerLabels;
};
