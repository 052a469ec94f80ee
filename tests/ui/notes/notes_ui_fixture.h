/*
 * Brings up a database, translations, the note store and a language-model client for one test, all
 * bound to a temporary folder and a clock moved by hand. Members are built top down, each from
 * ones above it, and SetUp then waits for their asynchronous loading to end. Tests put notes in
 * through addNote or storeNote, which write to the database directly and not through the store.
 */
#pragma once

#include "core/assistant/language_model/reasoning_service.h"
#include "core/history/transcription_store.h"
#include "core/notes/markdown_mirror_service.h"
#include "core/notes/note_search_service.h"
#include "core/notes/note_store.h"
#include "core/platform/database_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/servers/fake_ollama_server.h"
#include "support/temp_app_data.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The stores and services the notes screens use, on a temporary folder, with the language
// model served by a local fake.
class NotesUiFixture : public ::testing::Test {
protected:
    // The database is opened first because the note store loads from it. Each task is awaited, so
    // a test body starts with loading finished.
    void SetUp() override
    {
        testsupport::awaitTask(database.init());
        testsupport::awaitTask(i18n.init());
        testsupport::awaitTask(notes.initialize());
    }

    // A note straight in the database, a minute newer than the one before; the store reloads.
    qint64 addNote(const QString &title, const QString &content, qint64 folder = 1)
    {
        const qint64 id = storeNote(title, content, folder);
        testsupport::awaitTask(notes.initialize());
        return id;
    }

    // The same without the reload, for many notes the store is to load at once.
    qint64 storeNote(const QString &title, const QString &content, qint64 folder = 1)
    {
        // Moved before saving, so that notes get distinct times and the newest-first list has a
        // fixed order: three notes land at minutes 1, 2 and 3.
        clock.advance(std::chrono::minutes(1));
        const qint64 id = database.saveNote(title, folder).id;
        database.updateNote(id, {.content = content});
        return id;
    }

    // Stays first: the members below take their paths from it, and as the first member it is
    // destroyed last.
    testsupport::TempAppData appData;
    ManualClock clock;
    DatabaseService database {appData.filePath(QStringLiteral("data")), clock};
    MarkdownMirrorService mirror {database, appData.filePath(QStringLiteral("docs")), appData.path()};
    NoteStore notes {database, mirror};
    NoteSearchService noteSearch {database};
    TranscriptionStore transcriptions {database};
    I18nService i18n {AppPaths::assetsDir()};
    SettingsStore settings {appData.preferencesPath()};
    testsupport::FakeOllamaServer ollama;
    ReasoningService reasoning {i18n, {.client = {
                                          .settings = [this] {
                                              ReasoningSettings values;
                                              values.ollamaBaseUrl = ollama.baseUrl();
                                              return values;
                                          },
                                          .normalizeBaseUrl = {},
                                          .modelsListed = {},
                                          .timeouts = {},
                                      }}};
    HostMessengerBinding noHost;
    DesktopIntegrationService desktop {appData.path(), noHost, i18n, {}, {}, {}};
};
