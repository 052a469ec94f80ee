/*
 * Shows the installed speech models as rows with a radio-like mark and writes the clicked one to
 * the settings store. refresh asks the model source for the current list and rebuilds the rows
 * only if it changed. It then finds the row widgets by object name and sets marks, styles and
 * badge texts, so a new selection or language needs no rebuild. The names given in createModelRow
 * and those searched in refresh have to match.
 */
#include "ui/settings/whisper_model_list.h"

#include "core/settings/settings_store.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/shell/app_badge.h"
#include "ui/shell/text_styles.h"
#include "ui/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

WhisperModelList::WhisperModelList(ModelSource installedModels, SettingsStore &settings, Options options,
                                   QWidget *parent)
    : QWidget(parent)
    , m_installedModels(std::move(installedModels))
    , m_settings(settings)
    , m_options(std::move(options))
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    refresh();
}

void WhisperModelList::refresh()
{
    const QList<LocalModelStatus> models = m_installedModels();
    // m_built forces the first build. With no models installed, the new list equals the initially
    // empty m_models, and the "no models" text would otherwise not be created.
    if (!m_built || models != m_models) {
        m_models = models;
        rebuild();
    }
    if (m_emptyText)
        m_emptyText->setText(m_options.emptyText());
    const QString selected = m_settings.whisperModel();
    for (auto *mark : findChildren<QToolButton *>(u"modelMark"_s)) {
        const bool isSelected = mark->property("modelId").toString() == selected;
        mark->setText(isSelected ? u"◉"_s : u"○"_s);
        // setChecked does not emit clicked, so updating the marks does not write the setting
        // again.
        mark->setChecked(isSelected);
    }
    for (auto *label : findChildren<QLabel *>(u"modelLabel"_s)) {
        applyTextStyle(label, m_options.details && label->property("modelId").toString() == selected
                                  ? TextStyle::title
                                  : TextStyle::body);
    }
    for (auto *badge : findChildren<AppBadge *>(u"installedBadge"_s))
        badge->setBadge(m_options.installedText(), AppBadgeVariant::success);
    for (auto *badge : findChildren<AppBadge *>(u"recommendedBadge"_s))
        badge->setBadge(m_options.recommendedText(), AppBadgeVariant::primary);
}

void WhisperModelList::rebuild()
{
    m_built = true;
    // Deleted at once and not later, so the searches in refresh cannot find rows of the old panel.
    // The empty-list label goes with it, hence the reset of its pointer.
    delete m_panel;
    m_emptyText = nullptr;
    QList<QWidget *> rows;
    for (const LocalModelStatus &model : std::as_const(m_models))
        rows << new SettingsPanelRow(createModelRow(model));
    if (rows.isEmpty()) {
        m_emptyText = createStyledLabel(nullptr, TextStyle::body, true);
        m_emptyText->setObjectName(u"noModels"_s);
        rows << new SettingsPanelRow(m_emptyText);
    }
    m_panel = new SettingsPanel(rows, this);
    m_layout->addWidget(m_panel);
}

// Returns a row without a parent, which rebuild wraps in a SettingsPanelRow. Marks and badges stay
// without text until refresh sets it.
QWidget *WhisperModelList::createModelRow(const LocalModelStatus &model)
{
    auto *row = new QWidget;
    auto *mark = new QToolButton(row);
    mark->setObjectName(u"modelMark"_s);
    mark->setProperty("modelId", model.id);
    mark->setCheckable(true);
    mark->setAutoRaise(true);
    mark->setStyleSheet(u"QToolButton { color: palette(highlight); font-size: 18px; border: none; }"_s);
    // The id is copied, because model refers into m_models, which a later refresh can replace.
    connect(mark, &QToolButton::clicked, this, [this, id = model.id] { m_settings.setWhisperModel(id); });

    // Label "Small" with size "466 MB" reads "Small (466 MB)".
    auto *label = new PlainLabel(model.label + u" ("_s + model.sizeLabel + u")"_s, row);
    label->setObjectName(u"modelLabel"_s);
    label->setProperty("modelId", model.id);
    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(label);
    if (m_options.details && model.recommended) {
        auto *recommended = new AppBadge({}, AppBadgeVariant::primary, row);
        recommended->setObjectName(u"recommendedBadge"_s);
        title->addWidget(recommended);
    }
    title->addStretch();
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addLayout(title);
    if (m_options.details) {
        QLabel *path = createStyledLabel(row, TextStyle::small, true);
        path->setText(model.path);
        texts->addWidget(path);
    }
    auto *installed = new AppBadge({}, AppBadgeVariant::success, row);
    installed->setObjectName(u"installedBadge"_s);

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(mark);
    layout->addLayout(texts, 1);
    layout->addWidget(installed);
    return row;
}
