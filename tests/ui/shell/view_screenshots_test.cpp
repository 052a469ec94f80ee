// Screenshots of the main window's views in both themes, saved next to the build for a person to
// look at. Run under an X server (tests/run-with-display) they show the screens as users see them.
#include "ui/shell/control_panel.h"

#include "core/accounts/local_auth_service.h"
#include "core/platform/secret_storage_service.h"
#include "ui/history/history_entry_delegate.h"
#include "ui/history/history_list_model.h"
#include "ui/history/history_view.h"
#include "ui/shell/control_panel_sidebar.h"
#include "ui/shell/theme.h"
#include "ui/widgets/nav_rail_row.h"

#include "ui/view_fixture.h"

#include "support/saved_look.h"
#include "support/saved_picture.h"

#include <QDir>
#include <QImage>
#include <QStyle>
#include <QScrollBar>
#include <QTextEdit>

using namespace Qt::StringLiterals;
using namespace viewtest;
using testsupport::SavedLook;

namespace {

const auto password = u"richtiges Passwort"_s;

// Fills the stores with one user, a history, a dictionary and snippets; shoot() then builds a
// control panel on them for each picture. Dates and times come from the manual clock and not from
// the day of the run.
class ViewScreenshots : public ViewFixture {
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        ASSERT_TRUE(testsupport::awaitTask(auth.createFirstUser(u"Dr. Maria Mustermann-Schulze"_s, password, password)).ok);
        // Moves the clock before adding, because addTranscription() is given no time of its own.
        // The calls below run from oldest to newest, so the clock never goes back while the
        // history is filled.
        const auto dictateAt = [this](const QDateTime &at, const QString &text, const char *provider, bool audio) {
            clock.setNow(at);
            transcriptions.addTranscription(
                {.text = text, .provider = QString::fromUtf8(provider), .rawText = text, .hasAudio = audio});
        };
        dictateAt(QDateTime(QDate(2025, 5, 2), QTime(16, 40)), u"Kontrolle in vier Wochen."_s, "local-whisper", false);
        dictateAt(QDateTime(QDate(2025, 5, 4), QTime(11, 5)),
                  u"Patient berichtet über seit drei Tagen bestehende Kopfschmerzen, frontal betont, ohne Übelkeit. "
                  "Kein Fieber. Neurologisch unauffällig. Empfehlung: Ibuprofen 400 mg bei Bedarf, maximal dreimal täglich."_s,
                  "local-whisper", true);
        dictateAt(QDateTime(QDate(2025, 5, 5), QTime(8, 12)), u"Mit freundlichen Grüßen, Dr. Mustermann"_s, "snippet", false);
        dictateAt(QDateTime(QDate(2025, 5, 5), QTime(9, 47)),
                  u"Blutdruck 130 zu 85, Puls 72, rhythmisch. Lunge frei, Herztöne rein."_s, "local-whisper", true);
        // The selection test searches for "Bilder: 0" in this entry and expects it to be the
        // second newest. An entry added after it shifts that position.
        dictateAt(QDateTime(QDate(2025, 5, 5), QTime(9, 52)), u"Röntgen Thorax in zwei Ebenen:\nBilder: 0\nEnde"_s,
                  "local-whisper", false);
        dictateAt(QDateTime(QDate(2025, 5, 5), QTime(9, 55)),
                  u"Diktat fehlgeschlagen: Whisper-Server unter http://127.0.0.1:8181 nicht erreichbar: Verbindung "
                  "verweigert"_s,
                  "dictation-failed", true);
        // Five minutes after the last entry. The history then spans three days: 2, 4 and 5 May,
        // the last being the current one.
        clock.setNow(QDateTime(QDate(2025, 5, 5), QTime(10, 0)));
        settings.setCustomDictionary({u"Halvix"_s, u"Sonographie"_s, u"L-Thyroxin"_s, u"Ramipril"_s, u"t2med"_s,
                                      u"Metformin"_s, u"Dr. Mustermann"_s, u"Bisoprolol"_s});
        settings.setDictationTextSnippets(
            {{u"snippet-1"_s, u"signatur"_s, u"Mit freundlichen Grüßen\nDr. Mustermann"_s},
             {u"snippet-2"_s, u"normalbefund"_s, u""_s}});
    }

    // Opens a new panel, goes to the view, waits until it has settled and saves the picture as
    // "<theme>-<name>.png". The panel stays open in m_panel, so a test can go on working with it.
    void shoot(const QString &theme, ControlPanelView view, const QString &name)
    {
        ControlPanelHooks hooks;
        // Putting the new panel into m_panel destroys the one before, so nothing carries over from
        // one picture to the next.
        show(m_panel,
             std::make_unique<ControlPanel>(
                 ControlPanelServices {settings, i18n, auth, transcriptions, dictation, desktop, clock}, std::move(hooks)),
             QSize(1280, 800));
        // Without this wait the picture could show the history before its entries are loaded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !transcriptions.isLoading(); }));
        QTest::mouseClick(m_panel->sidebar()->row(view), Qt::LeftButton);
        // Widgets given up with deleteLater() during the click are removed now; otherwise they
        // could still be in the picture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Scroll bars that are left with nothing to scroll go once the layouts have settled.
        const auto settled = [this] {
            const QList<QScrollBar *> bars = m_panel->findChildren<QScrollBar *>();
            return std::none_of(bars.cbegin(), bars.cend(),
                                [](const QScrollBar *bar) { return bar->isVisible() && bar->maximum() == bar->minimum(); });
        };
        // Only an expectation, so that after five seconds without success the picture is still
        // saved and shows the state that failed.
        EXPECT_TRUE(QTest::qWaitFor(settled, 5000)) << "scroll bars with nothing to scroll";
        const QImage image = m_panel->grab().toImage();
        const QString path = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(theme + u'-' + name + u".png");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(testsupport::savePicture(image, path)) << path.toStdString();
        // Checked after saving. Another size means that the contents forced the window larger or
        // that the device pixel ratio is not 1.
        EXPECT_EQ(image.size(), QSize(1280, 800));
    }

    SecretStorageService secrets {appData.path(), [](const QString &) { return QString(); }};
    // Built from secrets, so it has to be declared after it.
    LocalAuthService auth {database, secrets, [](const QString &) {}, clock, 1000};
    // Declared last and so destroyed first, while the services the panel was built with still
    // exist.
    std::unique_ptr<ControlPanel> m_panel;
};

TEST_F(ViewScreenshots, EachViewInBothThemes)
{
    const SavedLook saved;
    const std::pair<QString, AppTheme> themes[] = {{u"light"_s, AppTheme::lightTheme()}, {u"dark"_s, AppTheme::darkTheme()}};
    const std::pair<ControlPanelView, QString> views[] = {
        {ControlPanelView::home, u"history"_s},
        {ControlPanelView::dictionary, u"dictionary"_s},
        {ControlPanelView::textSnippets, u"snippets"_s},
    };
    // Gives eight pictures: three views and one running dictation for each of the two themes.
    for (const auto &[name, theme] : themes) {
        theme.applyToApplication();
        for (const auto &[view, viewName] : views) {
            SCOPED_TRACE(QString(name + u' ' + viewName).toStdString());
            dictation.set(false, false);
            shoot(name, view, viewName);
        }
        // 75400 ms is a recording of 1 minute and 15.4 seconds. The state is set before shoot(),
        // so the new panel finds it when it is built.
        dictation.set(true, false, 75400);
        shoot(name, ControlPanelView::home, u"recording"_s);
        dictation.set(false, false);
    }
}

// The pointer over an entry lays its text into the reader, where part of it is selected.
TEST_F(ViewScreenshots, AHistorySelectionInBothThemes)
{
    const SavedLook saved;
    const std::pair<QString, AppTheme> themes[] = {{u"light"_s, AppTheme::lightTheme()}, {u"dark"_s, AppTheme::darkTheme()}};
    for (const auto &[name, theme] : themes) {
        theme.applyToApplication();
        dictation.set(false, false);
        // Leaves the panel open on the history, which the steps below work on.
        shoot(name, ControlPanelView::home, u"history"_s);
        auto *view = m_panel->findChild<HistoryView *>();
        ASSERT_NE(view, nullptr);
        // Index 1 has to be the entry of 9:52, the second newest, as its text is the one searched
        // below.
        const qint64 id = transcriptions.items().at(1).id;
        const QModelIndex index = view->model()->index(view->model()->rowOfEntry(id));
        // The rectangle is in the viewport's coordinates, and for that reason the pointer is moved
        // over the viewport and not over the list itself.
        const QRect row = view->list()->visualRect(index);
        // The pointer comes from outside the list: where it already is, moving there again is no move.
        QTest::mouseMove(m_panel->sidebar());
        QTest::mouseMove(view->list()->viewport(),
                         QPoint(row.left() + HistoryEntryDelegate::cardPadding + 20, row.top() + HistoryEntryDelegate::textTop + 5));
        // Makes sure the reader holds the right entry before its text is searched.
        ASSERT_EQ(view->readingId(), id);
        auto *reader = find<QTextEdit>(*view, u"historyReader"_s);
        QTextCursor selection = reader->document()->find(u"Bilder: 0"_s);
        reader->setTextCursor(selection);
        // shoot() has already created the folder, so it is not made again here.
        const QString path = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(name + u"-history-selection.png");
        ASSERT_TRUE(testsupport::savePicture(m_panel->grab(), path)) << path.toStdString();
    }
}

} // namespace
