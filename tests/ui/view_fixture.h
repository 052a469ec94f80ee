#pragma once

#include "core/history/transcription_store.h"
#include "core/platform/database_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"
#include "ui/dictation/dictation_control.h"
#include "ui/history/history_view.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/find_widget.h"
#include "support/temp_app_data.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace viewtest {

// A dictation whose state the test sets; it records what the screens asked of it.
class FakeDictationControl final : public DictationControl {
public:
    bool isRecording() const override { return recording; }
    bool isProcessing() const override { return processing; }
    qint64 elapsedMs() const override { return elapsed; }
    void toggleRecording() override { ++toggles; }
    void cancelRecording() override { ++cancels; }
    bool dictationKeyUnavailable() const override { return keyUnavailable; }

    void set(bool isRecording, bool isProcessing, qint64 elapsedMs = 0)
    {
        recording = isRecording;
        processing = isProcessing;
        elapsed = elapsedMs;
        Q_EMIT changed();
    }

    bool recording = false;
    bool processing = false;
    qint64 elapsed = 0;
    int toggles = 0;
    int cancels = 0;
    bool keyUnavailable = false;
};

// Records the copied texts and the entries whose audio was asked for.
class RecordingHistoryDesktop final : public HistoryDesktop {
public:
    void copyToClipboard(const QString &text) override { copied.append(text); }
    void showAudioInFolder(qint64 id) override { audioShown.append(id); }

    QStringList copied;
    QList<qint64> audioShown;
};

using testsupport::find;

// The stores of one start of the application on a fresh folder, with the clock of the test.
class ViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::awaitTask(database.init());
        testsupport::awaitTask(i18n.init());
        testsupport::awaitTask(settings.init());
    }

    // The interface language reaches the translations, as in the application.
    SettingsStoreLinks languageLinks()
    {
        SettingsStoreLinks links;
        links.setUiLocale = [this](const QString &code) -> QCoro::Task<> { co_await i18n.setLocale(code); };
        return links;
    }

    void useLanguage(const QString &code) { testsupport::awaitTask(settings.setUiLanguage(code)); }

    // Shows the screen in a window of its own, active, so that focus and key presses reach it.
    template <typename W>
    W &show(std::unique_ptr<W> &holder, std::unique_ptr<W> widget, QSize size = {1000, 760})
    {
        holder = std::move(widget);
        holder->resize(size);
        holder->show();
        QApplication::setActiveWindow(holder.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(holder.get()));
        return *holder;
    }

    testsupport::TempAppData appData;
    ManualClock clock {QDateTime(QDate(2025, 5, 5), QTime(10, 0))};
    DatabaseService database {appData.path(), clock};
    TranscriptionStore transcriptions {database};
    I18nService i18n {AppPaths::assetsDir()};
    SettingsStore settings {appData.preferencesPath(), languageLinks()};
    FakeDictationControl dictation;
    RecordingHistoryDesktop desktop;
};

} // namespace viewtest
