// The agent screen over a long conversation: the real agent page on the application's services,
// with a chat of 200 messages and 20 attachments (PDFs and 20-megapixel JPEG and PNG photos, four
// of the photos attached to the next message) and 500 stored chats in the history. It measures a
// keystroke in the composer (key event to processed, layout and painting included), a new message
// and its answer joining the conversation, opening the chat history until its list shows, and a
// photo attached to the next message until its chip shows.
#include "core/app_services.h"
#include "core/platform/preference_store.h"
#include "engine/engine.h"
#include "ui/assistant/chat_composer.h"
#include "ui/assistant/chat_history_dialog.h"
#include "ui/shell/agent_page_wiring.h"
#include "ui/shell/main.h"
#include "ui/shell/theme.h"

#include "support/servers/fake_ollama_server.h"
#include "support/temp_app_data.h"
#include "support/test_pdf_builder.h"

#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Of the ten photos four stay pending, so the messages carry 10 PDFs and 6 photos, 16 attachments
// in all.
constexpr int chatMessages = 200;
constexpr int storedChats = 500;
constexpr int pdfCount = 10;
constexpr int photoCount = 10;
constexpr int pendingPhotos = 4;
constexpr QSize photoSize {5184, 3888}; // 20.2 megapixels

const QString userLine = u"Bitte fasse den Befund vom %1. zusammen und formuliere daraus einen Absatz für den Arztbrief an "
                         "den Hausarzt, mit der Empfehlung zur Kontrolle in sechs Wochen."_s;
const QString answerParagraph
    = u"Sehr geehrte Frau Kollegin, wir berichten über Ihre Patientin, die sich am %1. in unserer Sprechstunde "
      "vorstellte. Anamnestisch bestehen seit drei Wochen belastungsabhängige Thoraxschmerzen ohne Ausstrahlung. "
      "Die körperliche Untersuchung war unauffällig, das Ruhe-EKG zeigte einen Sinusrhythmus ohne Erregungs"
      "rückbildungsstörungen. Laborchemisch fanden sich normwertige Troponinwerte. "_s;

// Local time with milliseconds, counted back from now, so a larger argument gives an older stamp.
QString isoMinutesAgo(int minutes)
{
    return QDateTime::currentDateTime().addSecs(-60LL * minutes).toString(Qt::ISODateWithMs);
}

// One to four paragraphs depending on the index, so that answers differ in height: index 7 gives 1
// + 7 % 4 = 4 paragraphs, each naming day 8. The day stays within 1 to 28.
QString answerText(int index)
{
    QString text;
    for (int paragraph = 0; paragraph < 1 + index % 4; ++paragraph)
        text += answerParagraph.arg(index % 28 + 1) + u"\n\n"_s;
    return text.trimmed();
}

// A photo of the given size: a gradient with shapes for a JPEG, flat colours for a PNG, which
// would otherwise outgrow what the agent accepts.
void writePhoto(const QString &path, const char *format)
{
    QImage image(photoSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, photoSize.width(), photoSize.height());
    gradient.setColorAt(0, QColor(200, 170, 150));
    gradient.setColorAt(1, QColor(60, 90, 140));
    if (qstrcmp(format, "PNG") == 0)
        painter.fillRect(image.rect(), QColor(120, 130, 140));
    else
        painter.fillRect(image.rect(), gradient);
    // Forty ellipses run down the diagonal. The last one, i = 39, has its centre at (5109, 3783),
    // still inside the image, and hue 351.
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(i * 9 % 360, 120, 200));
        painter.drawEllipse(QPoint(i * 131 % photoSize.width(), i * 97 % photoSize.height()), 300, 200);
    }
    // Painting has to be finished before the image is written to disk.
    painter.end();
    // Quality 90 applies to the JPEG; -1 leaves the PNG at the default setting.
    image.save(path, format, qstrcmp(format, "PNG") == 0 ? -1 : 90);
}

// Paths of the files written to disk, grouped by what the benchmark does with them later.
struct Attachments {
    QStringList inMessages;
    QStringList pending;
    QString spare; // a further photo, attached and taken off again
};

// Writes all files before anything is imported and sorts their paths into the three groups. The
// content is the same on every run.
Attachments writeAttachments(const QString &folder)
{
    QDir().mkpath(folder);
    Attachments files;
    for (int i = 0; i < pdfCount; ++i) {
        const QString path = QDir(folder).filePath(u"Befund %1.pdf"_s.arg(i + 1));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(testsupport::TestPdfBuilder({u"Befund %1"_s.arg(i + 1), u"Seite 2"_s})
                       .text(u"Diagnose"_s, u"I10.90"_s)
                       .text(u"Befund"_s, u"Sinusrhythmus, keine Erregungsrueckbildungsstoerungen, Troponin normal."_s, 0, true)
                       .checkbox(u"Kontrolle"_s, i % 2 == 0)
                       .build());
        files.inMessages << path;
    }
    // Runs one step further than photoCount to make the spare photo. Odd steps are PNG, even ones
    // JPEG: 0 to 3 are pending (two of each format), 4 to 9 go into messages, and 10 is the spare,
    // a JPEG.
    for (int i = 0; i <= photoCount; ++i) {
        const bool png = i % 2 == 1;
        const QString path = QDir(folder).filePath(u"Foto %1.%2"_s.arg(i + 1).arg(png ? u"png"_s : u"jpg"_s));
        writePhoto(path, png ? "PNG" : "JPG");
        if (i == photoCount)
            files.spare = path;
        else if (i < pendingPhotos)
            files.pending << path;
        else
            files.inMessages << path;
    }
    return files;
}

// Builds a conversation that alternates between user (even index) and assistant (odd index), one
// minute apart, with the last message one minute old. With an empty attachment list it is text
// only, as the stored chats use it.
QList<ReasoningMessage> conversation(int count, const QList<ReasoningAttachment> &attachments)
{
    QList<ReasoningMessage> messages;
    for (int i = 0; i < count; ++i) {
        const QString stamp = isoMinutesAgo(count - i);
        if (i % 2 == 1) {
            messages << ReasoningMessage(u"assistant"_s, answerText(i), stamp);
            continue;
        }
        QList<ReasoningAttachment> attached;
        const int slot = i / 2;
        // Every sixth user message takes the next attachment. 200 messages have 100 user slots,
        // and slots 0, 6, ... 96 offer 17 places, enough for the 16 attachments; the last of them
        // lands on slot 90, message 180.
        if (slot % 6 == 0 && slot / 6 < attachments.size())
            attached << attachments[slot / 6];
        messages << ReasoningMessage(u"user"_s, userLine.arg(i % 28 + 1), stamp, std::nullopt, attached);
    }
    return messages;
}

// Holds everything the benchmarks share. The calls build on each other: start() creates the
// services, fill() puts data into them, and openPage() shows the page on that data. Members are
// destroyed in reverse order, so the page goes before the engine, the fake server and the data
// folder.
struct Fixture {
    testsupport::TempAppData appData;
    testsupport::FakeOllamaServer ollama;
    halvix::Engine engine {u"main"_s};
    QPointer<AppServices> services;
    Attachments attachments;
    std::unique_ptr<QWidget> page;

    void start()
    {
        // Both server addresses are set before the services are created on the same preferences
        // path, so that they lead to the local fake server.
        PreferenceStore preferences(appData.preferencesPath());
        preferences.open();
        preferences.setValue(u"ollamaBaseUrl"_s, ollama.baseUrl());
        preferences.setValue(u"whisperServerBaseUrl"_s, ollama.baseUrl());
        services = new AppServices({appData.path(), appData.preferencesPath(), AppPaths::assetsDir()}, engine.messenger());
        // Blocks until the startup steps are done, because fill() uses the services right away.
        QCoro::waitFor(runStartupSteps(appStartupSteps(&engine, *services)));
    }

    void fill()
    {
        attachments = writeAttachments(appData.filePath(u"Anhänge"_s));
        ChatHistoryService &history = services->chatHistory();
        for (int i = 0; i < storedChats; ++i) {
            // Each chat gets an id from its own hour, from one hour ago back to 500 hours ago.
            const QString id = ChatHistoryService::newId(QDateTime::currentDateTime().addSecs(-3600LL * (i + 1)));
            // Chat lengths cycle from 2 to 61 messages.
            QCoro::waitFor(history.save(id, conversation(2 + i % 60, {})));
        }
        // The conversation's documents were attached earlier in it; four photos wait for the next message.
        AgentDocumentStore &documents = services->agentDocuments();
        // The order matters here: the document list is read after this import and before the
        // pending photos are added, so the conversation refers only to documents that were already
        // sent.
        QCoro::waitFor(documents.importPaths(attachments.inMessages, false));
        QList<ReasoningAttachment> sent;
        for (const AgentDocument &document : documents.documents())
            sent << document.metadata();
        services->settings().setAiAgentConversation(conversation(chatMessages, sent));
        QCoro::waitFor(documents.importPaths(attachments.pending, true));
    }

    void openPage()
    {
        // The theme is applied before the page is created, and settling at the end keeps the first
        // layout and painting out of the first measurement.
        AppTheme::lightTheme().applyToApplication();
        page.reset(createAiAgentPage(*services));
        page->resize(1100, 800);
        page->show();
        settle();
    }

    // The widgets are looked up by object name and dereferenced without a check, so these names
    // must match the ones the page sets.
    ChatComposer &composer() const { return *page->findChild<ChatComposer *>(u"ai-agent-composer"_s); }
    QScrollBar &messagesBar() const
    {
        return *page->findChild<QScrollArea *>(u"ai-agent-messages"_s)->verticalScrollBar();
    }
    // Counts user messages and answers as frames in the page, which lets a benchmark compare what
    // is displayed with what is stored.
    int shownMessages() const
    {
        return int(page->findChildren<QFrame *>(u"ai-agent-user-message"_s).size()
            + page->findChildren<QFrame *>(u"ai-agent-answer"_s).size());
    }
    int pendingChips() const { return int(page->findChildren<QFrame *>(u"ai-agent-pending-chip"_s).size()); }

    // Delivers posted events first and then processes what else is waiting, so work triggered by a
    // change runs inside the timed section.
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// Benchmark functions receive only their state, so the fixture reaches them through this pointer.
// main sets it before the benchmarks run and keeps ownership.
Fixture *g_fixture = nullptr;

void BM_KeystrokeInComposer(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    ChatComposer &composer = fixture.composer();
    // Starts from an empty, focused composer, so that the text length at the end equals the number
    // of keys typed.
    composer.setFocus();
    composer.clear();
    Fixture::settle();
    int typed = 0;
    for (auto _ : state) {
        // Cycles through the letters A to Z: key 27 (typed = 26) is A again.
        QTest::keyClick(&composer, Qt::Key(Qt::Key_A + typed % 26), Qt::NoModifier);
        Fixture::settle();
        ++typed;
    }
    // A lost key would make the timing meaningless, so the run is reported as an error instead.
    if (composer.toPlainText().size() != typed)
        state.SkipWithError("the composer did not take every key");
    state.counters["messages_shown"] = fixture.shownMessages();
    state.counters["pending_chips"] = fixture.pendingChips();
    composer.clear();
}
// The text grows by one character per round, so the fixed count also fixes how long it gets.
BENCHMARK(BM_KeystrokeInComposer)->Unit(benchmark::kMillisecond)->Iterations(200);

// A message and the model's answer join the conversation as the screen's controller stores them.
void BM_NewMessageAndAnswer(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    SettingsStore &settings = fixture.services->settings();
    int sent = 0;
    for (auto _ : state) {
        // Each round starts from the stored conversation and adds to it; nothing is removed
        // afterwards, so later rounds work on a longer chat.
        QList<ReasoningMessage> messages = settings.aiAgentConversation();
        messages << ReasoningMessage(u"user"_s, userLine.arg(++sent), isoMinutesAgo(0));
        settings.setAiAgentConversation(messages);
        Fixture::settle();
        // The same list is stored a second time with the answer added, so one round covers two
        // updates of the page.
        messages << ReasoningMessage(u"assistant"_s, answerText(sent), isoMinutesAgo(0));
        settings.setAiAgentConversation(messages);
        Fixture::settle();
    }
    QScrollBar &bar = fixture.messagesBar();
    // Checks both that each stored message has its frame and that the view has scrolled to the
    // end.
    if (fixture.shownMessages() != settings.aiAgentConversation().size() || bar.value() != bar.maximum())
        state.SkipWithError("the list does not show the newest message");
    state.counters["messages_shown"] = fixture.shownMessages();
}
BENCHMARK(BM_NewMessageAndAnswer)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenChatHistory(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    AppServices &services = *fixture.services;
    int rows = 0;
    for (auto _ : state) {
        ChatHistoryDialog dialog({services.chatHistory(), services.i18n(), services.desktopIntegration()},
            services.settings().aiAgentConversationId(), {}, &askToConfirm, fixture.page.get());
        dialog.show();
        // The list loads while events are processed, so the loop keeps them running until the
        // dialog reports that it is done.
        while (dialog.isLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        Fixture::settle();
        state.PauseTiming();
        // Counting the rows is not part of opening the dialog, so the clock is paused for it.
        rows = int(dialog.visibleEntries().size());
        state.ResumeTiming();
    }
    state.counters["chats_listed"] = rows;
}
BENCHMARK(BM_OpenChatHistory)->Unit(benchmark::kMillisecond)->Iterations(10);

// One more 20-megapixel photo attached to the next message, until its chip shows beside the
// others; taken off again between the rounds.
void BM_AttachPhoto(benchmark::State &state)
{
    Fixture &fixture = *g_fixture;
    AgentDocumentStore &documents = fixture.services->agentDocuments();
    bool shown = true;
    for (auto _ : state) {
        // Waits for the import itself; settling afterwards lets the page add the chip.
        QCoro::waitFor(documents.importPaths({fixture.attachments.spare}, true));
        Fixture::settle();
        state.PauseTiming();
        // Expects 4 + 1 = 5 chips. One failed round keeps the flag false to the end.
        shown = shown && fixture.pendingChips() == pendingPhotos + 1;
        // Removes the photo just added, the last pending one, so the next round starts with four
        // again.
        documents.removePending(documents.pending().last().id, true);
        Fixture::settle();
        state.ResumeTiming();
    }
    if (!shown)
        state.SkipWithError("the photo's chip is missing");
}
BENCHMARK(BM_AttachPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Qt chooses its platform plugin when the application object is created, so the default must
    // be set before that. A value from the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Created after the application object, which widgets need, and therefore destroyed before it.
    Fixture fixture;
    const auto start = std::chrono::steady_clock::now();
    fixture.start();
    fixture.fill();
    fixture.openPage();
    std::cout << "Chat of " << fixture.shownMessages() << " messages, "
              << fixture.services->agentDocuments().documents().size() << " documents, " << fixture.pendingChips()
              << " photos pending, " << storedChats << " stored chats; filled in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
    g_fixture = &fixture;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The page is deleted while the services it was built on are still there.
    fixture.page.reset();
    return 0;
}
