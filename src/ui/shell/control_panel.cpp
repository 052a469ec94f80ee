/*
 * Lays out the sidebar next to a main panel with a header and one exchangeable view. Sidebar
 * clicks and outside callers both go through setActiveView(), which discards the old view and has
 * buildView() create the new one, so a view's widget does not survive a switch. refresh() brings
 * the user name, language and hotkey label up to date whenever settings, language or sign-in
 * change. The hooks supply pages and start-up work from elsewhere, and the destructor switches the
 * overlay bridge off again.
 */
#include "ui/shell/control_panel.h"

#include "core/accounts/local_auth_service.h"
#include "core/dictation/hotkey_utils.h"
#include "core/history/transcription_store.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"
#include "foundation/async_tasks.h"
#include "ui/dictation/dictionary_view.h"
#include "ui/dictation/text_snippets_view.h"
#include "ui/shell/control_panel_sidebar.h"
#include "ui/shell/theme.h"
#include "ui/widgets/dictation_button.h"
#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int outerMargin = 16;
constexpr int headerHeight = 56;
constexpr int iconSize = 26;
constexpr int mainPanelRadius = 32;

// Calling an empty std::function throws, so hooks that were not set are passed over here.
void callIfSet(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

} // namespace

ControlPanel::ControlPanel(ControlPanelServices services, ControlPanelHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_hooks(std::move(hooks))
{
    setObjectName(u"controlPanel"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    layout->setSpacing(outerMargin);
    m_sidebar = new ControlPanelSidebar(
        m_activeView, [this](ControlPanelView view) { setActiveView(view); },
        [this] { Q_EMIT settingsRequested(); }, [this] { Q_EMIT commandSearchRequested(); }, this);
    layout->addWidget(m_sidebar);
    layout->addWidget(buildMainPanel(), 1);

    // Command+K and Command+Comma of the Mac are the Control key's here.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this, this, [this] { Q_EMIT commandSearchRequested(); },
                  Qt::WidgetWithChildrenShortcut);
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this, this, [this] { Q_EMIT settingsRequested(); },
                  Qt::WidgetWithChildrenShortcut);
    // Lets the panel take the focus by click and Tab too, which its shortcuts depend on.
    setFocusPolicy(Qt::StrongFocus);

    connect(&m_services.settings, &SettingsStore::dictationChanged, this, &ControlPanel::refresh);
    connect(&m_services.i18n, &I18nService::changed, this, &ControlPanel::refresh);
    connect(&m_services.auth, &LocalAuthService::changed, this, &ControlPanel::refresh);
    // Has to follow the building of the sidebar and header, since it writes to m_sidebar and
    // m_dictation.
    refresh();

    // Not waited for: the home view below is created whether or not the history has been loaded.
    runDetached(m_services.transcriptions.initialize(), "Loading the history");
    callIfSet(m_hooks.loadNotes);
    callIfSet(m_hooks.enableOverlayBridge);
    // m_activeView is already home, but m_view is still null, so setActiveView() does not return
    // early and the first view gets built.
    setActiveView(ControlPanelView::home);
}

ControlPanel::~ControlPanel()
{
    // Runs before QWidget's destructor deletes the children, so the sidebar and the current view
    // still exist during this call.
    callIfSet(m_hooks.disableOverlayBridge);
}

// The shortcuts work while the focus is inside the panel, so it takes the focus when shown.
void ControlPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A child that already has the focus keeps it. With no focus widget at all the test is false
    // as well, and the panel takes the focus.
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus();
}

QWidget *ControlPanel::buildMainPanel()
{
    auto *panel = new QFrame(this);
    panel->setObjectName(u"controlPanelMain"_s);
    // The selector names this one frame, so the border and radius do not spread to frames inside
    // it. The first arg() call fills %1 and %2 together, which leaves %3 for the radius.
    setPaletteStyleSheet(panel, [](const QPalette &colors) {
        return u"QFrame#controlPanelMain { background: %1; border: 1px solid %2; border-radius: %3px; }"_s
            .arg(colors.color(QPalette::AlternateBase).name(QColor::HexArgb),
                 colors.color(QPalette::Mid).name(QColor::HexArgb))
            .arg(mainPanelRadius);
    });
    auto *column = new QVBoxLayout(panel);
    // One pixel on three sides leaves room for the border; the 32 / 2 = 16 px below keep the view
    // away from the rounded corners.
    column->setContentsMargins(1, 1, 1, mainPanelRadius / 2);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    auto *divider = new QFrame(panel);
    divider->setFixedHeight(1);
    setPaletteStyleSheet(divider, [](const QPalette &colors) {
        return u"background: %1; border: none;"_s.arg(colors.color(QPalette::Mid).name(QColor::HexArgb));
    });
    column->addWidget(divider);
    // A layout of its own for the view, so that setActiveView() can exchange it without touching
    // the header or divider.
    m_viewArea = new QVBoxLayout;
    m_viewArea->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_viewArea, 1);
    return panel;
}

QWidget *ControlPanel::buildHeader()
{
    auto *header = new QWidget(this);
    header->setFixedHeight(headerHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(mainPanelRadius / 2 + 4, 0, mainPanelRadius / 2 + 4, 0);
    row->setSpacing(10);
    auto *icon = new PlainLabel(header);
    icon->setObjectName(u"controlPanelIcon"_s);
    icon->setFixedSize(iconSize, iconSize);
    icon->setScaledContents(true);
    icon->setPixmap(QPixmap(QDir(AppPaths::assetsDir()).filePath(u"halvix_icon.png"_s)));
    auto *name = new PlainLabel(u"Halvix"_s, header);
    name->setObjectName(u"controlPanelProduct"_s);
    QFont font = pixelFont(name->font(), 17, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    name->setFont(font);
    m_dictation = new DictationButton(DictationButton::Variant::header, m_services.dictation, header);
    row->addWidget(icon);
    row->addWidget(name);
    row->addStretch();
    row->addWidget(m_dictation);
    return header;
}

// Choosing the view already shown keeps it as it is.
void ControlPanel::setActiveView(ControlPanelView view)
{
    if (m_view && view == m_activeView)
        return;
    m_activeView = view;
    m_sidebar->setCurrentView(view);
    if (m_view) {
        m_viewArea->removeWidget(m_view);
        // The old view remains a child of the panel until the event loop deletes it, so it is
        // hidden at once. The delayed deletion also means that a call coming from within that view
        // does not destroy it while its code is still running.
        m_view->hide();
        m_view->deleteLater();
    }
    m_view = buildView(view);
    // Adding the view to the layout gives it its parent; buildView() creates it without one.
    m_viewArea->addWidget(m_view);
}

QWidget *ControlPanel::buildView(ControlPanelView view)
{
    // For pages supplied by a hook. Without a builder the result is an empty widget, named after
    // the view so that it can be told apart, and never null.
    const auto page = [view](const std::function<QWidget *()> &builder) {
        if (builder)
            return builder();
        auto *placeholder = new QWidget;
        placeholder->setObjectName(controlPanelViewText(view));
        return placeholder;
    };
    switch (view) {
    case ControlPanelView::home:
        return new HistoryView({m_services.transcriptions, m_services.settings, m_services.i18n, m_services.dictation,
                                m_services.desktop, m_services.clock},
                               m_hooks.confirmClearHistory);
    case ControlPanelView::personalNotes:
        return page(m_hooks.personalNotesPage);
    case ControlPanelView::textSnippets:
        return new TextSnippetsView(m_services.settings, m_services.i18n, m_services.clock);
    case ControlPanelView::aiAgent:
        return page(m_hooks.aiAgentPage);
    case ControlPanelView::dictionary:
        // Leaves the switch for the return below, which also gives the function a result for a
        // value outside the enum.
        break;
    }
    return new DictionaryView(m_services.settings, m_services.i18n);
}

void ControlPanel::refresh()
{
    const std::optional<LocalUser> &user = m_services.auth.currentUser();
    // With nobody signed in the sidebar gets no name, which differs from an empty one.
    m_sidebar->retranslate(m_services.i18n, user ? std::optional<QString>(user->name) : std::nullopt);
    m_dictation->setEnglish(m_services.i18n.locale() == u"en"_s);
    // The label depends on both the key and the language, so a change of either must lead here.
    m_dictation->setHotkeyLabel(
        HotkeyUtils::formatHotkeyLabel(m_services.settings.dictationKey(), m_services.i18n.locale()));
}
