/*
 * Wires the database, the stores and the services for tests of the notes screens on a temporary
 * folder, with a clock that tests move by hand and a local fake in place of the language model.
 * Setup opens the database before translations and notes are loaded. Test notes go directly into
 * the database, after which the note store is loaded again.
 */
#pragma once

#include "services/database_service.h"
#include "services/desktop_integration_service.h"
#include "services/i18n_service.h"
#include "services/markdown_mirror_service.h"
#include "services/note_search_service.h"
#include "services/reasoning_service.h"
#include "stores/note_store.h"
#include "stores/settings_store.h"
#include "stores/transcription_store.h"
#include "utils/app_paths.h"

#include "support/await_task.h"
#include "support/fake_ollama_server.h"
#include "support/manual_clock.h"
#include "support/temp_app_data.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The stores and services the notes screens use, on a temporary folder, with the language
// model served by a local fake.
class NotesUiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first, because the note store loads from this database.
        testsupport::awaitTask(database.init());
        testsupport::awaitTask(i18n.init());
        testsupport::awaitTask(notes.initialize());
    }

    // A note straight in the database, a minute newer than the one before; the store reloads.
    qint64 addNote(const QString &title, const QString &content, qint64 folder = 1)
    {
        clock.advance(std::chrono::minutes(1));
        // The title goes in as the first text of the note; the update then names only the content.
        const qint64 id = database.saveNote(title, folder).id;
        database.updateNote(id, {.content = content});
        // The note was written past the store, which would otherwise not show it.
        testsupport::awaitTask(notes.initialize());
        return id;
    }

    // The declaration order matters: each later member takes references to, or paths from, the
    // ones above it and is destroyed before them.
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
    // The settings are asked for through a callback that reads the fake server's address at each
    // call. The other hooks stay empty.
    ReasoningService reasoning {i18n, {
                                          .settings = [this] {
                                              ReasoningSettings values;
                                              values.ollamaBaseUrl = ollama.baseUrl();
                                              return values;
                                          },
                                          .normalizeBaseUrl = {},
                                          .modelsListed = {},
                                          .timeouts = {},
                                      }};
    HostMessengerBinding noHost;
    DesktopIntegrationService desktop {appData.path(), noHost, i18n, {}, {}, {}};
};
