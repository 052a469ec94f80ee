/*
 * Covers the form model in two layers. `parseValue` turns JSON into a typed value or throws a
 * `PdfFormError`, and `describe` turns a field and its value back into JSON. `PdfFormDocument`
 * then keeps pending changes by field index above the values from the file, checks a value before
 * storing it and signals `changed`. The small builders at the top supply the fields for both
 * layers.
 */
#include "core/pdf/pdf_form_document.h"

#include "support/qt_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

namespace {

// Sets no index and no page, so both keep their defaults, which `describe` shows as "field_0" and
// page 1. Tests that depend on the index assign it themselves.
PdfFormFieldData field(PdfFormFieldKind kind, const QString &name)
{
    PdfFormFieldData data;
    data.kind = kind;
    data.name = name;
    data.label = name;
    return data;
}

// The first text of a pair is the value stored in the form, the second the label shown to the
// user. Values are what `parseValue` accepts.
QList<PdfFormOption> options(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QList<PdfFormOption> list;
    for (const auto &[value, label] : pairs)
        list.append({QString::fromUtf8(value), QString::fromUtf8(label)});
    return list;
}

// The fields of the tables below, by what sets them apart.
PdfFormFieldData textMax5()
{
    PdfFormFieldData data = field(PdfFormFieldKind::text, u"Kurz"_s);
    data.maxLength = 5;
    return data;
}

PdfFormFieldData radio()
{
    PdfFormFieldData data = field(PdfFormFieldKind::radio, u"Geschlecht"_s);
    data.options = options({{"m", "m"}, {"w", "w"}});
    return data;
}

PdfFormFieldData combo(bool editable)
{
    PdfFormFieldData data = field(PdfFormFieldKind::combo, u"Kasse"_s);
    data.options = options({{"GKV", "Gesetzlich"}, {"PKV", "Privat"}});
    data.editableChoice = editable;
    return data;
}

PdfFormFieldData list(bool multiSelect)
{
    PdfFormFieldData data = field(PdfFormFieldKind::list, u"Allergien"_s);
    data.options = options({{"P", "Pollen"}, {"L", "Latex"}});
    data.multiSelect = multiSelect;
    return data;
}

PdfFormFieldData readOnlyText()
{
    PdfFormFieldData data = field(PdfFormFieldKind::text, u"Fest"_s);
    data.readOnly = true;
    return data;
}

// One row of the parse table. `raw` is JSON source, so a string needs its own quotes inside the
// raw literal.
struct ParseCase {
    const char *name;
    PdfFormFieldData field;
    const char *raw;
    std::optional<PdfFieldValue> accepted; // none: refused with `message`
    const char *message = "";
};

TEST(PdfFormFieldParseValue, AcceptsWhatFitsAndRefusesWithTheFieldsName)
{
    // Two refusals of a list are kept apart: a wrong JSON type, as in `["L",1]`, is an "invalid
    // value", while strings that are no option, repeat or exceed one for a single list are an
    // "invalid selection". Length is counted in UTF-16 units: "ÄÖÜäö" takes ten bytes in UTF-8 but
    // fits the limit of five.
    const ParseCase cases[] = {
        {"five characters fit a limit of five", textMax5(), R"("abcde")", PdfTextValue {u"abcde"_s}},
        {"six characters do not", textMax5(), R"("abcdef")", std::nullopt, "Kurz: maximum length is 5"},
        {"umlauts count one unit each", textMax5(), R"("ÄÖÜäö")", PdfTextValue {u"ÄÖÜäö"_s}},
        {"no limit", field(PdfFormFieldKind::text, u"Lang"_s), R"("x")", PdfTextValue {u"x"_s}},
        {"text is not trimmed", field(PdfFormFieldKind::text, u"T"_s), R"("  a ")", PdfTextValue {u"  a "_s}},
        {"text must be a string", field(PdfFormFieldKind::text, u"T"_s), "5", std::nullopt, "T: invalid value for text"},
        {"radio takes an option value", radio(), R"("w")", PdfTextValue {u"w"_s}},
        {"radio takes no choice", radio(), R"("")", PdfTextValue {}},
        {"radio refuses another text", radio(), R"("x")", std::nullopt, "Geschlecht: unknown option \"x\""},
        {"combo takes an option's value", combo(false), R"("PKV")", PdfTextValue {u"PKV"_s}},
        {"combo refuses an option's label", combo(false), R"("Privat")", std::nullopt, "Kasse: unknown option \"Privat\""},
        {"combo comparison is case-sensitive", combo(false), R"("gkv")", std::nullopt, "Kasse: unknown option \"gkv\""},
        {"editable combo takes any text", combo(true), R"("BG")", PdfTextValue {u"BG"_s}},
        {"check box takes a boolean", field(PdfFormFieldKind::checkbox, u"Ok"_s), "true", PdfCheckValue {true}},
        {"check box refuses the string true", field(PdfFormFieldKind::checkbox, u"Ok"_s), R"("true")", std::nullopt,
            "Ok: invalid value for checkbox"},
        {"single list takes nothing", list(false), "[]", PdfSelectionValue {}},
        {"single list takes one value", list(false), R"(["L"])", PdfSelectionValue {{u"L"_s}}},
        {"single list refuses two values", list(false), R"(["P","L"])", std::nullopt, "Allergien: invalid selection"},
        {"multi list keeps the given order", list(true), R"(["L","P"])", PdfSelectionValue {{u"L"_s, u"P"_s}}},
        {"multi list refuses a repeated value", list(true), R"(["L","L"])", std::nullopt, "Allergien: invalid selection"},
        {"list refuses a label", list(true), R"(["Latex"])", std::nullopt, "Allergien: invalid selection"},
        {"list refuses a non-string element", list(true), R"(["L",1])", std::nullopt, "Allergien: invalid value for list"},
        {"list refuses a string", list(true), R"("L")", std::nullopt, "Allergien: invalid value for list"},
        {"read-only refuses even a fitting value", readOnlyText(), R"("")", std::nullopt, "Read-only PDF field: Fest"},
        {"a writable signature takes nothing", field(PdfFormFieldKind::signature, u"Sig"_s), R"("")", std::nullopt,
            "Sig: invalid value for signature"},
    };
    for (const ParseCase &c : cases) {
        try {
            const PdfFieldValue value = c.field.parseValue(Json::parse(c.raw));
            // Reached when parsing succeeded. A row that expects a refusal stops the test here,
            // before the empty optional is dereferenced.
            ASSERT_TRUE(c.accepted.has_value()) << c.name << ": accepted";
            EXPECT_EQ(value, *c.accepted) << c.name;
        } catch (const PdfFormError &error) {
            // The counterpart to the check above: a refusal is right just for rows without an
            // accepted value, and the text of the error is printed if the row expected one.
            EXPECT_FALSE(c.accepted.has_value()) << c.name << ": " << error.message().toStdString();
            EXPECT_EQ(error.message().toStdString(), c.message) << c.name;
            EXPECT_EQ(error.kind(), PdfFormError::Kind::format) << c.name;
            // The text form is the message with the name of the error kind in front, so the two
            // cannot drift apart unnoticed.
            EXPECT_EQ(error.textForm().toStdString(), std::string("FormatException: ") + c.message) << c.name;
        }
    }
}

TEST(PdfFormFieldDescribe, ListsTheKeysInOrderAndOnlyThoseThatApply)
{
    PdfFormFieldData text = textMax5();
    text.index = 3;
    // Differs from the name, so a mix-up of the two keys would show.
    text.label = u"Kurzname"_s;
    text.page = 2;
    PdfFormFieldData choice = combo(false);
    choice.index = 4;
    PdfFormFieldData selection = list(true);
    PdfFormFieldData check = field(PdfFormFieldKind::checkbox, u"Ok"_s);

    // Compared as text, which makes the order of the keys part of the test. The id is built from
    // the index, 3 giving "field_3", and `maxLength` appears because this field has a limit.
    EXPECT_EQ(text.describe(PdfTextValue {u"ab"_s}).dump(),
        R"({"id":"field_3","name":"Kurz","label":"Kurzname","page":2,"type":"text","value":"ab","maxLength":5})");
    // A combo adds `editableChoice` even when it is false, then its options in the order given.
    // The value is the stored "PKV", not the label "Privat".
    EXPECT_EQ(choice.describe(PdfTextValue {u"PKV"_s}).dump(),
        R"({"id":"field_4","name":"Kasse","label":"Kasse","page":1,"type":"combo","value":"PKV","editableChoice":false,)"
        R"("options":[{"value":"GKV","label":"Gesetzlich"},{"value":"PKV","label":"Privat"}]})");
    // The value of a list is an array even with a single entry, and `multiSelect` takes the place
    // of `editableChoice`.
    EXPECT_EQ(selection.describe(PdfSelectionValue {{u"L"_s}}).dump(),
        R"({"id":"field_0","name":"Allergien","label":"Allergien","page":1,"type":"list","value":["L"],"multiSelect":true,)"
        R"("options":[{"value":"P","label":"Pollen"},{"value":"L","label":"Latex"}]})");
    // A check box writes a JSON boolean and has no keys beyond the common ones.
    EXPECT_EQ(check.describe(PdfCheckValue {true}).dump(),
        R"({"id":"field_0","name":"Ok","label":"Ok","page":1,"type":"checkbox","value":true})");
    EXPECT_EQ(pdfFormFieldKindTextForm(PdfFormFieldKind::checkbox), u"PdfFormFieldKind.checkbox"_s);
}

class PdfFormDocumentTest : public ::testing::Test {
protected:
    // Builds a new document with field objects of its own on each call, so two documents opened
    // this way have equal but not identical fields.
    static std::unique_ptr<PdfFormDocument> open(bool isSigned = false)
    {
        // The position becomes the index and so the key in `PdfFieldChanges`: 0 is the short text,
        // 1 the combo, 2 the read-only text and 3 the list.
        std::vector<PdfFormFieldData> fields {textMax5(), combo(false), readOnlyText(), list(true)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].index = int(i);
        // The indexes must be set by now, because the fields are moved away here. The bytes are a
        // bare header; these tests work on the fields passed in.
        return std::make_unique<PdfFormDocument>(QByteArrayLiteral("%PDF-1.7"), makePdfFormFields(std::move(fields)),
            u"Antrag.pdf"_s, isSigned, u"doc-1"_s, 1, u"/tmp/Antrag.pdf"_s, u"Text"_s);
    }
};

TEST_F(PdfFormDocumentTest, SetValueStoresTheCheckedValueAndNotifies)
{
    const auto document = open();
    QSignalSpy changed(document.get(), &PdfFormDocument::changed);
    // A reference to the document's own field, since `setValue` accepts its own field objects and
    // not copies.
    const PdfFormFieldData &name = document->fields()[0];

    EXPECT_EQ(document->valueOf(name), PdfFieldValue {PdfTextValue {}});
    document->setValue(name, PdfTextValue {u"Erika"_s});
    document->setValue(document->fields()[1], PdfTextValue {u"PKV"_s});
    document->setValue(name, PdfTextValue {u"Max"_s});

    // Three calls give three signals but two pending entries, as the third replaced the value of
    // the first.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(document->valueOf(name), PdfFieldValue {PdfTextValue {u"Max"_s}});
    const PdfFieldChanges pending = document->changes();
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending.begin()->first, 0) << "a replaced value keeps its place";

    document->reset();
    // Without a pending change, `valueOf` falls back to the value the field brought from the file.
    EXPECT_EQ(document->valueOf(name), name.value);
    EXPECT_TRUE(document->changes().isEmpty());
    EXPECT_TRUE(pending.size() == 2) << "a copy taken earlier does not change";
}

TEST_F(PdfFormDocumentTest, RefusedChangesLeaveEverythingAsItWas)
{
    const auto document = open();
    // Same data, other objects: its first field has index 0 as well, so a refusal shows that the
    // field is recognised by identity and not by index or name.
    const auto twin = open();
    document->setValue(document->fields()[0], PdfTextValue {u"ab"_s});
    // Created after the first valid change, so the count of zero at the end covers the refused
    // attempts alone.
    QSignalSpy changed(document.get(), &PdfFormDocument::changed);

    // Runs a change that has to throw and compares kind and message. `ADD_FAILURE` records the
    // miss and carries on, so the remaining attempts are still tried.
    const auto expectRefused = [&](const std::function<void()> &change, PdfFormError::Kind kind, const QString &message) {
        try {
            change();
            ADD_FAILURE() << "accepted: " << message.toStdString();
        } catch (const PdfFormError &error) {
            EXPECT_EQ(error.kind(), kind) << message.toStdString();
            EXPECT_EQ(error.message(), message);
        }
    };
    expectRefused([&] { document->setValue(twin->fields()[0], PdfTextValue {u"x"_s}); }, PdfFormError::Kind::argument,
        u"The field does not belong to this PDF"_s);
    // "sechs!" has six characters, one more than the field takes.
    expectRefused([&] { document->setValue(document->fields()[0], PdfTextValue {u"sechs!"_s}); },
        PdfFormError::Kind::format, u"Kurz: maximum length is 5"_s);
    expectRefused([&] { document->setValue(document->fields()[1], PdfCheckValue {true}); }, PdfFormError::Kind::format,
        u"Kasse: invalid value for combo"_s);
    // The first entry would be valid by itself. It must not be stored when the second is refused,
    // so the map has to be checked completely before anything is written.
    PdfFieldChanges oneBad;
    oneBad.set(1, PdfTextValue {u"GKV"_s});
    oneBad.set(2, PdfTextValue {u"x"_s});
    expectRefused([&] { document->applyValues(oneBad); }, PdfFormError::Kind::format, u"Read-only PDF field: Fest"_s);
    PdfFieldChanges outside;
    // The document has indexes 0 to 3, so 9 belongs to no field.
    outside.set(9, PdfTextValue {});
    EXPECT_THROW(document->applyValues(outside), PdfFormError);

    EXPECT_EQ(changed.count(), 0);
    const PdfFieldChanges pending = document->changes();
    // One entry is left, the "ab" from the start; the combo value from the half-valid map has left
    // no trace.
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.begin()->second, PdfFieldValue {PdfTextValue {u"ab"_s}});
}

TEST_F(PdfFormDocumentTest, ApplyValuesStoresAllInOrderAndNotifiesOnce)
{
    const auto document = open();
    QSignalSpy changed(document.get(), &PdfFormDocument::changed);
    PdfFieldChanges values;
    // Index 3 goes in before index 0, so the order of entry differs from the order of the fields.
    values.set(3, PdfSelectionValue {{u"L"_s, u"P"_s}});
    values.set(0, PdfTextValue {u"ab"_s});

    document->applyValues(values);

    // Two values, one signal: listeners see the finished state and not a half-applied map.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(document->changes(), values);
}

TEST_F(PdfFormDocumentTest, SignedDocumentAcceptsNoChangeAndHasNoEditableField)
{
    const auto document = open(true);
    QSignalSpy changed(document.get(), &PdfFormDocument::changed);
    PdfFieldChanges values;
    values.set(0, PdfTextValue {u"ab"_s});

    // The signature takes away the editable fields, while `fields()` still lists all four for
    // display.
    EXPECT_TRUE(document->editableFields().empty());
    EXPECT_EQ(document->fields().size(), 4u);
    try {
        document->setValue(document->fields()[0], PdfTextValue {u"ab"_s});
        // Reached if no exception came; without it an accepted value would pass unnoticed.
        ADD_FAILURE() << "a signed document took a value";
    } catch (const PdfFormError &error) {
        EXPECT_EQ(error.message(), u"Signed PDFs cannot be modified"_s);
    }
    EXPECT_THROW(document->applyValues(values), PdfFormError);
    EXPECT_EQ(changed.count(), 0);
    // The refusal applies to values, and an empty map carries none, so even a signed document lets
    // it through.
    document->applyValues({});
    EXPECT_EQ(changed.count(), 1) << "an empty map is accepted and notifies";
}

TEST_F(PdfFormDocumentTest, CopyStartsFromTheFileWithTheSameFields)
{
    const auto document = open();
    document->setValue(document->fields()[0], PdfTextValue {u"ab"_s});

    const auto copy = document->copyWithoutChanges();

    // The pending "ab" stays behind, so the copy shows what the file holds.
    EXPECT_TRUE(copy->changes().isEmpty());
    EXPECT_EQ(copy->documentId(), document->documentId());
    copy->setValue(document->fields()[0], PdfTextValue {u"cd"_s}); // the field objects are shared
    // Fields are shared, pending changes are not: "cd" in the copy leaves "ab" in the original.
    EXPECT_EQ(document->valueOf(document->fields()[0]), PdfFieldValue {PdfTextValue {u"ab"_s}});
    const std::vector<const PdfFormFieldData *> editable = document->editableFields();
    ASSERT_EQ(editable.size(), 3u);
    // The read-only field at index 2 is skipped, so position and index part ways: the third
    // editable field has index 3. Changes must be keyed by `index`, not by the position in this
    // list.
    EXPECT_EQ(editable[2]->index, 3);
}

} // namespace
