/*
 * Draws the rows of the history list, tells the view their heights and turns clicks on the painted
 * buttons into actionTriggered. Headings and entries come from the model; entries of one group are
 * drawn as slices of one card. Measuring and painting have to agree: both use the same fonts, the
 * same line height and the same break rules, or text would be cut off or leave gaps. Measured
 * heights and character widths are cached, since a long history asks for them often. setEditing
 * and setReading name the entries whose text is left to another widget.
 */
#include "ui/history/history_entry_delegate.h"

#include "core/platform/date_formatting.h"
#include "core/platform/i18n_service.h"
#include "ui/history/history_list_model.h"
#include "ui/widgets/color_tint.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/pixel_font.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int headingTop = 12;
constexpr int headingBottom = 8;
// The button's square takes the click and the tooltip; the icon drawn in its middle is smaller.
constexpr int buttonSize = 26;
constexpr int buttonGap = 2;
constexpr int iconSize = 16;
constexpr int cornerRadius = 12;
constexpr qreal lineHeightFactor = 1.45;
constexpr qreal headingLetterSpacing = 0.6;

// Lays the text out in lines of the width; returns the lines' count.
int layoutLines(QTextLayout &layout, int width)
{
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// Needs a font sized in pixels, as pixelSize gives -1 for one sized in points. The text font of 14
// pixels gives 14 * 1.45 = 20.3, so lines of 20 pixels.
int lineHeight(const QFont &font)
{
    return qRound(font.pixelSize() * lineHeightFactor);
}

// A text layout breaks lines only at line separators.
QString withLineSeparators(QString text)
{
    // The pair goes first: replaced singly, "\r\n" would turn into two line breaks and add an
    // empty line.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

// The width of an entry's text in a row of the width.
int entryTextWidth(int width)
{
    // At least 1, because the estimate divides by this width and a list not laid out yet can be
    // narrower than its padding.
    return qMax(1, width - 2 * HistoryEntryDelegate::cardPadding);
}

// While the entry is being edited, its edit button shows the close icon. remove leaves the switch
// for the shared return at the end.
LineIcon iconOf(HistoryEntryDelegate::Action action, bool editing)
{
    switch (action) {
    case HistoryEntryDelegate::Action::copy:
        return LineIcon::copy;
    case HistoryEntryDelegate::Action::edit:
        return editing ? LineIcon::close : LineIcon::edit;
    case HistoryEntryDelegate::Action::showAudio:
        return LineIcon::audioFile;
    case HistoryEntryDelegate::Action::remove:
        break;
    }
    return LineIcon::trash;
}

} // namespace

HistoryEntryDelegate::HistoryEntryDelegate(const HistoryListModel &model, const I18nService &i18n, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_i18n(i18n)
    , m_textFont(pixelFont(QApplication::font(), 14))
    , m_timeFont(pixelFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11))
    , m_providerFont(pixelFont(QApplication::font(), 11))
    , m_headingFont(pixelFont(QApplication::font(), 11, QFont::DemiBold))
{
    m_headingFont.setLetterSpacing(QFont::AbsoluteSpacing, headingLetterSpacing);
    // Serves only the estimate; measuring uses the real advances.
    m_averageAdvance = QFontMetricsF(m_textFont).averageCharWidth();
}

// Painting, clicks and tooltips all take their rectangles from here, so a button reacts exactly
// where it is drawn. Headings have no buttons.
QList<HistoryEntryDelegate::Button> HistoryEntryDelegate::buttons(const QRect &rowRect, const HistoryRow &row) const
{
    if (row.kind != HistoryRow::Kind::entry)
        return {};
    QList<Action> actions {Action::copy, Action::edit};
    if (row.item.hasAudio)
        actions.append(Action::showAudio);
    actions.append(Action::remove);
    QList<Button> placed;
    // Counts back from the right edge. Three buttons take 3 * 28 - 2 = 82 pixels, as no gap
    // follows the last one. The 1 is added because QRect::right() is the last pixel inside the
    // rectangle, not the edge behind it.
    int x = rowRect.right() - cardPadding - static_cast<int>(actions.size()) * (buttonSize + buttonGap) + buttonGap + 1;
    for (const Action action : actions) {
        placed.append({action, QRect(x, rowRect.top() + verticalPadding, buttonSize, buttonSize)});
        x += buttonSize + buttonGap;
    }
    return placed;
}

// Stores the state before the signal, since the view may ask for the size while handling it. With
// no id, or one the model does not hold, no signal is sent.
void HistoryEntryDelegate::setEditing(std::optional<qint64> id, int editorHeight)
{
    m_editingId = id;
    m_editorHeight = editorHeight;
    if (const int row = id ? m_model.rowOfEntry(*id) : -1; row >= 0)
        Q_EMIT sizeHintChanged(m_model.index(row));
}

int HistoryEntryDelegate::headingHeight() const
{
    return headingTop + QFontMetrics(m_headingFont).height() + headingBottom;
}

// An entry being edited is as high as its editor. Otherwise the cached height holds as long as
// width and text are the same, so a resize or a changed text leads to a new measurement.
int HistoryEntryDelegate::textHeight(const HistoryRow &row, int width) const
{
    if (m_editingId == row.item.id)
        return m_editorHeight;
    // The reference stays valid during the measurement, which adds to m_advances but not to
    // m_heights. Code that inserts into m_heights in between would break this.
    CachedHeight &cached = m_heights[row.item.id];
    if (cached.width != width || cached.text != row.item.text)
        cached = {row.item.text, width, measuredTextHeight(row.item.text, width)};
    return cached.height;
}

// Never lays text out and stores nothing: an estimate put into the cache would later pass for a
// measured height.
int HistoryEntryDelegate::estimatedTextHeight(const HistoryRow &row, int width) const
{
    if (m_editingId == row.item.id)
        return m_editorHeight;
    if (const auto cached = m_heights.constFind(row.item.id);
        cached != m_heights.cend() && cached->width == width && cached->text == row.item.text)
        return cached->height;
    // With 200 characters of 7 pixels and a width of 500 this gives 2.8, so 3 lines. Line breaks
    // in the text are not looked at, so many short lines are estimated too low.
    const auto lines = static_cast<int>(std::ceil(row.item.text.size() * m_averageAdvance / width));
    return qMax(1, lines) * lineHeight(m_textFont);
}

int HistoryEntryDelegate::estimatedHeight(int row, int width) const
{
    const HistoryRow &shown = m_model.row(row);
    if (shown.kind == HistoryRow::Kind::heading)
        return headingHeight();
    // The same sum as in sizeHint, with the estimate in place of the measured height; the two have
    // to change together.
    return textTop + estimatedTextHeight(shown, entryTextWidth(width)) + verticalPadding;
}

// Laying out every entry's text is most of the cost of opening a long history, so a text that is
// plainly shorter than one line is taken as one line without it.
int HistoryEntryDelegate::measuredTextHeight(const QString &text, int width) const
{
    if (surelyFitsOneLine(text, width))
        return lineHeight(m_textFont);
    QTextLayout layout(withLineSeparators(text), m_textFont);
    // An empty text still takes the height of one line.
    return qMax(1, layoutLines(layout, width)) * lineHeight(m_textFont);
}

// Adds up the advances of the single characters. In scripts before Hebrew shaping only joins
// marks and kerns pairs, which changes the width by far less than the margin; other scripts,
// control characters and surrogates are left to the layout.
bool HistoryEntryDelegate::surelyFitsOneLine(const QString &text, int width) const
{
    constexpr char16_t firstShapedScript = 0x0590;
    constexpr qreal margin = 1.05;
    const QFontMetricsF metrics(m_textFont);
    qreal advance = 0;
    for (const QChar letter : text) {
        // Line breaks are control characters, and the Unicode separators lie above the limit, so a
        // text with several lines is not mistaken for one.
        if (letter.unicode() >= firstShapedScript || letter.category() == QChar::Other_Control)
            return false;
        // Widths are kept per character and hold for m_textFont only, which is set once in the
        // constructor.
        auto known = m_advances.constFind(letter.unicode());
        if (known == m_advances.cend())
            known = m_advances.insert(letter.unicode(), metrics.horizontalAdvance(letter));
        advance += *known;
        // Stops at the first character that makes the fit doubtful. At a width of 500 an advance
        // of 474 passes with 499.7, while 475 gives 500.75 and goes to the layout.
        if (advance * margin + 2 > width)
            return false;
    }
    return true;
}

// Rows span the list's width; the view's option rectangle is not laid out yet when it asks.
QSize HistoryEntryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    const HistoryRow &row = m_model.row(index.row());
    if (row.kind == HistoryRow::Kind::heading)
        return {width, headingHeight()};
    // Room for the text starts at textTop, where paintEntry draws the first line, and
    // verticalPadding closes the row.
    return {width, textTop + textHeight(row, entryTextWidth(width)) + verticalPadding};
}

void HistoryEntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const HistoryRow &row = m_model.row(index.row());
    // The painter is shared with the view's other rows, so the font, pen and antialiasing set here
    // are undone at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (row.kind == HistoryRow::Kind::heading)
        paintHeading(painter, option.rect, row, option.palette);
    else
        paintEntry(painter, option.rect, row, option.palette);
    painter->restore();
}

void HistoryEntryDelegate::paintHeading(QPainter *painter, const QRect &rect, const HistoryRow &row,
                                        const QPalette &palette) const
{
    painter->setFont(m_headingFont);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    // Taking off the same top and bottom as headingHeight adds leaves just the height of the font.
    painter->drawText(rect.adjusted(4, headingTop, 0, -headingBottom), Qt::AlignLeft | Qt::AlignVCenter, row.heading);
}

void HistoryEntryDelegate::paintCard(QPainter *painter, const QRect &rect, const HistoryRow &row,
                                     const QPalette &palette) const
{
    // One rounded card for the whole group: each entry draws its slice of it.
    const QRectF card = QRectF(rect).adjusted(0.5, row.firstInGroup ? 0.5 : -2.0 * cornerRadius, -0.5,
                                              row.lastInGroup ? -0.5 : 2.0 * cornerRadius);
    painter->save();
    // A side that continues into the next row reaches 24 pixels past this one, twice the corner
    // radius, so its round corners fall outside and are clipped away. The half pixels put the
    // one-pixel border on whole pixels.
    painter->setClipRect(rect);
    painter->setPen(palette.color(QPalette::Mid));
    painter->setBrush(palette.color(QPalette::AlternateBase));
    painter->drawRoundedRect(card, cornerRadius, cornerRadius);
    // A thin line separates an entry from the one above, so the first of a group has none.
    if (!row.firstInGroup)
        painter->fillRect(QRectF(rect.left() + cardPadding, rect.top(), rect.width() - 2 * cardPadding, 1),
                          fainter(palette.color(QPalette::Mid), 0.5));
    painter->restore();
}

void HistoryEntryDelegate::paintEntry(QPainter *painter, const QRect &rect, const HistoryRow &row,
                                      const QPalette &palette) const
{
    // The card fills the background, so it has to come before time, buttons and text.
    paintCard(painter, rect, row, palette);
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    const QRect toolbar(rect.left() + cardPadding, rect.top() + verticalPadding, rect.width() - 2 * cardPadding,
                        toolbarHeight);
    painter->setPen(secondary);
    painter->setFont(m_timeFont);
    const QString time = DateFormatting::formatTimeShort(row.item.timestamp);
    painter->drawText(toolbar, Qt::AlignLeft | Qt::AlignVCenter, time);
    if (row.item.provider) {
        painter->setFont(m_providerFont);
        // The provider follows 8 pixels behind the time, or starts at the left when there is no
        // time to show.
        const int x = QFontMetrics(m_timeFont).horizontalAdvance(time) + (time.isEmpty() ? 0 : 8);
        painter->drawText(toolbar.adjusted(x, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, *row.item.provider);
    }
    const bool editing = m_editingId == row.item.id;
    for (const Button &button : buttons(rect, row)) {
        // Centres the icon: in a button of 26 pixels center() lies 12 from the left, and 12 - 7 =
        // 5 leaves 5 pixels on both sides of the 16.
        const QRect iconRect(button.rect.center() - QPoint(iconSize / 2 - 1, iconSize / 2 - 1), QSize(iconSize, iconSize));
        lineIcon(iconOf(button.action, editing), secondary).paint(painter, iconRect);
    }
    // Editor or reader shows the text in this case; drawn here as well, it would appear twice.
    // Card, time and buttons are still painted.
    if (editing || m_readingId == row.item.id)
        return;
    painter->setFont(m_textFont);
    painter->setPen(palette.color(QPalette::Text));
    // Has to break the text as measuredTextHeight does, with the same separators, font and width,
    // or the lines would not match the row's height.
    QTextLayout layout(withLineSeparators(row.item.text), m_textFont);
    const int width = rect.width() - 2 * cardPadding;
    layoutLines(layout, width);
    const QPointF origin(rect.left() + cardPadding, rect.top() + textTop);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // draw adds the line's own position to the point given, so y is subtracted to leave
        // lineTop alone in charge.
        line.draw(painter, origin + QPointF(0, lineTop(line, i) - line.y()));
    }
}

// Where a text document with the line height as a fixed height puts the line (its baseline at
// four fifths of the line), so that the reader drawn over an entry shows its text in place.
qreal HistoryEntryDelegate::lineTop(const QTextLine &line, int index) const
{
    const int step = lineHeight(m_textFont);
    // With a step of 20 the second line has its baseline at 20 + 16 = 36; with an ascent of 13 and
    // no leading its top is at 23. Negative leading counts as 0.
    return index * step + step * 4 / 5.0 - line.ascent() - qMax(line.leading(), 0.0);
}

int HistoryEntryDelegate::textLineHeight() const
{
    return lineHeight(m_textFont);
}

// Only remembers the id: the row keeps its height, and no repaint is requested from here.
void HistoryEntryDelegate::setReading(std::optional<qint64> id)
{
    m_readingId = id;
}

// Gives nothing for headings, for the gaps between buttons and for the rest of the row.
std::optional<HistoryEntryDelegate::Action> HistoryEntryDelegate::buttonAt(const QRect &rowRect, const HistoryRow &row,
                                                                          const QPoint &position) const
{
    for (const Button &button : buttons(rowRect, row)) {
        if (button.rect.contains(position))
            return button.action;
    }
    return std::nullopt;
}

// Acts when the left button is released over a painted button. For other events it returns false,
// which leaves them to the view.
bool HistoryEntryDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const HistoryRow &row = m_model.row(index.row());
    const std::optional<Action> action = buttonAt(option.rect, row, mouse->position().toPoint());
    if (!action)
        return false;
    // A slot may change or remove the entry, so row is not read after this.
    Q_EMIT actionTriggered(*action, row.item.id);
    return true;
}

bool HistoryEntryDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const std::optional<Action> action = buttonAt(option.rect, m_model.row(index.row()), event->pos());
    if (!action) {
        // Takes away the tip of a button the mouse has just left. The event counts as handled
        // either way, so the default tooltip does not appear.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), toolTip(*action), view);
    return true;
}

QString HistoryEntryDelegate::toolTip(Action action) const
{
    switch (action) {
    case Action::copy:
        return u"In Zwischenablage kopieren"_s;
    case Action::edit:
        return u"Text bearbeiten"_s;
    case Action::showAudio:
        return u"Audiodatei anzeigen"_s;
    case Action::remove:
        break;
    }
    return m_i18n.t(u"common.delete"_s, u"Löschen"_s);
}
