#pragma once

#include "models/eakte_models.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What the user chose in the record dialog for the agent: the entries in the dialog's order,
// whether their documents go along, and the authors' labels by practitioner id.
struct EAkteSelection {
    QList<EAkteEntry> entries;
    bool includeDocuments = false;
    QMap<QString, QString> authorLabels;
};

// What one record export wrote: the Markdown excerpt first (when one was written), then the
// documents in download order; and one "label: reason" line per document not taken over.
struct EAkteContextExport {
    QStringList paths;
    QStringList rejected;
};
