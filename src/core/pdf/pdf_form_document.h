#pragma once

#include "foundation/json_text.h"
#include "foundation/user_error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

// A failure of the PDF form layer. The message is English; the kind decides the text form
// ("FormatException: ...", "Bad state: ...") that the forms dialog shows.
class PdfFormError : public UserError {
public:
    enum class Kind {
        general, // "Exception: "
        format, // "FormatException: "
        state, // "Bad state: "
        argument, // "Invalid argument(s): "
        index, // "RangeError: "
    };

    PdfFormError(Kind kind, const QString &message);

    Kind kind() const { return m_kind; }
    QString textForm() const override;

private:
    Kind m_kind;
};

enum class PdfFormFieldKind { text, checkbox, radio, combo, list, signature, unsupported };

// "text", "checkbox", ...: the field's "type" as the language model sees it.
QString pdfFormFieldKindName(PdfFormFieldKind kind);
// "PdfFormFieldKind.text", ...
QString pdfFormFieldKindTextForm(PdfFormFieldKind kind);

// The value of a text, radio or combo field (the chosen value; empty means no choice).
struct PdfTextValue {
    QString text;
    friend bool operator==(const PdfTextValue &, const PdfTextValue &) = default;
};

struct PdfCheckValue {
    bool checked = false;
    friend bool operator==(const PdfCheckValue &, const PdfCheckValue &) = default;
};

// The chosen option values of a list field, in the given order.
struct PdfSelectionValue {
    QStringList values;
    friend bool operator==(const PdfSelectionValue &, const PdfSelectionValue &) = default;
};

// One field's value; the alternative tells the three kinds of value apart.
using PdfFieldValue = std::variant<PdfTextValue, PdfCheckValue, PdfSelectionValue>;

// The JSON form a value travels in to and from the language model: a string, a boolean or an
// array of strings.
JsonText::Json pdfFieldRawValue(const PdfFieldValue &value);

// Field index to value, in insertion order.
class PdfFieldChanges final {
public:
    // Replaces an earlier value of the same index in its place.
    void set(int index, PdfFieldValue value);
    const PdfFieldValue *find(int index) const;
    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }

    auto begin() const { return m_entries.cbegin(); }
    auto end() const { return m_entries.cend(); }

    friend bool operator==(const PdfFieldChanges &, const PdfFieldChanges &) = default;

private:
    std::vector<std::pair<int, PdfFieldValue>> m_entries;
};

// One choice of a radio, combo or list field: the value written into the PDF and what a person
// reads.
struct PdfFormOption {
    QString value;
    QString label;
    friend bool operator==(const PdfFormOption &, const PdfFormOption &) = default;
};

// One form field as read from the file; immutable.
struct PdfFormFieldData {
    int index = 0;
    QString name;
    QString label;
    PdfFormFieldKind kind = PdfFormFieldKind::unsupported;
    PdfFieldValue value = PdfTextValue {};
    bool readOnly = false;
    int page = 1;
    QList<PdfFormOption> options;
    int maxLength = 0;
    bool multiline = false;
    bool multiSelect = false;
    bool editableChoice = false;

    // "field_" and the index: the field's name towards the language model.
    QString id() const;
    // Checks a raw value for this field; throws a format PdfFormError naming the field.
    PdfFieldValue parseValue(const JsonText::Json &raw) const;
    // The field as the language model sees it, with `current` as its value.
    JsonText::Json describe(const PdfFieldValue &current) const;

    friend bool operator==(const PdfFormFieldData &, const PdfFormFieldData &) = default;
};

// The fields of one file; shared, never changed, by a document and its copies.
using PdfFormFields = std::shared_ptr<const std::vector<PdfFormFieldData>>;
PdfFormFields makePdfFormFields(std::vector<PdfFormFieldData> fields);

// One PDF opened for form filling: the file as read, its text, its fields with their values
// from the file, and the values set since (the pending changes). The document itself never
// changes; only the pending changes do, and each change notifies. Its owner deletes it.
class PdfFormDocument final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PdfFormDocument)

public:
    PdfFormDocument(QByteArray bytes, PdfFormFields fields, QString fileName, bool isSigned, QString documentId,
        int pages, QString path, QString text, QObject *parent = nullptr);

    // A new document with the same contents and no pending changes.
    std::unique_ptr<PdfFormDocument> copyWithoutChanges() const;

    const QByteArray &bytes() const { return m_bytes; }
    const std::vector<PdfFormFieldData> &fields() const { return *m_fields; }
    const PdfFormFields &sharedFields() const { return m_fields; }
    const QString &fileName() const { return m_fileName; }
    bool isSigned() const { return m_signed; }
    const QString &documentId() const { return m_documentId; }
    int pages() const { return m_pages; }
    const QString &path() const { return m_path; }
    const QString &text() const { return m_text; }

    // A copy of the pending changes as they are now.
    PdfFieldChanges changes() const { return m_changes; }
    // The pending value of the field's index, else the field's value from the file.
    PdfFieldValue valueOf(const PdfFormFieldData &field) const;
    // The fields that may be changed; none for a signed document.
    std::vector<const PdfFormFieldData *> editableFields() const;

    // Sets one field, which must be this document's own field object.
    void setValue(const PdfFormFieldData &field, const PdfFieldValue &value);
    // Sets many fields at once: either all values pass their fields' checks and are stored, or
    // none is.
    void applyValues(const PdfFieldChanges &values);
    void reset();

Q_SIGNALS:
    void changed();

private:
    void requireUnsigned() const;

    const QByteArray m_bytes;
    const PdfFormFields m_fields;
    const QString m_fileName;
    const bool m_signed;
    const QString m_documentId;
    const int m_pages;
    const QString m_path;
    const QString m_text;
    PdfFieldChanges m_changes;
};
