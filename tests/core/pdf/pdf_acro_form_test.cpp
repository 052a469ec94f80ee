/*
 * Feeds generated PDFs to the form reader to pin down two limits, the depth of the field tree and
 * the number of field objects. Each test reads a document exactly at the limit, which must work,
 * and then one a step beyond it, which must be refused with a fixed message.
 */
#include "core/pdf/pdf_acro_form.h"

#include "support/test_pdf_builder.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

QString failureOf(const QByteArray &bytes)
{
    try {
        PdfAcroForm::read(bytes);
    } catch (const PdfFormError &error) {
        return error.textForm();
    }
    // A text no error produces, so a document wrongly accepted shows up as a plain mismatch.
    return u"(no failure)"_s;
}

// A field tree comes from the file: a deep one must end in a refusal, never in a stack overflow
// or in memory for a name rebuilt at every level.
TEST(PdfAcroFormLimits, AFieldTreeDeeperThanTheLimitIsRefused)
{
    const QByteArray atLimit = testsupport::nestedFieldsPdf(PdfAcroForm::maxFieldDepth);
    const PdfFormInspection inspection = PdfAcroForm::read(atLimit);
    ASSERT_EQ(inspection.fields.size(), 1u);
    // A full name joins the partial names along the path with dots: 64 levels give "f" 64 times.
    EXPECT_EQ(inspection.fields[0].name, QStringList(PdfAcroForm::maxFieldDepth, u"f"_s).join(u'.'));
    EXPECT_EQ(inspection.fields[0].value, PdfFieldValue {PdfTextValue {u"tief"_s}});

    for (const int depth : {PdfAcroForm::maxFieldDepth + 1, 3000, 30000}) {
        SCOPED_TRACE(depth);
        const QByteArray deep = testsupport::nestedFieldsPdf(depth);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failureOf(deep), u"FormatException: The form's field tree is nested deeper than 64 levels"_s);
        // A tree of 30000 levels has to be given up early instead of being walked to its end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_THROW(PdfAcroForm::write(deep, {}, {}), PdfFormError);
    }
}

TEST(PdfAcroFormLimits, AFormWithMoreFieldsThanTheLimitIsRefused)
{
    const int limit = int(PdfAcroForm::maxFieldObjects);
    const PdfFormInspection inspection = PdfAcroForm::read(testsupport::manyFieldsPdf(limit));
    ASSERT_EQ(inspection.fields.size(), PdfAcroForm::maxFieldObjects);
    // The last field is present too, so nothing was cut off silently at the limit.
    EXPECT_EQ(inspection.fields.back().name, u"f10000"_s);

    EXPECT_EQ(failureOf(testsupport::manyFieldsPdf(limit + 1)),
        u"FormatException: The form has more than 10000 fields and widgets"_s);
}

} // namespace
