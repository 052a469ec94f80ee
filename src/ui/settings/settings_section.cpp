/*
 * Keeps the stored-audio total that sections share and the column layout they fill with groups.
 * The total is read again when expired audio was deleted, and changed() follows once it is stored.
 */
#include "ui/settings/settings_section.h"

#include "foundation/async_tasks.h"
#include "ui/settings/settings_section_header.h"

#include <QPointer>
#include <QVBoxLayout>

SettingsPageState::SettingsPageState(AudioStorageService &audioStorage, QObject *parent)
    : QObject(parent)
    , m_audioStorage(audioStorage)
{
    connect(&audioStorage, &AudioStorageService::expiredAudioDeleted, this,
        [this] { runDetached(refreshAudioUsage(), "Audio usage after the retention"); });
}

QCoro::Task<> SettingsPageState::refreshAudioUsage()
{
    // The guard lives in the coroutine frame, so it can be asked after the suspension, before any
    // member is touched.
    const QPointer<SettingsPageState> alive(this);
    const AudioStorageUsage usage = co_await m_audioStorage.getAudioStorageUsage();
    if (!alive)
        co_return;
    m_audioUsage = usage;
    Q_EMIT changed();
}

SettingsSection::SettingsSection(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(28, 24, 28, 28);
    m_layout->setSpacing(0);
    m_layout->addStretch();
}

void SettingsSection::addGroup(SettingsSectionHeader *header, QWidget *panel)
{
    // The stretch stays last, so its index is the insertion point. The first group finds end 0 and
    // gets no gap; after a header and panel end is 2 and the gap goes there.
    const int end = m_layout->count() - 1;
    if (end > 0)
        m_layout->insertSpacing(end, 24);
    if (header)
        m_layout->insertWidget(m_layout->count() - 1, header);
    m_layout->insertWidget(m_layout->count() - 1, panel);
}
