#pragma once

#include "core/practice/record/eakte_models.h"
#include "core/practice/record/fhir_eakte_download.h"
#include "foundation/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class EAkteRecordSource;
struct FhirPatientContext;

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

// Writes the chosen record entries into the new folder `directory` (created owner-only with its
// parents): with `includeDocuments` their documents, downloaded once per document key, one after
// another, then a Markdown excerpt of the entries that their saved documents do not fully stand
// in for. Names are unique within the export regardless of letter case. A document that cannot be
// taken over goes into `rejected`; only a folder that cannot be created or an excerpt that cannot
// be written is thrown (as UserError). Nothing written is removed afterwards.
QCoro::Task<EAkteContextExport> exportEAkteSelection(QMap<QString, QString> authorLabels, QString directory,
    QList<EAkteEntry> entries, EAkteRecordSource &records, bool includeDocuments, FhirPatientContext patient,
    const Clock &clock = Clock::system());

// Downloads one record document by its key, as EAkteRecordSource::downloadEAkteDocument does.
using EAkteDocumentDownload = std::function<QCoro::Task<FhirEAkteDocumentResult>(QString key)>;

// The export above with the documents downloaded through `download`.
QCoro::Task<EAkteContextExport> exportEAkteSelection(QMap<QString, QString> authorLabels, QString directory,
    QList<EAkteEntry> entries, EAkteDocumentDownload download, bool includeDocuments, FhirPatientContext patient,
    const Clock &clock = Clock::system());

// The Markdown excerpt of the entries, with each document's status taken from the reasons and
// the saved file names (both by document key). Touches no file.
QString buildEAkteMarkdown(const QMap<QString, QString> &authorLabels, const QHash<QString, QString> &reasons,
    const QHash<QString, QString> &savedNames, const QList<EAkteEntry> &entries, const QDateTime &exportTime,
    const FhirPatientContext &patient);
