// Every screen in one language shows no text of the other language's table, and none of the
// other language's tell-tale words: the whole program is walked through the real screens.
#include "ui/settings/settings_services_fixture.h"

#include "core/accounts/local_auth_service.h"
#include "core/history/transcription_store.h"
#include "core/notes/note_store.h"
#include "core/settings/settings_store.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/control_panel.h"
#include "ui/shell/gates.h"
#include "ui/shell/main_control_panel.h"
#include "ui/shell/onboarding.h"
#include "ui/shell/theme.h"

#include "support/saved_look.h"
#include "support/saved_picture.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace Qt::StringLiterals;

namespace {

using Table = std::map<QString, QString>;

// A file that cannot be opened is reported and gives an empty table. Values that are not strings
// become empty texts. SetUp() stops the test on an empty table.
Table readTable(const QString &language)
{
    QFile file(AppPaths::assetPath(u"locales/"_s + language + u"/translation.json"_s));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    Table table;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        table.emplace(it.key(), it.value().toString());
    return table;
}

// The letters of a table text outside its placeholders.
qsizetype fixedLetters(QString text)
{
    // Placeholders are cut out first, since their names are never shown: "{{ count }} Tage" leaves
    // " Tage" and so counts 4 letters. expectNothingOf() uses the count to skip texts that are too
    // short to be told apart.
    text.remove(QRegularExpression(u"\\{\\{.*?\\}\\}"_s));
    return std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); });
}

// A table text as a pattern for a whole screen text: "{{ name }}" stands for any text.
QRegularExpression patternOf(const QString &text)
{
    QString pattern = QRegularExpression::escape(text);
    pattern.replace(QRegularExpression(u"\\\\\\{\\\\\\{.*?\\\\\\}\\\\\\}"_s), u".*"_s);
    // Anchoring demands that the whole screen text matches, so a short table text inside a longer
    // sentence is no hit. The dot has to match line breaks too, because an inserted value can span
    // several lines.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::DotMatchesEverythingOption);
}

// What a person reads on one screen: texts, placeholders, entries, tooltips and titles of
// every widget that is shown, together with where each was seen.
class ScreenTexts {
public:
    // Adds to what earlier calls found, so one object gathers the whole walk. isVisibleTo() asks
    // whether a widget would show if root did, which leaves out hidden pages but works without
    // root being on screen. Of root itself only the window title is read.
    void collect(QWidget *root, const QString &where)
    {
        add(root->windowTitle(), where + u" title"_s);
        const QList<QWidget *> widgets = root->findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            if (widget->isVisibleTo(root))
                collectOne(widget, where);
        }
    }

    struct Seen {
        QString text;
        QString where;
    };
    const QList<Seen> &texts() const { return m_texts; }

private:
    // The casts are independent tests and not a chain, and tooltip and accessible name are read
    // for every widget. Text typed into fields is left out on purpose of the check: only
    // placeholders belong to the interface. The place is named by the object name or, without one,
    // by the class.
    void collectOne(QWidget *widget, const QString &where)
    {
        const QString at = where + u" / "_s + (widget->objectName().isEmpty() ? QString::fromUtf8(widget->metaObject()->className())
                                                                             : widget->objectName());
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(label->text(), at);
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(button->text(), at);
        if (auto *field = qobject_cast<QLineEdit *>(widget))
            add(field->placeholderText(), at);
        if (auto *field = qobject_cast<QPlainTextEdit *>(widget))
            add(field->placeholderText(), at);
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            add(combo->placeholderText(), at);
            // All entries are read, also those that only the opened list would show.
            for (int i = 0; i < combo->count(); ++i)
                add(combo->itemText(i), at);
        }
        if (auto *list = qobject_cast<QListWidget *>(widget)) {
            for (int i = 0; i < list->count(); ++i)
                add(list->item(i)->text(), at);
        }
        // A rich tooltip is reduced to its plain text, so that tags and attributes are not taken
        // for words of the interface.
        QTextDocument toolTip;
        toolTip.setHtml(widget->toolTip());
        add(Qt::mightBeRichText(widget->toolTip()) ? toolTip.toPlainText() : widget->toolTip(), at + u" tooltip"_s);
        add(widget->accessibleName(), at + u" name"_s);
    }

    // Blank texts are dropped. The rest is trimmed, since the anchored patterns of
    // expectNothingOf() would miss a text with a space at its edge.
    void add(const QString &text, const QString &where)
    {
        if (!text.trimmed().isEmpty())
            m_texts.append({text.trimmed(), where});
    }

    QList<Seen> m_texts;
};

// Counts the paint events of a widget.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false passes the event on, so the widget still paints and behaves as if nobody
    // were counting.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Words of one language that the other language's screens never show.
struct ForeignWords {
    // Matched as whole words and with case, so the polite "Sie" counts and "sie" does not.
    QRegularExpression words;
    // Letters that give the language away wherever they stand, even in a word that is not listed.
    QRegularExpression letters;
};

const ForeignWords &germanWords()
{
    // Built once and kept, as the expressions are used on every text. The Unicode option makes
    // umlauts count as word characters; without it a word boundary could fall in the middle of a
    // German word.
    static const ForeignWords words {
        QRegularExpression(u"\\b(und|oder|der|die|das|den|dem|nicht|Sie|mit|für|ist|wird|werden|kein|keine|eine|"
                           u"einen|Ihr|Ihre|Ihren|bitte|Bitte|Alle|Neue|Neuer|Neues|Weiter|Lokal|Tage|Dateien|"
                           u"Senden|Ordner|Notiz|Diktat|Felder|Seiten|Modelle|Einträge|Verbindung)\\b"_s,
                           QRegularExpression::UseUnicodePropertiesOption),
        QRegularExpression(u"[äöüÄÖÜß]"_s)};
    return words;
}

const ForeignWords &englishWords()
{
    // English has no letters that German lacks, so the second expression is an empty negative
    // lookahead, which can never match. That lets expectNothingOf() treat both languages alike.
    static const ForeignWords words {
        QRegularExpression(u"\\b(the|and|with|your|is|are|not|for|Please|New|All|Delete|Save|Cancel|Close|Send|"
                           u"Folder|Note|Files|Days|Local|Connection|fields|pages|models|entries)\\b"_s),
        QRegularExpression(u"(?!)"_s)};
    return words;
}

// The control panel, the settings in every section, the first-run setup and the questions and
// dialogs they open, in one interface language.
class InterfaceLanguageTest : public testsupport::SettingsServicesFixture {
protected:
    void SetUp() override
    {
        // The speech server answers its health check, so its row shows no message of the
        // speech service (which writes German only).
        speech.route("GET", u"/health"_s, testsupport::HttpResponse::json(R"({"status":"ok"})"));
        testsupport::SettingsServicesFixture::SetUp();
        german = readTable(u"de"_s);
        english = readTable(u"en"_s);
        // An empty table would leave nothing to compare, and the search for foreign texts would
        // pass without having checked anything.
        ASSERT_FALSE(german.empty());
        ASSERT_FALSE(english.empty());
    }

    void TearDown() override
    {
        // The panel was created from the services, so it has to go before the base class takes the
        // fixture down.
        panel.reset();
        testsupport::SettingsServicesFixture::TearDown();
    }

    void useLanguage(const QString &code)
    {
        testsupport::awaitTask(services->settings().setUiLanguage(code));
        ASSERT_EQ(services->i18n().locale(), code);
    }

    // Reads the screen and keeps a picture of it for a person to look at.
    void seen(QWidget *screen, const QString &where)
    {
        screens.collect(screen, where);
        const QString folder = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"languages"_s);
        QDir().mkpath(folder);
        // The locale in front keeps the pictures of the two languages apart: "de" and "settings 3
        // unlocked" give "de-settings-3-unlocked.png". A repeated name in the same language
        // overwrites the earlier picture.
        QString name = services->i18n().locale() + u'-' + where;
        name.replace(QRegularExpression(u"[^A-Za-z0-9-]+"_s), u"-"_s);
        testsupport::savePicture(screen->grab(), QDir(folder).filePath(name + u".png"_s));
    }

    // Runs what the screens posted (layouts, repaints, deferred deletions and what they start in
    // turn) until a pass of the event loop finds nothing left to do.
    void settle()
    {
        // Deferred deletions are sent explicitly, because processEvents() alone does not carry out
        // those posted at the current loop level. processEvents() returns false when it handled
        // nothing, which ends the loop. The limit of 1000 passes turns endless reposting into a
        // failure instead of a hang.
        QAbstractEventDispatcher *const dispatcher = QAbstractEventDispatcher::instance();
        for (int pass = 0; pass < 1000; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (!dispatcher->processEvents(QEventLoop::AllEvents))
                return;
        }
        ADD_FAILURE() << "the screens kept posting work";
    }

    // Opens what trigger opens as a modal window, reads it and closes it again.
    void collectModal(const QString &where, const std::function<void()> &trigger)
    {
        // trigger() may not return until the window is closed, so the reading is done by a timer
        // that fires inside the window's own event loop. It must be started before trigger(), or
        // nothing would ever close the window.
        bool opened = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || opened)
                return;
            // Set before settle(), which runs events and with them this timer again: the window is
            // still the active one then, and without the flag it would be read a second time from
            // within the first reading.
            opened = true;
            settle();
            seen(modal, where);
            modal->close();
        });
        poll.start();
        trigger();
        poll.stop();
        EXPECT_TRUE(opened) << where.toStdString() << " opened no window";
    }

    void collectControlPanel()
    {
        // An entry gives the home view a history to show and to clear. Its text holds no word of
        // either language, so it cannot disturb the check.
        services->transcriptions().addTranscription({.text = u"RR 120/80"_s});
        panel.reset(createControlPanel(*services));
        panel->resize(1100, 800);
        panel->show();
        auto *controlPanel = qobject_cast<ControlPanel *>(panel.get());
        ASSERT_TRUE(controlPanel);
        // Each view is settled before it is read, since switching posts layouts and deletions that
        // would otherwise leave the old state in the texts and the picture.
        for (const ControlPanelView view : {ControlPanelView::home, ControlPanelView::personalNotes,
                                            ControlPanelView::textSnippets, ControlPanelView::aiAgent,
                                            ControlPanelView::dictionary}) {
            controlPanel->setActiveView(view);
            settle();
            seen(panel.get(), controlPanelViewText(view));
        }

        controlPanel->setActiveView(ControlPanelView::personalNotes);
        // A new note's stored title is data the note store writes in German; the walk looks at
        // the interface around it.
        services->notes().updateNote(services->notes().createNote()->id, {.title = u"RR"_s});
        settle();
        seen(panel.get(), u"note"_s);
        collectModal(u"new folder"_s, [&] { panel->findChild<QAbstractButton *>(u"newFolderButton"_s)->click(); });

        controlPanel->setActiveView(ControlPanelView::aiAgent);
        // These messages are data and stay German in both runs. They hold none of the words in
        // germanWords(): "Tag" does not match "Tage", because only whole words count.
        services->settings().setAiAgentConversation(
            {ReasoningMessage(u"user"_s, u"Hallo"_s), ReasoningMessage(u"assistant"_s, u"Guten Tag"_s)});
        settle();
        seen(panel.get(), u"conversation"_s);
        services->settings().setAiAgentConversation({});

        controlPanel->setActiveView(ControlPanelView::home);
        settle();
        collectModal(u"clear history"_s, [&] { panel->findChild<QAbstractButton *>(u"historyClearAll"_s)->click(); });
        // The signal is sent directly, which opens the search without needing the control that
        // normally asks for it.
        collectModal(u"command search"_s, [&] { Q_EMIT controlPanel->commandSearchRequested(); });
        panel.reset();
    }

    void collectSettings()
    {
        // Every section is read twice, first locked and then with the administrator unlocked,
        // because the unlocked state can show other texts. The locked pass has to come first;
        // lockAdmin() after the loop restores that state for the steps that follow.
        for (const bool unlocked : {false, true}) {
            if (unlocked)
                ASSERT_TRUE(services->localAuth().unlockAdmin(testsupport::adminPassword).ok);
            SettingsModal &modal = open();
            modal.resize(920, 680);
            // The sections are read only after loading has ended, so that the texts do not depend
            // on how quickly the models arrive. Five seconds are allowed.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !services->reasoning().isLoading(); }, 5000));
            for (const SettingsSidebarItem &item : settingsSidebarItems()) {
                modal.setActiveSection(item.section);
                settle();
                seen(&modal, u"settings %1%2"_s.arg(int(item.section)).arg(unlocked ? u" unlocked"_s : QString()));
            }
            dialog.reset();
        }
        services->localAuth().lockAdmin();
    }

    void collectSetup()
    {
        // Fixed answers make the setup look the same on every machine: no model installed, no
        // microphone found, pasting available.
        OnboardingChecks checks {
            .installedModels = [] { return QList<LocalModelStatus> {}; },
            .findMicrophones = []() -> QCoro::Task<QList<MicrophoneDeviceInfo>> { co_return {}; },
            .autoPasteAvailable = [] { return true; },
            .speechServerReachable = {},
            .languageModelReachable = {},
        };
        OnboardingFlow setup(services->settings(), services->i18n(), [] {}, checks);
        setup.resize(1000, 760);
        setup.show();
        for (int step = 0; step <= OnboardingFlow::lastStep; ++step) {
            settle();
            seen(&setup, u"setup step %1"_s.arg(step));
            // The last step is read but not clicked, because there the same button finishes the
            // setup.
            if (step < OnboardingFlow::lastStep)
                setup.findChild<QPushButton *>(u"onboardingNext"_s)->click();
        }
    }

    void collectSignIn()
    {
        // The gate offers its sign-in form only while nobody is signed in. It is given a name to
        // fill in, as after an earlier session.
        testsupport::awaitTask(services->localAuth().logout());
        LocalUserGate gate([] { return new QWidget; }, [] { return u"Dr. A"_s; }, services->localAuth(), services->i18n());
        gate.resize(900, 700);
        gate.show();
        settle();
        seen(&gate, u"sign-in"_s);
    }

    // Signing out comes last, so that the screens before it are walked with the user still signed
    // in.
    void collectEverything()
    {
        collectControlPanel();
        collectSettings();
        collectSetup();
        collectSignIn();
    }

    // Texts of the other table (where the two languages differ) and the other language's words.
    void expectNothingOf(const Table &other, const Table &own, const ForeignWords &words)
    {
        // Collects the own texts regardless of their key, because a word that both languages use
        // may stand under different keys. Finding it on a screen would prove nothing.
        QSet<QString> ownTexts;
        for (const auto &[key, text] : own)
            ownTexts.insert(text);
        QList<std::pair<QString, QRegularExpression>> patterns;
        QStringList alternatives;
        for (const auto &[key, text] : other) {
            const auto same = own.find(key);
            if (same != own.end() && same->second != text && !ownTexts.contains(text)
                && fixedLetters(text) >= 4) {
                patterns.append({key, patternOf(text)});
                // Each text gets its own group, so that joining them with "|" cannot mix parts of
                // neighbours. The joined expression answers for most texts in one match; the
                // single patterns are needed only to name the key after a hit.
                alternatives.append(u"(?:"_s + patterns.last().second.pattern() + u')');
            }
        }
        // One expression for all texts of the other table; the texts it finds are then named.
        const QRegularExpression anyOther(alternatives.join(u'|'), QRegularExpression::DotMatchesEverythingOption);
        // An invalid expression matches nothing, so without this check the whole comparison would
        // pass unnoticed.
        ASSERT_TRUE(anyOther.isValid()) << anyOther.errorString().toStdString();
        // Guards against a walk that found almost nothing, for example because screens stayed
        // hidden: with few texts the checks below would say little.
        ASSERT_GT(screens.texts().size(), 200) << "the walk saw too few texts";
        for (const ScreenTexts::Seen &seen : screens.texts()) {
            if (anyOther.match(seen.text).hasMatch()) {
                for (const auto &[key, pattern] : patterns) {
                    EXPECT_FALSE(pattern.match(seen.text).hasMatch()) << seen.where.toStdString() << ": \""
                        << seen.text.toStdString() << "\" is the text of " << key.toStdString();
                }
            }
            // Independent of the tables: this also finds text that was written directly into the
            // code and has no key, or a foreign word inside a longer text that no anchored pattern
            // matches.
            const QRegularExpressionMatch word = words.words.match(seen.text);
            EXPECT_FALSE(word.hasMatch()) << seen.where.toStdString() << ": \"" << seen.text.toStdString()
                                          << "\" holds \"" << word.captured().toStdString() << "\"";
            EXPECT_FALSE(words.letters.match(seen.text).hasMatch())
                << seen.where.toStdString() << ": \"" << seen.text.toStdString() << "\"";
        }
    }

    Table german;
    Table english;
    ScreenTexts screens;
    // Held by the fixture and not by the test, so that TearDown() still removes it in time if an
    // ASSERT ends a test early.
    std::unique_ptr<QWidget> panel;
};

// The pictures of the English screens are taken in the dark theme, the German ones in the light.
TEST_F(InterfaceLanguageTest, EnglishScreensShowNoGerman)
{
    const testsupport::SavedLook look;
    AppTheme::darkTheme().applyToApplication();
    useLanguage(u"en"_s);
    collectEverything();
    // The German table is the foreign one here and the English one the own; the other test passes
    // them the other way round, together with the English words.
    expectNothingOf(german, english, germanWords());
}

TEST_F(InterfaceLanguageTest, GermanScreensShowNoEnglish)
{
    useLanguage(u"de"_s);
    collectEverything();
    expectNothingOf(english, german, englishWords());
}

// A switch while the screens are open reaches every text, also the message field's placeholder,
// which is painted anew.
TEST_F(InterfaceLanguageTest, SwitchingTheLanguageRetranslatesOpenScreens)
{
    useLanguage(u"de"_s);
    panel.reset(createControlPanel(*services));
    panel->resize(1100, 800);
    panel->show();
    // A window that is not exposed gets no paint events, and the count below would stay at zero.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    auto *controlPanel = qobject_cast<ControlPanel *>(panel.get());
    controlPanel->setActiveView(ControlPanelView::aiAgent);
    // Outstanding paints are worked off before the counter is attached, so that a paint counted
    // later belongs to the switch of language.
    settle();
    auto *composer = panel->findChild<QPlainTextEdit *>(u"ai-agent-composer"_s);
    ASSERT_TRUE(composer);
    // A QPlainTextEdit draws its text and placeholder on its viewport, so the paint events arrive
    // there and not at the field itself.
    PaintCounter composerPaints(composer->viewport());
    useLanguage(u"en"_s);
    // The placeholder's text alone could be right while the screen still shows the old one. The
    // repaint is only posted by the switch, so the event loop has to run for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return composerPaints.paints > 0; })) << "the new placeholder is not painted";
    EXPECT_EQ(composer->placeholderText(), u"Enter an instruction for "_s + services->settings().agentName() + u"…"_s);
    seen(panel.get(), u"after the switch"_s);
    const QRegularExpression &letters = germanWords().letters;
    const QRegularExpression &words = germanWords().words;
    // Only the word and letter lists are used here, because expectNothingOf() demands the many
    // texts of a full walk and this test reads a single screen.
    for (const ScreenTexts::Seen &seen : screens.texts()) {
        EXPECT_FALSE(letters.match(seen.text).hasMatch() || words.match(seen.text).hasMatch())
            << seen.where.toStdString() << ": \"" << seen.text.toStdString() << "\"";
    }
}

} // namespace
