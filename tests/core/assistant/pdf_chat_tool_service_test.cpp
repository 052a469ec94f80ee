#include "core/assistant/agent/pdf_chat_tool_service.h"

#include "support/await_task.h"
#include "support/qt_printers.h"
#include "support/test_pdf_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

class PdfChatToolServiceTest : public ::testing::Test {
protected:
    // Opens the sample form from its own folder under the given name.
    PdfFormDocument *attach(const QString &folder, const QString &name)
    {
        QDir(sources.path()).mkpath(folder);
        const QString path = QDir(sources.filePath(folder)).filePath(name);
        testsupport::writeTestFile(path, testsupport::sampleFormPdf());
        documents.push_back(awaitTask(forms.openFile(path)));
        return documents.back().get();
    }

    QList<PdfFormDocument *> attached() const
    {
        QList<PdfFormDocument *> list;
        for (const auto &document : documents)
            list.append(document.get());
        return list;
    }

    static PdfFieldChanges values(std::initializer_list<std::pair<int, PdfFieldValue>> entries)
    {
        PdfFieldChanges changes;
        for (const auto &[index, value] : entries)
            changes.set(index, value);
        return changes;
    }

    // Every file below the data folder, relative to it.
    QStringList dataFiles() const
    {
        QStringList files;
        QDirIterator it(data.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(data.path()).relativeFilePath(it.next());
        return files;
    }

    QStringList generatedFolders() const
    {
        return QDir(data.filePath(u"generated-pdfs"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<PdfFormDocument> openCopy(const ReasoningAttachment &attachment)
    {
        return awaitTask(forms.openFile(attachment.sourcePath.value_or(QString())));
    }

    QTemporaryDir sources;
    QTemporaryDir data;
    PdfEngine engine;
    PdfFormService forms {engine};
    PdfChatToolService tool {data.path(), forms};
    std::vector<std::unique_ptr<PdfFormDocument>> documents;
};

TEST_F(PdfChatToolServiceTest, NamesEachCopyByItsPlaceAndTheFormsName)
{
    struct Case {
        int position;
        const char *fileName;
        const char *copy;
    };
    const Case cases[] = {
        {1, "Anamnese.pdf", "1_Anamnese_ausgefuellt.pdf"},
        {2, "Antrag.pdf", "2_Antrag_ausgefuellt.pdf"},
        {1, "Bogen.alt.pdf", "1_Bogen.alt_ausgefuellt.pdf"},
        {3, "Ohne", "3_Ohne_ausgefuellt.pdf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PdfChatToolService::copyFileName(c.position, QString::fromUtf8(c.fileName)), QString::fromUtf8(c.copy));

    // A long name in another script is cut at a character so that the copy's name fits.
    const QString han = u"\u75C5"_s;
    const QString longCopy = PdfChatToolService::copyFileName(12, han.repeated(80) + u".pdf"_s);
    EXPECT_TRUE(longCopy.startsWith(u"12_"_s + han.repeated(60))) << longCopy.toStdString();
    EXPECT_TRUE(longCopy.endsWith(han + u"_ausgefuellt.pdf"_s)) << longCopy.toStdString();
    EXPECT_LE(longCopy.toUtf8().size(), 200);
}

TEST_F(PdfChatToolServiceTest, WritesOneCopyPerFormAndThenShowsTheValuesOnTheForms)
{
    PdfFormDocument *first = attach(u"a"_s, u"Antrag.pdf"_s);
    PdfFormDocument *second = attach(u"b"_s, u"Antrag.pdf"_s);
    // The user's pending edits stay in the copy unless the model sets the same field.
    first->setValue(first->fields()[1], PdfTextValue {u"vom Nutzer"_s});
    first->setValue(first->fields()[0], PdfTextValue {u"Nutzer"_s});
    const PdfFormSuggestions suggestions {
        {second->documentId(), values({{3, PdfCheckValue {true}}})},
        {first->documentId(), values({{0, PdfTextValue {u"Modell"_s}}})},
    };

    const QList<ReasoningAttachment> copies = awaitTask(tool.execute(attached(), [] { return true; }, suggestions));

    ASSERT_EQ(copies.size(), 2);
    ASSERT_EQ(generatedFolders().size(), 1);
    const QString folder = QDir(data.filePath(u"generated-pdfs"_s)).filePath(generatedFolders().front());
    EXPECT_EQ(copies[0].sourcePath, QDir(folder).filePath(u"1_Antrag_ausgefuellt.pdf"_s));
    EXPECT_EQ(copies[1].sourcePath, QDir(folder).filePath(u"2_Antrag_ausgefuellt.pdf"_s));
    for (const ReasoningAttachment &copy : copies) {
        EXPECT_EQ(copy.title, u"Antrag_ausgefuellt.pdf"_s);
        EXPECT_EQ(copy.mimeType, u"application/pdf"_s);
        EXPECT_TRUE(copy.generated);
        EXPECT_FALSE(copy.id.has_value());
    }
    const auto secondCopy = openCopy(copies[0]);
    const auto firstCopy = openCopy(copies[1]);
    EXPECT_EQ(secondCopy->fields()[3].value, PdfFieldValue {PdfCheckValue {true}});
    EXPECT_EQ(firstCopy->fields()[0].value, PdfFieldValue {PdfTextValue {u"Modell"_s}}) << "the model's value wins";
    EXPECT_EQ(firstCopy->fields()[1].value, PdfFieldValue {PdfTextValue {u"vom Nutzer"_s}});

    EXPECT_EQ(first->valueOf(first->fields()[0]), PdfFieldValue {PdfTextValue {u"Modell"_s}});
    EXPECT_EQ(first->valueOf(first->fields()[1]), PdfFieldValue {PdfTextValue {u"vom Nutzer"_s}});
    EXPECT_EQ(second->valueOf(second->fields()[3]), PdfFieldValue {PdfCheckValue {true}});
}

TEST_F(PdfChatToolServiceTest, RefusesCallsWithoutUpdatesOrWithUnfitValuesBeforeWritingAnything)
{
    PdfFormDocument *form = attach(u"a"_s, u"Antrag.pdf"_s);
    const auto expectFailure = [&](const PdfFormSuggestions &suggestions, const QString &message) {
        try {
            awaitTask(tool.execute(attached(), [] { return true; }, suggestions));
            ADD_FAILURE() << "executed: " << message.toStdString();
        } catch (const PdfFormError &error) {
            EXPECT_EQ(error.message(), message);
        }
    };
    expectFailure({}, u"PDF tool call contains no field updates"_s);
    expectFailure({{form->documentId(), values({{0, PdfTextValue {u"x"_s}}})}, {u"zweites"_s, {}}},
        u"PDF tool call contains no field updates"_s);
    expectFailure({{form->documentId(), values({{9, PdfTextValue {u"x"_s}}})}}, u"Read-only PDF field: Status"_s);
    expectFailure({{u"fremd"_s, values({{0, PdfTextValue {u"x"_s}}})}}, u"No attached PDF has the id fremd"_s);

    EXPECT_TRUE(dataFiles().isEmpty()) << dataFiles().join(u", "_s).toStdString();
    EXPECT_TRUE(generatedFolders().isEmpty());
    EXPECT_TRUE(form->changes().isEmpty());
}

TEST_F(PdfChatToolServiceTest, CancellationWhileCopyingLeavesNoFileAndNoChange)
{
    for (const int cancelAtCheck : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(cancelAtCheck);
        documents.clear();
        attach(u"a"_s, u"Eins.pdf"_s);
        attach(u"b"_s, u"Zwei.pdf"_s);
        attach(u"c"_s, u"Drei.pdf"_s);
        PdfFormSuggestions suggestions;
        for (const auto &document : documents)
            suggestions.emplace_back(document->documentId(), values({{0, PdfTextValue {u"Modell"_s}}}));
        // Checks: before the call, after the folder exists, after each of the three copies.
        int checks = 0;
        const auto isCurrent = [&] { return ++checks < cancelAtCheck; };

        EXPECT_THROW(awaitTask(tool.execute(attached(), isCurrent, suggestions)), PdfChatToolCancelled);

        EXPECT_EQ(checks, cancelAtCheck);
        EXPECT_TRUE(dataFiles().isEmpty()) << dataFiles().join(u", "_s).toStdString();
        EXPECT_TRUE(generatedFolders().isEmpty());
        for (const auto &document : documents)
            EXPECT_TRUE(document->changes().isEmpty());
    }
}

} // namespace
