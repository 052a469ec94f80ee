#pragma once

#include "ui/widgets/plain_text.h"

#include <QColor>

enum class AppBadgeVariant { outline, primary, success, warning, destructive };

// A small label in a pill, coloured by its variant.
class AppBadge final : public PlainLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppBadge)

public:
    struct Colors {
        QColor fill;
        QColor border;
        QColor text;
    };

    AppBadge(const QString &label, AppBadgeVariant variant, QWidget *parent = nullptr);

    void setBadge(const QString &label, AppBadgeVariant variant);
    AppBadgeVariant variant() const { return m_variant; }
    // The colours of a variant under the given palette (primary is its highlight, the divider
    // its mid colour).
    static Colors colorsFor(AppBadgeVariant variant, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppBadgeVariant m_variant = AppBadgeVariant::outline;
};
