/*
 * Builds one settings row whose trailing side holds a badge and a check button, and fills it on
 * demand. The row keeps no status of its own: a click only runs the callback, and the owner
 * reports the outcome through showStatus().
 */
#include "ui/settings/server_status_row.h"

#include "ui/settings/settings_row.h"

#include <QHBoxLayout>
#include <QToolButton>

using namespace Qt::StringLiterals;

ServerStatusRow::ServerStatusRow(std::function<void()> onCheck, QWidget *parent)
    : QWidget(parent)
{
    auto *trailing = new QWidget(this);
    m_badge = new AppBadge({}, AppBadgeVariant::outline, trailing);
    m_badge->setObjectName(u"statusBadge"_s);
    m_check = new QToolButton(trailing);
    m_check->setObjectName(u"statusCheck"_s);
    m_check->setText(u"⟳"_s);
    m_check->setAutoRaise(true);
    // The row is the connection's context object, so the callback is no longer called once the row
    // is destroyed.
    connect(m_check, &QToolButton::clicked, this, std::move(onCheck));
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(m_badge);
    controls->addWidget(m_check);
    m_row = new SettingsRow({}, {}, trailing, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
}

// Until the first call the label, description and badge are blank. Texts arrive ready for display,
// so the owner calls this again after a language change.
void ServerStatusRow::showStatus(const QString &label, const QString &description, const QString &badge,
                           AppBadgeVariant variant, const QString &checkTooltip)
{
    m_row->setTexts(label, description);
    m_badge->setBadge(badge, variant);
    m_check->setToolTip(checkTooltip);
}
