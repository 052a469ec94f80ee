/*
 * Puts together the settings dialog: a sidebar list next to a page that shows one section at a
 * time. Missing links are replaced by defaults and copied into m_context, which the page and its
 * sections share by reference. A change of the list row and a call to setActiveSection() end in
 * the same place, which keeps row, m_activeSection and page in step. Row numbers, enum values and
 * the order of settingsSidebarItems() must therefore agree. Language changes rewrite the texts in
 * place, and a sign-out closes the dialog.
 */
#include "ui/settings/settings_modal.h"

#include "core/accounts/local_auth_service.h"
#include "core/dictation/overlay_host_service.h"
#include "core/history/audio_storage_service.h"
#include "core/notes/note_store.h"
#include "core/platform/i18n_service.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/text_styles.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QFrame>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int maxWidth = 920;
constexpr int maxHeight = 680;
constexpr int windowMargin = 28;
constexpr int sidebarWidth = 224;

// Fills in only the links left empty. The lambdas capture the service objects themselves, not the
// services parameter, so they stay usable after this function returns. practiceSystemSection may
// stay empty, because SettingsPage::createSection() has its own fallback.
SettingsModalLinks withDefaults(SettingsModalLinks links, const SettingsServices &services)
{
    if (!links.confirm)
        links.confirm = askToConfirm;
    if (!links.hotkeyGrabFailed)
        links.hotkeyGrabFailed = [&host = services.overlayHost](const QString &slot) { return host.failedHotkeySlots().contains(slot); };
    if (!links.reloadNotes)
        links.reloadNotes = [&notes = services.notes] { return notes.initialize(); };
    return links;
}

// Used by both the style sheet and SidebarItemDelegate; if the two differed, labels would again be
// measured at another width than they are drawn.
constexpr int itemSidePadding = 8;
const QString listStyle = uR"(
QListWidget { background: transparent; border: none; outline: none; }
QListWidget::item { padding: 7px %1px; border-radius: 8px; }
QListWidget::item:selected { background: palette(alternate-base); color: palette(highlight); }
)"_s.arg(itemSidePadding);

// The style sheet's padding narrows a label where it is drawn but not where its height is measured,
// so a label that wraps only in the narrower width lost its second line to an ellipsis.
class SidebarItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem padded(option);
        // Takes the padding off both sides: a row 192 wide is measured at 192 - 2 * 8 = 176, so a
        // label that needs a second line there gets the height for it.
        padded.rect.setWidth(option.rect.width() - 2 * itemSidePadding);
        return QStyledItemDelegate::sizeHint(padded, index);
    }
};

} // namespace

// The order must match SettingsSectionType, because rows are found by int(section) and turned back
// into sections by position: privacyData has the value 6 and is the seventh entry. Labels are kept
// as keys with German fallbacks and translated in retranslate(), so this static list outlives a
// language change.
const QList<SettingsSidebarItem> &settingsSidebarItems()
{
    using S = SettingsSectionType;
    static const QList<SettingsSidebarItem> items {
        {S::general, u"settingsModal.sections.general.label"_s, u"Allgemein"_s, u"⚙️"_s},
        {S::hotkeys, u"settingsModal.sections.hotkeys.label"_s, u"Tastenkürzel"_s, u"⌨️"_s},
        {S::speechToText, u"settingsModal.sections.speechToText.label"_s, u"Spracherkennung (Lokal)"_s, u"🎙️"_s},
        {S::voiceAgent, u"settingsPage.agentConfig.title"_s, u"Sprachagent (Lokal)"_s, u"🤖"_s},
        {S::llms, u"settingsModal.sections.llms.label"_s, u"Lokale KI-Modelle"_s, u"🧠"_s},
        {S::t2medFhir, u"settingsModal.sections.t2medFhir.label"_s, u"T2med FHIR"_s, u"🏥"_s},
        {S::privacyData, u"settingsModal.sections.privacyData.label"_s, u"Datenschutz & Daten"_s, u"🔒"_s},
        {S::system, u"settingsModal.sections.system.label"_s, u"System"_s, u"🖥️"_s},
    };
    return items;
}

// m_pageState has to be initialized before m_context, which refers to it; the member order in the
// class ensures that.
SettingsModal::SettingsModal(SettingsServices services, SettingsSectionType initialSection, SettingsModalLinks links,
                             QWidget *parent)
    : QDialog(parent)
    , m_activeSection(initialSection)
    , m_pageState(services.audioStorage)
    , m_context {services, m_pageState, {}, {}, {}}
{
    setObjectName(u"settingsModal"_s);
    setModal(true);
    keepReturnInFields(this);
    // The context must be complete before the page is created below, since the page builds its
    // first section in its own constructor.
    links = withDefaults(std::move(links), services);
    m_context.confirm = links.confirm;
    m_context.hotkeyGrabFailed = links.hotkeyGrabFailed;
    m_context.reloadNotes = links.reloadNotes;

    auto *sidebar = new QWidget(this);
    sidebar->setFixedWidth(sidebarWidth);
    m_title = createStyledLabel(sidebar, TextStyle::heading);
    m_title->setObjectName(u"settingsTitle"_s);
    m_list = new QListWidget(sidebar);
    m_list->setObjectName(u"settingsSections"_s);
    m_list->setStyleSheet(listStyle);
    m_list->setItemDelegate(new SidebarItemDelegate(m_list));
    // Long labels wrap instead of scrolling sideways or being cut short, which is why the
    // delegate's height has to be right.
    m_list->setWordWrap(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideNone);
    applyTextStyle(m_list, TextStyle::body);
    // The blank rows only reserve places; retranslate() indexes them to set the texts. No row is
    // removed later, so the row handler can look up its item directly.
    for (int i = 0; i < settingsSidebarItems().size(); ++i)
        m_list->addItem(QString());
    m_close = createOutlinedButton(sidebar, [this] { close(); });
    m_close->setObjectName(u"settingsClose"_s);
    auto *sideLayout = new QVBoxLayout(sidebar);
    sideLayout->setContentsMargins(16, 20, 16, 16);
    sideLayout->setSpacing(12);
    sideLayout->addWidget(m_title);
    sideLayout->addWidget(m_list, 1);
    sideLayout->addWidget(m_close);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    m_page = new SettingsPage(m_context, initialSection, std::move(links.practiceSystemSection), this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar);
    layout->addWidget(line);
    layout->addWidget(m_page, 1);

    // Selected before the signal is connected, as the page already opens on this section by
    // itself.
    m_list->setCurrentRow(int(initialSection));
    connect(m_list, &QListWidget::currentRowChanged, this,
            [this](int row) { setActiveSection(settingsSidebarItems().at(row).section); });
    connect(&services.i18n, &I18nService::changed, this, &SettingsModal::retranslate);
    connect(&services.localAuth, &LocalAuthService::changed, this, &SettingsModal::onAuthChanged);
    // The host reports a key it could not grab after the change was stored.
    connect(&services.overlayHost, &OverlayHostService::changed, m_page, &SettingsPage::refreshAll);
    retranslate();
    resize(maxWidth, maxHeight);
}

// The base class deletes the child widgets after m_context and m_pageState are gone, so a
// section's destructor must not use the context.
SettingsModal::~SettingsModal() = default;

void SettingsModal::openModal(SettingsServices services, SettingsSectionType section, QWidget *parent, SettingsModalLinks links)
{
    SettingsModal dialog(std::move(services), section, std::move(links), parent);
    if (parent) {
        // Leaves a margin of 28 on every side of the parent's window: a window of 900 x 700 gives
        // 844 x 644, while one of 1400 x 900 leaves the full 920 x 680. Without a parent the
        // constructor's size stays.
        const QSize room = parent->window()->size() - QSize(2 * windowMargin, 2 * windowMargin);
        dialog.resize(std::min(maxWidth, room.width()), std::min(maxHeight, room.height()));
    }
    dialog.exec();
}

void SettingsModal::setActiveSection(SettingsSectionType section)
{
    m_activeSection = section;
    // Changing the row emits currentRowChanged, which enters this method again; the row then
    // matches, so the recursion ends after one level. The page is merely told the same section
    // twice.
    if (m_list->currentRow() != int(section))
        m_list->setCurrentRow(int(section));
    m_page->setSection(section);
}

void SettingsModal::retranslate()
{
    I18nService &i18n = m_context.services.i18n;
    setWindowTitle(i18n.t(u"settingsModal.title"_s, u"Einstellungen"_s));
    m_title->setText(windowTitle());
    m_close->setText(i18n.t(u"common.close"_s, u"Schließen"_s));
    const QList<SettingsSidebarItem> &items = settingsSidebarItems();
    for (int i = 0; i < items.size(); ++i)
        m_list->item(i)->setText(items[i].icon + u"  "_s + i18n.t(items[i].labelKey, items[i].fallbackLabel));
}

// The application behind the dialog shows the sign-in form once nobody is signed in.
void SettingsModal::onAuthChanged()
{
    // The signal also comes for other account changes, so the dialog closes only when no user is
    // left. Closing ends the exec() in openModal().
    if (!m_context.services.localAuth.currentUser())
        close();
}
