/*
 * Lays out the rail once in the constructor, top to bottom: search field, scrolling view rows,
 * footer with user and settings. Clicks change nothing here; they are handed to the callbacks, and
 * the highlighted row moves only through setCurrentView(). The constructor sets no translated
 * texts, which arrive through retranslate(). The rows are created from controlPanelNavItems() in
 * list order, and row(), setCurrentView() and retranslate() depend on that shared index.
 */
#include "ui/shell/control_panel_sidebar.h"

#include "core/platform/i18n_service.h"
#include "ui/shell/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/kbd_pill.h"
#include "ui/widgets/nav_rail_row.h"
#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int searchHeight = 36;
constexpr int smallIcon = 14;

} // namespace

ControlPanelSidebar::ControlPanelSidebar(ControlPanelView currentView, std::function<void(ControlPanelView)> onSelect,
                                         std::function<void()> onOpenSettings, std::function<void()> onOpenSearch,
                                         QWidget *parent)
    : QWidget(parent)
    , m_onOpenSearch(std::move(onOpenSearch))
{
    setObjectName(u"controlPanelSidebar"_s);
    setFixedWidth(railWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 18, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSearchField());
    layout->addSpacing(6);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    for (const ControlPanelSidebarNavItem &item : controlPanelNavItems()) {
        auto *row = new NavRailRow(item.icon, list);
        // section() keeps what follows the first dot, so "ControlPanelView.home" becomes the
        // object name "nav-home".
        row->setObjectName(u"nav-"_s + controlPanelViewText(item.view).section(u'.', 1));
        rows->addWidget(row);
        // Appended in list order, so m_rows.at(i) belongs to controlPanelNavItems().at(i); the
        // rows must not be sorted or filtered separately.
        m_rows.append(row);
        // The view is captured by value, so the handler does not depend on the loop's reference.
        connect(row, &NavRailRow::clicked, this, [onSelect, view = item.view] { onSelect(view); });
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading its rows.
    rows->addStretch();
    scroll->setWidget(list);
    // QScrollArea::setWidget() switches the widget's background filling on, so it is switched off
    // only after that call; otherwise the list would cover the rail's own background.
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    layout->addWidget(buildFooter());
    // m_settingsRow is created by buildFooter(), so this connection has to come after it.
    connect(m_settingsRow, &NavRailRow::clicked, this, [onOpenSettings] { onOpenSettings(); });
    setCurrentView(currentView);
}

QWidget *ControlPanelSidebar::buildSearchField()
{
    m_search = new QWidget(this);
    m_search->setObjectName(u"sidebarSearch"_s);
    m_search->setFixedHeight(searchHeight);
    m_search->setCursor(Qt::PointingHandCursor);
    m_search->setAttribute(Qt::WA_StyledBackground);
    setPaletteStyleSheet(m_search, [](const QPalette &colors) {
        // HexArgb keeps the alpha of a translucent palette colour. The radius of 18 is half of
        // searchHeight (36), which makes both ends semicircles.
        return u"QWidget#sidebarSearch { background: %1; border: 1px solid %2; border-radius: 18px; }"_s.arg(
            colors.color(QPalette::AlternateBase).name(QColor::HexArgb), colors.color(QPalette::Mid).name(QColor::HexArgb));
    });
    auto *row = new QHBoxLayout(m_search);
    row->setContentsMargins(12, 0, 10, 0);
    row->setSpacing(8);
    auto *icon = new PlainLabel(m_search);
    followPalette(icon, [icon](const QPalette &colors) {
        icon->setPixmap(lineIcon(LineIcon::search, colors.color(QPalette::PlaceholderText)).pixmap(smallIcon, smallIcon));
    });
    m_searchText = new ElidedLabel(m_search);
    m_searchText->setObjectName(u"sidebarSearchText"_s);
    setPixelFont(m_searchText, 11.5);
    AppTheme::setRole(m_searchText, ThemeRole::secondaryText);
    m_modifierKey = new KbdPill(u"Strg"_s, m_search);
    m_modifierKey->setObjectName(u"sidebarSearchModifier"_s);
    auto *letter = new KbdPill(u"K"_s, m_search);
    letter->setObjectName(u"sidebarSearchLetter"_s);
    row->addWidget(icon);
    row->addWidget(m_searchText, 1);
    auto *keys = new QHBoxLayout;
    keys->setSpacing(3);
    keys->addWidget(m_modifierKey);
    keys->addWidget(letter);
    row->addLayout(keys);
    // A plain QWidget has no clicked signal, so eventFilter() turns a mouse release on the field
    // into a call of m_onOpenSearch.
    m_search->installEventFilter(this);
    return m_search;
}

QWidget *ControlPanelSidebar::buildFooter()
{
    auto *footer = new QWidget(this);
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(2);
    m_user = new QWidget(footer);
    auto *userRow = new QHBoxLayout(m_user);
    userRow->setContentsMargins(12, 6, 12, 6);
    userRow->setSpacing(10);
    m_userIcon = new PlainLabel(m_user);
    m_userIcon->setPixmap(lineIcon(LineIcon::person, palette().color(QPalette::PlaceholderText)).pixmap(15, 15));
    m_userName = new ElidedLabel(m_user);
    m_userName->setObjectName(u"sidebarUserName"_s);
    setPixelFont(m_userName, 11.5);
    userRow->addWidget(m_userIcon);
    userRow->addWidget(m_userName, 1);
    m_settingsRow = new NavRailRow(LineIcon::settings, footer);
    m_settingsRow->setObjectName(u"nav-settings"_s);
    column->addWidget(m_user);
    column->addWidget(m_settingsRow);
    return footer;
}

NavRailRow *ControlPanelSidebar::row(ControlPanelView view) const
{
    // Uses the enumerator's value as the index: personalNotes is 1 and gives the second row. This
    // holds only while the enum and the navigation list have the same order. An index outside the
    // list yields a null pointer.
    return m_rows.value(static_cast<int>(view));
}

void ControlPanelSidebar::setCurrentView(ControlPanelView view)
{
    // Goes over all rows, so the previously highlighted one is switched off in the same pass.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setCurrent(controlPanelNavItems().at(i).view == view);
}

void ControlPanelSidebar::retranslate(const I18nService &i18n, const std::optional<QString> &userName)
{
    m_searchText->setFullText(i18n.t(u"commandSearch.shortPlaceholder"_s, u"Suchen…"_s));
    m_modifierKey->setLabel(i18n.locale() == u"en"_s ? u"Ctrl"_s : u"Strg"_s);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const ControlPanelSidebarNavItem &item = controlPanelNavItems().at(i);
        m_rows.at(i)->setText(i18n.t(item.labelKey, item.fallbackLabel));
    }
    m_settingsRow->setText(i18n.t(u"sidebar.settings"_s, u"Einstellungen"_s));
    // Without a user the whole line is hidden, icon included, and the name is emptied so that it
    // keeps no earlier user. A user with an empty name still shows the line.
    m_user->setVisible(userName.has_value());
    m_userName->setFullText(userName.value_or(QString()));
}

bool ControlPanelSidebar::eventFilter(QObject *watched, QEvent *event)
{
    // The event type is tested before the cast, since only then is the event known to be a
    // QMouseEvent. A left release is consumed here; other buttons and events take the normal path.
    if (watched == m_search && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        m_onOpenSearch();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
