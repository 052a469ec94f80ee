/*
 * Runs the history view against a real transcription store and database, with a clock set by hand
 * and recorded answers for the confirmation question, the desktop and the dictation. Most tests
 * dictate entries, show the view, click buttons at the places the delegate reports, and then
 * compare the view, the store and the database row. The layout tests measure each text
 * independently with a text layout and hold the list's row heights against it. The order matters:
 * dictating sets the clock to the entry's time, and showing the view sets it to ten o'clock on the
 * day that counts as today.
 */
#include "ui/history/history_view.h"

#include "core/dictation/hotkey_utils.h"
#include "foundation/sqlite_database.h"
#include "ui/history/history_list_model.h"
#include "ui/widgets/dictation_button.h"
#include "ui/widgets/pixel_font.h"

#include "ui/view_fixture.h"
#include "ui/wheel_notch.h"

#include "support/database_write_lock.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextLayout>

using namespace Qt::StringLiterals;
using namespace viewtest;
using Action = HistoryEntryDelegate::Action;

namespace {

class HistoryViewTest : public ViewFixture {
protected:
    // A dictation made at the given local time, with its raw recogniser text.
    TranscriptionItem dictate(const QString &text, const QDateTime &at, std::optional<QString> rawText = std::nullopt,
                              bool hasAudio = false)
    {
        // The entry takes its time from the clock, so the clock is set first. It stays there
        // afterwards, until the next dictation or showView moves it.
        clock.setNow(at);
        return transcriptions.addTranscription(
            {.text = text, .provider = u"local-whisper"_s, .rawText = std::move(rawText), .hasAudio = hasAudio});
    }

    TranscriptionItem dictate(const QString &text) { return dictate(text, today(9, 0)); }

    // Today is 5 May 2025 throughout, whatever day the tests run on, so labels such as "Heute" and
    // "03.05.2025" can be written out as expected values.
    static QDateTime today(int hour, int minute) { return QDateTime(QDate(2025, 5, 5), QTime(hour, minute)); }

    HistoryView &showView()
    {
        // Dictating may have left the clock at another day. Setting it back here makes the day
        // labels count from today.
        clock.setNow(today(10, 0));
        return show(m_view, std::make_unique<HistoryView>(
                                HistoryView::Services {transcriptions, settings, i18n, dictation, desktop, clock},
                                [this](QWidget *, const ConfirmQuestion &question) {
                                    ++m_confirmations;
                                    m_asked = question;
                                    return m_confirmAnswer;
                                }));
    }

    // Finds where the list draws an entry's button by asking the delegate, with the same row
    // rectangle the list uses. The result is an empty rectangle if the entry has no row or its row
    // does not offer the action, and callers use that to check that a button is missing.
    QRect buttonRect(qint64 id, Action action)
    {
        HistoryListModel &model = *m_view->model();
        const int row = model.rowOfEntry(id);
        if (row < 0)
            return {};
        const QModelIndex index = model.index(row);
        // Scrolling comes first, because visualRect depends on the scroll position and a click
        // only lands on a row inside the viewport.
        m_view->list()->scrollTo(index);
        const QRect rowRect = m_view->list()->visualRect(index);
        for (const HistoryEntryDelegate::Button &button : m_view->delegate()->buttons(rowRect, model.row(row))) {
            if (button.action == action)
                return button.rect;
        }
        return {};
    }

    void click(qint64 id, Action action)
    {
        const QRect rect = buttonRect(id, action);
        // A failed ASSERT leaves only this helper, not the test that called it. The test runs on,
        // but its failure is recorded.
        ASSERT_TRUE(rect.isValid()) << "no button for entry " << id;
        QTest::mouseClick(m_view->list()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QPlainTextEdit *editor() const { return find<QPlainTextEdit>(*m_view, u"historyEditorText"_s); }
    bool visible(const QString &name) const { return find(*m_view, name)->isVisible(); }

    // Reads the row straight from the database, past the store's own list, to prove that a change
    // was really written. A missing row and a NULL column both give nullopt.
    std::optional<QString> storedText(qint64 id, const QString &column)
    {
        const SqliteResult result = database.rawDb().query(u"SELECT * FROM transcriptions WHERE id = ?"_s, {id});
        if (result.rows.isEmpty())
            return std::nullopt;
        const QVariant value = result.rows.first().value(column);
        return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
    }

    // The lines the entry's text takes in a card whose text is the width wide.
    static int lines(QString text, int width)
    {
        // QTextLayout does not break at a newline character, only at a line separator, so "Erste
        // Zeile\nzweite Zeile" would otherwise count as one line. The text is taken by value
        // because replace changes it.
        QTextLayout layout(text.replace(u'\n', QChar::LineSeparator), pixelFont(QApplication::font(), 14));
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A line takes up its share of the text only when its width is set, so this has to
            // happen before the next line is created.
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        // An empty text still takes the height of one line in its card.
        return qMax(1, count);
    }

    // The product is 20.3 and the rows count in whole pixels, so three lines are expected to be 60
    // pixels high.
    static constexpr int lineStep = 20; // 14 pixels at a line height of 1.45

    QStringList headings() const
    {
        QStringList found;
        for (int i = 0; i < m_view->model()->rowCount(); ++i) {
            if (m_view->model()->row(i).kind == HistoryRow::Kind::heading)
                found << m_view->model()->row(i).heading;
        }
        return found;
    }

    // It is destroyed before the base fixture, which holds the stores the view was given. Showing
    // a second view in the same test replaces the one held here.
    std::unique_ptr<HistoryView> m_view;
    bool m_confirmAnswer = true;
    int m_confirmations = 0;
    ConfirmQuestion m_asked;
};

TEST_F(HistoryViewTest, GroupsNeighboursByDayLabel)
{
    // An id and a timestamp are all that grouping needs, so these items never go through the
    // store.
    const auto item = [](qint64 id, const char *timestamp) {
        TranscriptionItem made;
        made.id = id;
        made.timestamp = QString::fromUtf8(timestamp);
        return made;
    };
    struct Case {
        const char *name;
        QList<TranscriptionItem> items;
        QList<QPair<QString, QList<qint64>>> expected;
    };
    // The days change at midnight: 00:00:00 on 5 May is still today, and 23:59:59 one second
    // earlier is yesterday. Only neighbours with the same label are joined, so "Heute" appears
    // twice when an older entry stands between two of today's. A timestamp that cannot be parsed
    // serves as its own label.
    const QList<Case> cases {
        {"empty", {}, {}},
        {"today, yesterday, older",
         {item(4, "2025-05-05T09:00:00"), item(3, "2025-05-05T00:00:00"), item(2, "2025-05-04T23:59:59"),
          item(1, "2025-05-03T08:00:00")},
         {{u"Heute"_s, {4, 3}}, {u"Gestern"_s, {2}}, {u"03.05.2025"_s, {1}}}},
        {"a label that comes back starts a second group",
         {item(3, "2025-05-05T09:00:00"), item(2, "2025-05-04T09:00:00"), item(1, "2025-05-05T08:00:00")},
         {{u"Heute"_s, {3}}, {u"Gestern"_s, {2}}, {u"Heute"_s, {1}}}},
        {"an unparsable timestamp heads its own group",
         {item(2, "kaputt"), item(1, "kaputt")},
         {{u"kaputt"_s, {2, 1}}}},
    };
    for (const Case &c : cases) {
        QList<QPair<QString, QList<qint64>>> found;
        for (const HistoryDayGroup &group : HistoryListModel::groupByDate(c.items, i18n, today(10, 0))) {
            QList<qint64> ids;
            for (const TranscriptionItem &entry : group.items)
                ids << entry.id;
            found.append({group.label, ids});
        }
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

TEST_F(HistoryViewTest, HeadingsAreUpperCaseAndFollowTheLanguage)
{
    dictate(u"vorgestern"_s, QDateTime(QDate(2025, 5, 3), QTime(8, 0)));
    dictate(u"gestern"_s, QDateTime(QDate(2025, 5, 4), QTime(8, 0)));
    const TranscriptionItem broken = dictate(u"kaputt"_s);
    // Dictating writes a valid time from the clock, so the unreadable one has to be put in by SQL.
    // The store does not notice that, which is why it is loaded again before the next dictation.
    database.rawDb().execute(u"UPDATE transcriptions SET timestamp = 'irgendwann' WHERE id = ?"_s, {broken.id});
    testsupport::awaitTask(transcriptions.initialize());
    dictate(u"heute"_s);
    showView();
    EXPECT_EQ(headings(), (QStringList {u"HEUTE"_s, u"IRGENDWANN"_s, u"GESTERN"_s, u"03.05.2025"_s}));

    useLanguage(u"en"_s);
    // Only the words for today and yesterday change with the language. The unreadable timestamp
    // and the written date stay as they were.
    EXPECT_EQ(headings(), (QStringList {u"TODAY"_s, u"IRGENDWANN"_s, u"YESTERDAY"_s, u"03.05.2025"_s}));
}

TEST_F(HistoryViewTest, HeaderNoticeAndEmptyCardFollowTheStores)
{
    struct Case {
        const char *name;
        int entries;
        bool retention;
        bool clearAll;
        bool notice;
        bool emptyCard;
    };
    // The button for clearing depends on there being entries, whatever the retention setting. The
    // notice needs both an empty history and retention switched off, so it does not appear above
    // entries that were kept.
    const Case cases[] = {
        {"empty, history kept", 0, true, false, false, true},
        {"empty, history off", 0, false, false, true, true},
        {"one entry", 1, true, true, false, false},
        {"entries kept while the history is off", 2, false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Entries of the case before would change the counts, so each case starts from an empty
        // store and builds a new view.
        testsupport::awaitTask(transcriptions.clearAll());
        settings.setDataRetentionEnabled(c.retention);
        for (int i = 0; i < c.entries; ++i)
            dictate(u"Befund %1"_s.arg(i));
        showView();
        EXPECT_EQ(visible(u"historyClearAll"_s), c.clearAll);
        EXPECT_EQ(visible(u"historyRetentionNotice"_s), c.notice);
        EXPECT_EQ(visible(u"historyEmpty"_s), c.emptyCard);
        EXPECT_EQ(visible(u"historyList"_s), !c.emptyCard);
    }
    EXPECT_EQ(find<QLabel>(*m_view, u"historyHotkey"_s)->text(), u"Hotkey: ☰ Menütaste (statt Fn)"_s);
    EXPECT_EQ(find<QLabel>(*m_view, u"historyEmptyDescription"_s)->text(),
              u"Drücken Sie ☰ Menütaste (statt Fn) oder klicken Sie auf \"Neues Diktat\", um zu beginnen."_s);
    // The view is already open, so the hotkey line has to follow the setting by itself.
    settings.setDictationKey(u"Command+Shift+D"_s);
    EXPECT_EQ(find<QLabel>(*m_view, u"historyHotkey"_s)->text(),
              QString(u"Hotkey: "_s + HotkeyUtils::formatHotkeyLabel(u"Command+Shift+D"_s)));
}

TEST_F(HistoryViewTest, TheEmptyCardKeepsItsOwnHeightInATallWindow)
{
    HistoryView &view = showView();
    view.resize(900, 1400);
    QCoreApplication::processEvents();
    const auto *card = find<QWidget>(view, u"historyEmpty"_s);
    ASSERT_TRUE(card->isVisible());
    // Wrapped text makes the right height depend on the width, so the size hint is used only if
    // the card has no such dependence. One pixel is allowed for rounding.
    const int natural = card->hasHeightForWidth() ? card->heightForWidth(card->width()) : card->sizeHint().height();
    EXPECT_LE(card->height(), natural + 1) << "stretched down the window";
}

TEST_F(HistoryViewTest, ShowsTheProgressWhileTheStoreLoads)
{
    dictate(u"Befund"_s);
    showView();
    bool seenLoading = false;
    // Loading is over by the time awaitTask returns, so the state in between can be seen only from
    // inside the signal. Qt calls slots in the order they were connected, so this one runs after
    // those the view connected while it was built.
    QObject::connect(&transcriptions, &TranscriptionStore::changed, m_view.get(), [&] {
        if (transcriptions.isLoading())
            seenLoading = visible(u"historyLoading"_s) && !visible(u"historyList"_s) && !visible(u"historyEmpty"_s);
    });
    testsupport::awaitTask(transcriptions.initialize());
    EXPECT_TRUE(seenLoading);
    EXPECT_FALSE(visible(u"historyLoading"_s));
    EXPECT_TRUE(visible(u"historyList"_s));
}

// Each entry is as tall as the lines its text takes when laid out in the width of its card, also for
// texts that just fit one line or just miss it, whichever way their height is found.
TEST_F(HistoryViewTest, EntriesAreAsTallAsTheirTextsLines)
{
    // Enough entries that the list scrolls from the start: the texts at the edge of a line are made
    // for the width beside the scroll bar.
    const QStringList texts {u"Blutdruck 130 zu 85, Puls 72."_s, u"Übelkeit\tseit gestern"_s,
                             u"Erste Zeile\nzweite Zeile"_s, u"שלום עליכם"_s, u"Befund: "_s.repeated(60), QString()};
    for (int copy = 0; copy < 4; ++copy) {
        for (const QString &text : texts)
            dictate(text);
    }
    showView();
    // A scroll bar that appeared later would narrow the cards, and the two texts made below would
    // no longer sit at the edge of a line.
    ASSERT_TRUE(m_view->list()->verticalScrollBar()->isVisible());
    const int width = m_view->list()->viewport()->width() - 2 * HistoryEntryDelegate::cardPadding;
    QString justOneLine;
    QString justTwoLines;
    const QString words = u"AVATAR Tower 13/85 Wolf "_s;
    // Lengthens the text by one character at a time while it still fits. If 40 characters fit and
    // 41 do not, the last pass is the one with 40, which leaves the 40 characters as justOneLine
    // and the 41 as justTwoLines.
    for (qsizetype length = 1; lines(words.repeated(100).left(length), width) == 1; ++length) {
        justOneLine = words.repeated(100).left(length);
        justTwoLines = words.repeated(100).left(length + 1);
    }
    dictate(justOneLine);
    dictate(justTwoLines);
    // The two new entries must not have changed the width they were cut for.
    ASSERT_EQ(m_view->list()->viewport()->width() - 2 * HistoryEntryDelegate::cardPadding, width);
    // Six texts four times make 24 entries, the two edge texts make 26, and the one heading for
    // today makes 27.
    ASSERT_EQ(m_view->model()->rowCount(), 4 * texts.size() + 3);
    for (int row = 0; row < m_view->model()->rowCount(); ++row) {
        const HistoryRow &entry = m_view->model()->row(row);
        if (entry.kind != HistoryRow::Kind::entry)
            continue;
        // Taking off the space above and below the text leaves the height of the lines alone.
        const int textHeight = m_view->list()->visualRect(m_view->model()->index(row)).height()
            - HistoryEntryDelegate::textTop - HistoryEntryDelegate::verticalPadding;
        EXPECT_EQ(textHeight, lines(entry.item.text, width) * lineStep) << entry.item.text.toStdString();
    }
}

// A long history lays out the rows it shows and measures the others while the program is idle.
// Wherever the user scrolls, the rows shown are as tall as their texts and the pointer opens the
// entry drawn under it; a narrower list keeps the entry the user looked at in its place and
// measures the rows anew for the new width.
TEST_F(HistoryViewTest, ALongHistoryShowsExactRowsWhereverItIsScrolledAndWhateverItsWidth)
{
    const QStringList texts {u"Blutdruck 130 zu 85, Puls 72."_s,
                             u"Erste Zeile\nzweite Zeile\ndritte Zeile"_s,
                             u"Patient berichtet über seit drei Tagen bestehende Kopfschmerzen, frontal betont. "_s.repeated(4),
                             u"Befund: "_s.repeated(90) + u"\nEnde"_s};
    {
        // Without a transaction around them SQLite would commit each of the 400 entries on its
        // own, which is slow. The block ends before the view opens, so the view reads committed
        // rows.
        SqliteTransaction transaction(database.rawDb());
        // Each entry is one minute older than the one before. The last lies 399 minutes before
        // 9:00, at 2:21, so all of them fall on today. The number at the end makes every text
        // different, so a mix-up of two entries shows.
        for (int i = 0; i < 400; ++i)
            dictate(texts.at(i % texts.size()) + QString::number(i), today(9, 0).addSecs(-60 * i));
        transaction.commit();
    }
    HistoryView &view = showView();
    HistoryList &list = *view.list();
    HistoryListModel &model = *view.model();
    // This has to be asked right after opening, since waiting would give the list idle time to
    // measure the remaining rows.
    EXPECT_FALSE(list.allRowsMeasured()) << "opening measured every row";

    // Worked out anew on each call, because the list is made narrower further down.
    const auto textWidth = [&] { return list.viewport()->width() - 2 * HistoryEntryDelegate::cardPadding; };
    const auto expectShownRowsExact = [&](const char *where) {
        SCOPED_TRACE(where);
        int checked = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QRect rect = list.visualRect(model.index(row));
            if (!rect.intersects(list.viewport()->rect()) || model.row(row).kind != HistoryRow::Kind::entry)
                continue;
            ++checked;
            EXPECT_EQ(rect.height() - HistoryEntryDelegate::textTop - HistoryEntryDelegate::verticalPadding,
                      lines(model.row(row).item.text, textWidth()) * lineStep)
                << "row " << row;
        }
        // Guards against a check that passes because no row, or hardly any, was in view.
        EXPECT_GT(checked, 2);
    };
    expectShownRowsExact("opened");

    for (int notch = 0; notch < 150; ++notch)
        uitest::wheelNotch(list.viewport());
    // Makes sure the wheel really led far away from the rows that were laid out on opening.
    ASSERT_GT(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum() / 4);
    expectShownRowsExact("scrolled far down");

    // The pointer over the entry in the middle of the list opens that entry, drawn where the list drew it.
    const QModelIndex middle = list.indexAt(list.viewport()->rect().center());
    ASSERT_TRUE(middle.isValid());
    const QRect middleRect = list.visualRect(middle);
    const HistoryRow &pointed = model.row(middle.row());
    ASSERT_EQ(pointed.kind, HistoryRow::Kind::entry);
    // Aims four pixels below the top of the text, inside the first line, since that is where the
    // reader opens.
    QTest::mouseMove(list.viewport(), QPoint(middleRect.center().x(), middleRect.top() + HistoryEntryDelegate::textTop + 4));
    EXPECT_EQ(view.readingId(), pointed.item.id);
    const auto *reader = find<QTextEdit>(view, u"historyReader"_s);
    EXPECT_EQ(reader->toPlainText(), pointed.item.text);
    EXPECT_EQ(reader->geometry().top(), middleRect.top() + HistoryEntryDelegate::textTop);

    // Narrower: the entry at the top stays at the top, and the rows shown take the new width's lines.
    const int topRow = list.indexAt(QPoint(10, 0)).row();
    // The top may be negative if the row is partly scrolled out. That offset has to survive too,
    // not just the row number.
    const QRect topBefore = list.visualRect(model.index(topRow));
    const int widthBefore = textWidth();
    view.resize(640, view.height());
    // The viewport takes its new width only when the layout has handled the resize, so the checks
    // wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return textWidth() < widthBefore; }));
    EXPECT_EQ(list.visualRect(model.index(topRow)).top(), topBefore.top()) << "the user's place moved";
    expectShownRowsExact("narrower");

    // Measured whole in idle moments: the end of the list is where its last row ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.allRowsMeasured(); }, 20000));
    // Measuring the rows above changes their total height, so the scroll position has to move
    // along with it for the visible rows to stand still.
    EXPECT_EQ(list.visualRect(model.index(topRow)).top(), topBefore.top()) << "measuring moved the rows shown";
    list.scrollToBottom();
    expectShownRowsExact("at the end");
    const QRect last = list.visualRect(model.index(model.rowCount() - 1));
    // QRect's bottom is the last pixel inside the rectangle, so in a viewport 500 pixels high a
    // row that ends flush has its bottom at 499.
    EXPECT_EQ(last.bottom(), list.viewport()->height() - 1);
}

// The pointer over an entry lays its text into a read-only reader drawn exactly where the list
// draws it; the user selects part of it and copies it. Line breaks show as such.
TEST_F(HistoryViewTest, PartOfAnEntryCanBeSelectedAndItsLineBreaksShow)
{
    const TranscriptionItem other = dictate(u"Anderer Befund"_s, today(8, 0));
    const TranscriptionItem entry = dictate(u"Röntgen Thorax\nBilder: 0\nEnde"_s, today(9, 0));
    HistoryView &view = showView();
    QWidget *viewport = view.list()->viewport();
    const QRect rowRect = view.list()->visualRect(view.model()->index(view.model()->rowOfEntry(entry.id)));
    EXPECT_EQ(rowRect.height() - HistoryEntryDelegate::textTop - HistoryEntryDelegate::verticalPadding, 3 * lineStep)
        << "three lines, one per line of the text";
    const QRect textArea(rowRect.left() + HistoryEntryDelegate::cardPadding, rowRect.top() + HistoryEntryDelegate::textTop,
                         rowRect.width() - 2 * HistoryEntryDelegate::cardPadding, 3 * lineStep);
    // This picture has to be taken before the pointer moves in, because afterwards the reader lies
    // over the same area.
    const QImage painted = viewport->grab(textArea).toImage();

    QTest::mouseMove(viewport, textArea.center());
    ASSERT_EQ(view.readingId(), entry.id);
    auto *reader = find<QTextEdit>(view, u"historyReader"_s);
    ASSERT_TRUE(reader->isVisible());
    EXPECT_TRUE(reader->isReadOnly());
    EXPECT_EQ(reader->toPlainText(), entry.text);
    EXPECT_EQ(reader->geometry(), textArea);
    // The reader shows the text where the list drew it.
    const QImage shown = viewport->grab(textArea).toImage();
    int differing = 0;
    int inked = 0;
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QColor a = painted.pixelColor(x, y);
            const QColor b = shown.pixelColor(x, y);
            inked += a.lightness() < 128 ? 1 : 0;
            // Pixels darker than half count as ink. Small differences at the edges of letters are
            // let through, and only a jump of more than 96 steps in lightness counts as a change.
            differing += std::abs(a.lightness() - b.lightness()) > 96 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 100) << "the list drew the text";
    // With 1000 inked pixels at most 49 may differ. Text shifted by even a little would change far
    // more than that.
    EXPECT_LT(differing, inked / 20) << "the text stays in place under the pointer";

    // A drag over "Bilder: 0" selects just that, and Ctrl+C copies it.
    const auto pointAt = [&](int position) {
        QTextCursor cursor(reader->document());
        cursor.setPosition(position);
        return reader->cursorRect(cursor).center();
    };
    // "Röntgen Thorax" and its line break take 15 characters and "Bilder: 0" has 9, so the drag
    // runs from 15 to 24.
    const int from = int(entry.text.indexOf(u"Bilder"_s));
    const int to = from + int(QStringView(u"Bilder: 0").size());
    // The events are built by hand because a move counts as a drag only if it reports the left
    // button as held. The release reports no button, since none is down any more.
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, reader->viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(reader->viewport(), &event);
    };
    mouse(QEvent::MouseButtonPress, pointAt(from), Qt::LeftButton);
    mouse(QEvent::MouseMove, pointAt(to), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, pointAt(to), Qt::NoButton);
    EXPECT_EQ(reader->textCursor().selectedText(), u"Bilder: 0"_s);
    reader->setFocus();
    QTest::keyClick(reader, Qt::Key_C, Qt::ControlModifier);
    // The reader copies to the real clipboard by itself, unlike the copy button, whose text is
    // found in desktop.copied.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Bilder: 0"_s);

    // The selection holds while the pointer passes other entries; a press elsewhere lets it go.
    const QRect otherRect = view.list()->visualRect(view.model()->index(view.model()->rowOfEntry(other.id)));
    QTest::mouseMove(viewport, otherRect.center());
    EXPECT_EQ(view.readingId(), entry.id);
    QTest::mousePress(viewport, Qt::LeftButton, {}, otherRect.center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, otherRect.center());
    EXPECT_EQ(view.readingId(), other.id);
    EXPECT_EQ(reader->toPlainText(), u"Anderer Befund"_s);

    // Correcting the entry under the pointer takes its place.
    click(other.id, Action::edit);
    EXPECT_EQ(view.readingId(), std::nullopt);
    EXPECT_FALSE(reader->isVisible());
}

TEST_F(HistoryViewTest, SavingACorrectionTrimsAndKeepsTheRawText)
{
    struct Case {
        const char *name;
        QString typed;
        QString storedText;
    };
    const Case cases[] = {
        {"trimmed", u"  Blutdruck 130/85 \n"_s, u"Blutdruck 130/85"_s},
        {"blanks only save nothing", u"   \n "_s, u"Blutdruck 120/80"_s},
        {"empty saves nothing", u""_s, u"Blutdruck 120/80"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds an entry of its own with the same time. The newest one stands first in
        // the store, which the last check of the loop relies on.
        const TranscriptionItem item = dictate(u"Blutdruck 120/80"_s, today(9, 0), u"blutdruck hundertzwanzig"_s);
        showView();
        click(item.id, Action::edit);
        ASSERT_EQ(m_view->editingId(), item.id);
        EXPECT_EQ(editor()->toPlainText(), u"Blutdruck 120/80"_s);
        editor()->setPlainText(c.typed);
        find<QPushButton>(*m_view, u"historySave"_s)->click();
        // A blank correction closes the editor just like a valid one, but the old text stays. The
        // recogniser's raw text is untouched in every case.
        EXPECT_EQ(m_view->editingId(), std::nullopt) << "the editor closes in either case";
        EXPECT_FALSE(editor()->isVisible());
        EXPECT_EQ(storedText(item.id, u"text"_s), c.storedText);
        EXPECT_EQ(storedText(item.id, u"raw_text"_s), u"blutdruck hundertzwanzig"_s);
        EXPECT_EQ(transcriptions.items().first().text, c.storedText);
    }
}

// A correction the database refuses keeps the editor open with the typed text and says so, in
// the interface's language; saving again once it is free stores it and clears the line.
TEST_F(HistoryViewTest, ARefusedCorrectionStaysInTheEditor)
{
    const TranscriptionItem item = dictate(u"Blutdruck 120/80"_s, today(9, 0), u"blutdruck"_s);
    useLanguage(u"en"_s);
    showView();
    click(item.id, Action::edit);
    editor()->setPlainText(u"Blutdruck 130/85"_s);
    const auto *saveError = find<QLabel>(*m_view, u"historySaveError"_s);
    {
        // The lock ends with this block, so the first save runs into it and the second one at the
        // end of the test finds the database free.
        testsupport::DatabaseWriteLock otherProgram(database.databasePath(), database.rawDb());
        find<QPushButton>(*m_view, u"historySave"_s)->click();
    }
    EXPECT_EQ(m_view->editingId(), item.id);
    EXPECT_TRUE(editor()->isVisible());
    EXPECT_EQ(editor()->toPlainText(), u"Blutdruck 130/85"_s);
    EXPECT_TRUE(saveError->isVisible());
    EXPECT_TRUE(saveError->text().startsWith(u"The correction could not be saved"_s)) << saveError->text().toStdString();
    // Neither the refused save nor the open editor may have changed the stored row.
    EXPECT_EQ(storedText(item.id, u"text"_s), u"Blutdruck 120/80"_s);

    find<QPushButton>(*m_view, u"historySave"_s)->click();
    EXPECT_EQ(m_view->editingId(), std::nullopt);
    EXPECT_FALSE(saveError->isVisible());
    EXPECT_EQ(storedText(item.id, u"text"_s), u"Blutdruck 130/85"_s);
}

TEST_F(HistoryViewTest, OneEditorAtATime)
{
    const TranscriptionItem first = dictate(u"Erster Befund"_s, today(8, 0));
    const TranscriptionItem second = dictate(u"Zweiter Befund"_s, today(9, 0));
    showView();
    click(first.id, Action::edit);
    editor()->setPlainText(u"ungespeichert"_s);

    // Opening another entry discards the unsaved text of the first one without asking.
    click(second.id, Action::edit);
    EXPECT_EQ(m_view->editingId(), second.id);
    EXPECT_EQ(editor()->toPlainText(), u"Zweiter Befund"_s);
    EXPECT_EQ(storedText(first.id, u"text"_s), u"Erster Befund"_s) << "the first closed without saving";

    // While an entry is being edited the same button closes its editor, so a second click is a
    // cancel.
    click(second.id, Action::edit);
    EXPECT_EQ(m_view->editingId(), std::nullopt) << "the close icon closes without saving";
    EXPECT_EQ(storedText(second.id, u"text"_s), u"Zweiter Befund"_s);
}

TEST_F(HistoryViewTest, TheEditorKeepsTypedTextThroughANewDictationAndGoesWithItsEntry)
{
    const TranscriptionItem item = dictate(u"Befund"_s);
    showView();
    click(item.id, Action::edit);
    QPlainTextEdit *field = editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, u" ergaenzt"_s);
    QTextCursor cursor = field->textCursor();
    // Position 3 is neither the start nor the end of the text. Filling the field again would put
    // the cursor elsewhere, so the check below notices it.
    cursor.setPosition(3);
    field->setTextCursor(cursor);

    // The new entry takes a row above the edited one and pushes it down. The editor has to move
    // along without losing its text, cursor or focus.
    dictate(u"Neues Diktat kommt an"_s, today(9, 30));
    EXPECT_EQ(m_view->editingId(), item.id);
    EXPECT_EQ(field->toPlainText(), u"Befund ergaenzt"_s);
    EXPECT_EQ(field->textCursor().position(), 3);
    EXPECT_TRUE(field->hasFocus());
    const QRect entryRect = m_view->list()->visualRect(m_view->model()->index(m_view->model()->rowOfEntry(item.id)));
    EXPECT_TRUE(entryRect.contains(find(*m_view, u"historyEditor"_s)->geometry())) << "the editor moved with its entry";

    // The entry is removed through the store, not by a click in the view, so the view must close
    // the editor on its own.
    testsupport::awaitTask(transcriptions.removeTranscription(item.id));
    EXPECT_EQ(m_view->editingId(), std::nullopt);
    EXPECT_FALSE(find(*m_view, u"historyEditor"_s)->isVisible());
}

TEST_F(HistoryViewTest, CopyShowsTheMessageForAMoment)
{
    const TranscriptionItem item = dictate(u"Kopierter Befund"_s);
    showView();
    click(item.id, Action::copy);
    EXPECT_EQ(desktop.copied, QStringList {u"Kopierter Befund"_s});
    // The message belongs to the window and not to the view, so the search starts there.
    auto *toast = m_view->window()->findChild<QLabel *>(u"toast"_s);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), u"In Zwischenablage kopiert"_s);
    EXPECT_TRUE(toast->isVisible());
    // The label is removed once its time is up, not merely hidden, so the wait is for the search
    // to find nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_view->window()->findChild<QLabel *>(u"toast"_s); }, 5000));
}

TEST_F(HistoryViewTest, AudioButtonOnlyWhereAudioIsStored)
{
    const TranscriptionItem withAudio = dictate(u"Mit Audio"_s, today(8, 0), std::nullopt, true);
    const TranscriptionItem without = dictate(u"Ohne Audio"_s, today(9, 0));
    showView();
    // The row does not offer the button at all, so buttonRect returns an empty rectangle.
    EXPECT_FALSE(buttonRect(without.id, Action::showAudio).isValid());
    click(withAudio.id, Action::showAudio);
    EXPECT_EQ(desktop.audioShown, QList<qint64> {withAudio.id});
}

TEST_F(HistoryViewTest, DeleteAtOnceAndClearAllAfterConfirmation)
{
    const TranscriptionItem first = dictate(u"Erster"_s, today(8, 0));
    const TranscriptionItem second = dictate(u"Zweiter"_s, today(9, 0));
    showView();
    click(first.id, Action::remove);
    // Deleting finishes some time after the click, so the test waits for the store before it looks
    // at the rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transcriptions.items().size() == 1; }));
    EXPECT_EQ(transcriptions.items().first().id, second.id);
    EXPECT_EQ(m_view->model()->rowOfEntry(first.id), -1);
    // A single entry goes without a question. Only clearing the whole history asks first.
    EXPECT_EQ(m_confirmations, 0);

    m_confirmAnswer = false;
    find<QPushButton>(*m_view, u"historyClearAll"_s)->click();
    EXPECT_EQ(m_confirmations, 1);
    EXPECT_EQ(QStringList({m_asked.title, m_asked.cancelText, m_asked.confirmText}),
              QStringList({u"Alle löschen"_s, u"Abbrechen"_s, u"Löschen"_s}));
    EXPECT_EQ(transcriptions.items().size(), 1) << "declined";

    m_confirmAnswer = true;
    find<QPushButton>(*m_view, u"historyClearAll"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return transcriptions.items().isEmpty(); }));
    EXPECT_TRUE(visible(u"historyEmpty"_s));
    EXPECT_FALSE(visible(u"historyClearAll"_s));
}

TEST_F(HistoryViewTest, DictationButtonFollowsTheRecording)
{
    struct Case {
        bool recording;
        bool processing;
        QString text;
        bool enabled;
    };
    // Recording outweighs processing: if both are on, the button still offers to stop and can be
    // clicked. It is disabled only while processing runs alone.
    const Case cases[] = {
        {false, false, u"New dictation"_s, true},
        {true, false, u"Stop recording"_s, true},
        {false, true, u"Processing…"_s, false},
        {true, true, u"Stop recording"_s, true},
    };
    showView();
    useLanguage(u"en"_s);
    auto *button = find<QPushButton>(*m_view, u"history-dictation-btn"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "recording " << c.recording << ", processing " << c.processing);
        dictation.set(c.recording, c.processing, 75400);
        EXPECT_EQ(button->text(), c.text) << "in the interface's language";
        EXPECT_EQ(button->isEnabled(), c.enabled);
        const int before = dictation.toggles;
        QTest::mouseClick(button, Qt::LeftButton);
        // A disabled button must swallow the click, so the count of toggles goes up by one or
        // stays the same.
        EXPECT_EQ(dictation.toggles, before + (c.enabled ? 1 : 0));
    }
}

// Where the doctor looks when dictation does not start: the home page says that the key cannot be
// used, in the interface's language, and stops saying so once the host has taken it.
TEST_F(HistoryViewTest, ADictationKeyTheHostCannotTakeIsNamedUnderTheHotkeyLine)
{
    settings.setDictationKey(u"Control+Alt+D"_s);
    HistoryView &view = showView();
    auto *line = find<QLabel>(view, u"historyHotkeyUnavailable"_s);
    EXPECT_FALSE(line->isVisible());

    // The flag is set before the signal is sent, because the view looks at it when the signal
    // arrives.
    dictation.keyUnavailable = true;
    Q_EMIT dictation.changed();
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), u"Der Diktier-Hotkey „Strg + Alt + D“ kann nicht verwendet werden: Ein anderes Programm "
                            "belegt ihn, oder die Tastatur hat diese Taste nicht. Bitte unter Einstellungen → "
                            "Tastenkürzel eine andere Taste wählen."_s);
    // The key's own name is translated along with the sentence, from "Strg" to "Ctrl", so the line
    // has to be put together anew when the language changes.
    useLanguage(u"en"_s);
    EXPECT_EQ(line->text(), u"The dictation hotkey \"Ctrl + Alt + D\" cannot be used: another program holds it, or the "
                            "keyboard has no such key. Please choose another key under Settings → Hotkeys."_s);

    dictation.keyUnavailable = false;
    Q_EMIT dictation.changed();
    EXPECT_FALSE(line->isVisible());
}

} // namespace
