/*
 * Gives settings tests a full set of services with a signed-in user, fake servers and a private
 * data folder. SetUp writes the server addresses first, then starts the services, then creates and
 * signs in the user. A test calls open() before find() or rowOf(), because these work on the
 * current dialog. The dialog's callbacks write to the fixture: questions collects the confirm
 * texts, answer decides them, and notesReloaded counts. TearDown destroys the dialog before it
 * waits for running checks to end.
 */
#pragma once

#include "core/accounts/local_auth_service.h"
#include "core/app_services.h"
#include "core/platform/preference_store.h"
#include "engine/engine.h"
#include "foundation/clock.h"
#include "ui/settings/settings_modal.h"
#include "ui/settings/settings_row.h"
#include "ui/shell/main.h"
#include "ui/shell/main_control_panel.h"

#include "support/await_task.h"
#include "support/servers/fake_ollama_server.h"
#include "support/servers/fake_speech_server.h"
#include "support/temp_app_data.h"
#include "support/wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

using namespace Qt::StringLiterals;

inline const auto password = u"richtiges Passwort"_s;
inline const auto adminPassword = u"Administrator-Passwort"_s;

// The services of one main engine on a temporary data folder, the servers pointed at local fakes,
// with a signed-in user; the dialog's questions are answered by the test.
class SettingsServicesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The addresses and the mirror folder are written before the services exist, so that the
        // services find them when they start and talk to the fakes.
        PreferenceStore preferences(appData.preferencesPath());
        ASSERT_TRUE(preferences.open());
        ASSERT_TRUE(preferences.setValue(u"ollamaBaseUrl"_s, ollama.baseUrl()));
        ASSERT_TRUE(preferences.setValue(u"whisperServerBaseUrl"_s, speech.baseUrl()));
        ASSERT_TRUE(preferences.setValue(u"noteFilesPath"_s, mirrorDir()));
        ollama.setDefault(u"/api/tags"_s, testsupport::FakeOllamaServer::jsonAnswer(
                                               {{"models", {{{"name", "llama3:8b"}, {"size", 1}}, {{"name", "gemma4:latest"}, {"size", 2}}}}}));
        // Accounts are made with few iterations: no test waits for the real count's hashing.
        constexpr int passwordIterations = 1000;
        services = new AppServices({appData.path(), appData.preferencesPath(), AppPaths::assetsDir()}, engine.messenger(),
                                   nullptr, passwordIterations);
        // Starting the services takes a while on a busy machine with the sanitizers.
        constexpr int setUpMs = 60000;
        testsupport::awaitTask(runStartupSteps(appStartupSteps(&engine, *services)), setUpMs);
        // The administrator password is read from the secrets, so unlockAdmin() in the tests works
        // only after this step.
        testsupport::awaitTask(services->secrets().setSecret(u"HALVIX_ADMIN_PASSWORD"_s, adminPassword), setUpMs);
        // Creating the account and signing in are separate steps, and the login needs the account
        // to exist.
        ASSERT_TRUE(testsupport::awaitTask(services->localAuth().createFirstUser(u"Dr. A"_s, password, password), setUpMs).ok);
        ASSERT_TRUE(testsupport::awaitTask(services->localAuth().login(u"Dr. A"_s, password), setUpMs).ok);
        ASSERT_TRUE(services->localAuth().currentUser());
    }

    // The checks the dialog started end before their services go.
    void TearDown() override
    {
        // The dialog works on the services, so it goes first; the checks it began are then waited
        // for.
        dialog.reset();
        EXPECT_TRUE(testsupport::waitUntil(
            [this] { return !services->reasoning().isLoading() && !services->transcription().connectionChecking(); }, 5000));
    }

    QString mirrorDir() const { return appData.filePath(u"Notizspiegel"_s); }

    // Builds and shows a dialog on the section. The new one is constructed before the assignment
    // destroys the old one; a test that needs the old one gone first resets dialog itself.
    // Pointers into the old dialog are invalid afterwards.
    SettingsModal &open(SettingsSectionType section = SettingsSectionType::general)
    {
        SettingsModalLinks links;
        // Answers at once instead of showing a message box, and keeps the question as "title:
        // text", the form the tests compare.
        links.confirm = [this](QWidget *, const ConfirmQuestion &question) {
            questions << question.title + u": "_s + question.text;
            return answer;
        };
        links.reloadNotes = [this]() -> QCoro::Task<> {
            ++notesReloaded;
            co_return;
        };
        dialog = std::make_unique<SettingsModal>(settingsServices(*services), section, std::move(links));
        dialog->show();
        return *dialog;
    }

    // Searches all levels below the dialog. A missing name is recorded as a failure and null is
    // returned, so a caller that uses the result directly still stops there.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        T *widget = dialog->findChild<T *>(name);
        if (!widget)
            ADD_FAILURE() << "no widget " << name.toStdString();
        return widget;
    }

    // Climbs from the control through its parents to the row around it, beginning with the control
    // itself; null if there is none.
    SettingsRow *rowOf(QWidget *control) const
    {
        for (QWidget *w = control; w; w = w->parentWidget()) {
            if (auto *row = qobject_cast<SettingsRow *>(w))
                return row;
        }
        return nullptr;
    }

    // Creates the folders on the way and dates the file ageDays back, which is how the retention
    // tests make old recordings.
    void writeFile(const QString &relativePath, const QByteArray &bytes = "x", int ageDays = 0)
    {
        const QString path = appData.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The bytes have to reach the file before its time is set, as a later write would bring
        // the time back to now.
        file.flush();
        file.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime);
    }

    bool exists(const QString &relativePath) const { return QFileInfo::exists(appData.filePath(relativePath)); }

    // Members are destroyed in reverse order, so the engine ends before the fake servers and the
    // folder it uses.
    testsupport::TempAppData appData;
    testsupport::FakeOllamaServer ollama;
    testsupport::FakeSpeechServer speech;
    halvix::Engine engine {u"main"_s};
    // A QPointer does not own the services; it becomes null when they are destroyed.
    QPointer<AppServices> services;
    std::unique_ptr<SettingsModal> dialog;
    QStringList questions;
    bool answer = true;
    int notesReloaded = 0;
};

} // namespace testsupport
