/*
 * Drives the server address editor as a user would and checks what is stored, tested and shown
 * afterwards. The callbacks in the editor's configuration lead back into the fixture: they read
 * and write its settings store and append to its list of tested addresses. A flag selects the
 * language model or the Whisper server, and both go through the same editor code. Saving runs
 * either as an awaited task or from a key press or button click, in which case the test polls the
 * store until the new address appears.
 */
#include "ui/settings/server_endpoint_editor.h"

#include "core/platform/constants.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"

#include "support/await_task.h"
#include "support/temp_app_data.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// One server editor over a real settings store; the check of a server only records the address
// it was given, so no address but the typed text is ever contacted.
class ServerEndpointEditorTest : public ::testing::Test {
protected:
    // Both services have to be loaded before makeEditor() runs, since the editor takes the i18n
    // service and gets its address from the store.
    void SetUp() override
    {
        awaitTask(settings.init());
        awaitTask(i18n.init());
    }

    // The callbacks capture the fixture and the editor is given its i18n member, so the editor
    // must not outlive the fixture. Keeping the returned pointer in a local of the test ensures
    // that.
    std::unique_ptr<ServerEndpointEditor> makeEditor(bool languageModel)
    {
        const int port = languageModel ? AppConstants::ollamaDefaultPort : AppConstants::whisperDefaultPort;
        ServerEndpointConfig config {
            .defaultPort = port,
            .defaultAddress = languageModel ? AppConstants::defaultOllamaBaseUrl() : AppConstants::defaultWhisperServerBaseUrl(),
            .defaultButtonGerman = u"Standard"_s,
            .defaultButtonEnglish = u"Default"_s,
            .portHint = QString::number(port),
            .hostFieldName = u"host"_s,
            .portFieldName = u"port"_s,
            .saveButtonName = u"save"_s,
            .footnoteGerman = u"Hinweis"_s,
            .footnoteEnglish = u"Note"_s,
            .storedAddress = [this, languageModel] {
                // Read on each call rather than copied once, so the editor can pick up a change
                // made directly in the store.
                return languageModel ? settings.ollamaBaseUrl() : settings.whisperServerBaseUrl();
            },
            .store = [this, languageModel](const QString &url) {
                languageModel ? settings.setOllamaBaseUrl(url) : settings.setWhisperServerBaseUrl(url);
            },
            .test = [this](QString url) -> QCoro::Task<> {
                // The address is taken by value so that it lives in the coroutine's own frame.
                // Nothing is awaited, so the test of a server finishes at once.
                tested << url;
                co_return;
            },
        };
        auto editor = std::make_unique<ServerEndpointEditor>(std::move(config), i18n);
        // A child widget counts as visible only while its parents are shown, so without this the
        // checks for a visible hint or warning would fail.
        editor->show();
        return editor;
    }

    static QLineEdit *field(QWidget &editor, const QString &name) { return editor.findChild<QLineEdit *>(name); }
    static QLabel *label(QWidget &editor, const QString &name) { return editor.findChild<QLabel *>(name); }

    // Replaces the content through key events, because setText() would not emit textEdited() as
    // typing does. An empty text just leaves the field cleared.
    static void type(QLineEdit *field, const QString &text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Declared before the store because members are constructed in this order and the store's path
    // comes from here. Destruction runs the other way, so the store goes first.
    testsupport::TempAppData appData;
    SettingsStore settings {appData.preferencesPath()};
    I18nService i18n {AppPaths::assetsDir()};
    QStringList tested;
};

TEST_F(ServerEndpointEditorTest, SaveStoresTheNormalisedAddressOrShowsTheFirstFault)
{
    struct Case {
        bool languageModel;
        QString host;
        QString port;
        QString stored; // empty: refused
        QString shownHost;
        QString shownPort;
        QString error;
        // Expected for plain http to another machine. It stays off for https, for the loopback
        // hosts ::1 and localhost, and for refused input.
        bool unencryptedWarning;
    };
    const Case cases[] = {
        {false, u"192.168.1.20"_s, u""_s, u"http://192.168.1.20:8178"_s, u"192.168.1.20"_s, u"8178"_s, {}, true},
        {false, u"192.168.1.20"_s, u"9000"_s, u"http://192.168.1.20:9000"_s, u"192.168.1.20"_s, u"9000"_s, {}, true},
        {true, u"https://10.0.0.7/api/"_s, u""_s, u"https://10.0.0.7:11434/api"_s, u"https://10.0.0.7/api"_s, u"11434"_s, {}, false},
        {false, u"10.0.0.5:9000"_s, u"8000"_s, u"http://10.0.0.5:9000"_s, u"10.0.0.5"_s, u"9000"_s, {}, true},
        {false, u"::1"_s, u""_s, u"http://[::1]:8178"_s, u"::1"_s, u"8178"_s, {}, false},
        {true, u"localhost"_s, u"8178"_s, u"http://localhost:8178"_s, u"localhost"_s, u"8178"_s, {}, false},
        {false, u"ftp://10.0.0.5"_s, u""_s, {}, {}, {}, u"Nur http:// oder https:// wird unterstützt."_s, false},
        {false, u"my host"_s, u""_s, {}, {}, {}, u"Ungültige IP-Adresse oder Hostname."_s, false},
        {false, u"   "_s, u""_s, {}, {}, {}, u"Bitte eine gültige IP-Adresse oder einen Hostnamen eingeben."_s, false},
        {true, u"10.0.0.5"_s, u"70000"_s, {}, {}, {}, u"Bitte einen gültigen Port (1–65535) eingeben."_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString(c.host + u" / "_s + c.port).toStdString());
        // The store outlives the single case, so both addresses go back to their defaults. A
        // refused case can then prove that nothing was written.
        settings.setWhisperServerBaseUrl(AppConstants::defaultWhisperServerBaseUrl());
        settings.setOllamaBaseUrl(AppConstants::defaultOllamaBaseUrl());
        tested.clear();
        // A new editor for each case starts without the error or field texts of the case before.
        auto editor = makeEditor(c.languageModel);
        type(field(*editor, u"host"_s), c.host);
        type(field(*editor, u"port"_s), c.port);
        awaitTask(editor->saveAndTest());

        const QString stored = c.languageModel ? settings.ollamaBaseUrl() : settings.whisperServerBaseUrl();
        if (c.stored.isEmpty()) {
            EXPECT_EQ(stored, c.languageModel ? AppConstants::defaultOllamaBaseUrl() : AppConstants::defaultWhisperServerBaseUrl());
            EXPECT_TRUE(tested.isEmpty()) << "nothing refused is tested";
            EXPECT_EQ(label(*editor, u"host-hint"_s)->text(), c.error);
            EXPECT_EQ(editor->error(), c.error);
        } else {
            EXPECT_EQ(stored, c.stored);
            EXPECT_EQ(tested, QStringList {c.stored});
            EXPECT_EQ(field(*editor, u"host"_s)->text(), c.shownHost);
            EXPECT_EQ(field(*editor, u"port"_s)->text(), c.shownPort);
            EXPECT_FALSE(editor->error());
            EXPECT_FALSE(label(*editor, u"host-hint"_s)->isVisible()) << "saved: no hint";
        }
        EXPECT_EQ(label(*editor, u"host-insecure"_s)->isVisible(), c.unencryptedWarning);
    }
}

TEST_F(ServerEndpointEditorTest, AnErrorStaysWhileTypingAndTheUnsavedHintFollowsASuccessfulSave)
{
    auto editor = makeEditor(false);
    QLineEdit *host = field(*editor, u"host"_s);
    QLabel *hint = label(*editor, u"host-hint"_s);
    EXPECT_FALSE(hint->isVisible()) << "the stored address, unchanged";

    type(host, u"ftp://x"_s);
    awaitTask(editor->saveAndTest());
    // This host is valid, yet the message remains, because only the next save judges the text
    // again.
    type(host, u"127.0.0.2"_s);
    EXPECT_EQ(hint->text(), u"Nur http:// oder https:// wird unterstützt."_s) << "typing keeps the error";

    // The key press returns no task to await, hence the polling. The port was not typed in this
    // test, so the address gets 8178.
    QTest::keyClick(field(*editor, u"port"_s), Qt::Key_Return);
    EXPECT_TRUE(testsupport::waitUntil([&] { return settings.whisperServerBaseUrl() == u"http://127.0.0.2:8178"_s; }))
        << "Enter in the port field saves like the button";
    EXPECT_FALSE(hint->isVisible());

    type(host, u"127.0.0.3"_s);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), u"Ungespeicherte Änderung – klicken Sie auf „Speichern & testen“."_s);
}

TEST_F(ServerEndpointEditorTest, TheDefaultButtonShowsForAnyOtherAddressAndGoesBack)
{
    auto editor = makeEditor(false);
    // The name is built from the configured save button name plus "-default", just as "host-hint"
    // and "host-insecure" build on the host field's name.
    auto *reset = editor->findChild<QPushButton *>(u"save-default"_s);
    EXPECT_FALSE(reset->isVisible()) << "the default address is stored";

    // Written past the editor, so refresh() is needed to make it compare the stored address with
    // the default again. The comparison is by text, so localhost counts as different from
    // 127.0.0.1.
    settings.setWhisperServerBaseUrl(u"http://localhost:8178"_s);
    editor->refresh();
    EXPECT_TRUE(reset->isVisible()) << "localhost is not the default text";

    reset->click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return settings.whisperServerBaseUrl() == AppConstants::defaultWhisperServerBaseUrl(); }));
    // Going back to the default also tests the server, once, as a normal save does.
    EXPECT_EQ(tested, QStringList {AppConstants::defaultWhisperServerBaseUrl()});
    EXPECT_EQ(field(*editor, u"host"_s)->text(), u"127.0.0.1"_s);
    EXPECT_EQ(field(*editor, u"port"_s)->text(), u"8178"_s);
    EXPECT_FALSE(reset->isVisible());
}

} // namespace
