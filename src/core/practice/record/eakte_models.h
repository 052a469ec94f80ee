#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A reference to one document of a patient-record entry.
struct EAkteDocumentRef {
    QString key; // the id of the FHIR DocumentReference
    std::optional<QString> title; // none rather than empty
    std::optional<QString> contentType; // lower case, without parameters

    // The title without surrounding white space, else "Dokument " followed by the key.
    QString label() const;

    friend bool operator==(const EAkteDocumentRef &, const EAkteDocumentRef &) = default;
};

// One entry of a patient's record as read from the practice system. Immutable; the search text
// is built on first use and kept, since the same entry is tested against many terms.
class EAkteEntry final {
public:
    struct Fields {
        QString key {};
        std::optional<QDateTime> date {}; // local time
        QString title {};
        QString kind {};
        QString text {};
        std::optional<QString> authorId {};
        std::optional<QString> authorName {};
        QList<EAkteDocumentRef> documents {};
    };

    explicit EAkteEntry(Fields fields);

    const QString &key() const { return m_fields.key; }
    const std::optional<QDateTime> &date() const { return m_fields.date; }
    const QString &title() const { return m_fields.title; }
    const QString &kind() const { return m_fields.kind; }
    const QString &text() const { return m_fields.text; }
    const std::optional<QString> &authorId() const { return m_fields.authorId; }
    const std::optional<QString> &authorName() const { return m_fields.authorName; }
    const QList<EAkteDocumentRef> &documents() const { return m_fields.documents; }

    // True when every term (already in lower case) occurs in the entry's title, kind, text or
    // document labels, or in `extra`; an empty list always matches.
    bool matchesTerms(const QStringList &terms, const std::optional<QString> &extra = std::nullopt) const;

private:
    const QString &haystack() const;

    Fields m_fields;
    mutable std::optional<QString> m_haystack;
};

// One downloaded document. It keeps a copy of its own of the bytes it was given.
class EAkteDocumentFile final {
public:
    EAkteDocumentFile(const QByteArray &bytes, QString contentType, QString fileName);

    const QString &fileName() const { return m_fileName; }
    // "application/pdf", "image/png", "image/jpeg" or "text/plain".
    const QString &contentType() const { return m_contentType; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QString m_fileName;
    QString m_contentType;
    QByteArray m_bytes;
};

enum class EAkteSort {
    newestFirst,
    oldestFirst,
};

// A local filter and sort order over loaded entries; with every field at its default it keeps
// all entries and only sorts them.
struct EAkteFilter {
    QString query {};
    std::optional<QDate> from {}; // first calendar day kept
    std::optional<QDate> to {}; // last calendar day kept
    std::optional<QString> kind {}; // exact, case counts
    std::optional<QString> authorId {};
    bool onlyWithDocuments = false;
    EAkteSort sort = EAkteSort::newestFirst;

    // The entries that pass, sorted; entries without a date come last in both orders.
    // `authorLabels` maps practitioner ids to the labels searched in place of the author name.
    QList<EAkteEntry> apply(const QList<EAkteEntry> &entries, const QHash<QString, QString> &authorLabels = {}) const;
    // Whether anything but the sort order narrows the entries.
    bool isActive() const;
};

// "05.03.2024", or "05.03.2024 09:07" when the time of day is not midnight (seconds ignored).
QString formatEAkteDate(const QDateTime &date);
// A file name without the characters file systems reject, cut at a character boundary to the
// safe names' byte limit (room for an extension and a number), "Dokument" when nothing is left.
QString eakteSafeFileName(const QString &text);
// The plain text of a FHIR narrative.
QString eakteHtmlToText(const QString &html);
