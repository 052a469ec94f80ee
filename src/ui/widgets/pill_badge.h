#pragma once

#include <QColor>
#include <QWidget>

// The colour variants of a badge.
enum class PillBadgeVariant { outline, primary, success, warning, destructive };

// A short label in small semi-bold text inside a pill, tinted by its variant.
class PillBadge final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PillBadge)

public:
    struct Colors {
        QColor fill;
        QColor border;
        QColor text;
    };

    explicit PillBadge(PillBadgeVariant variant = PillBadgeVariant::outline, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    PillBadgeVariant variant() const { return m_variant; }
    void setVariant(PillBadgeVariant variant);

    QSize sizeHint() const override;

    // The colours of a variant under the given palette: the theme's colour of the state, readable
    // on its tint over the theme's surfaces.
    static Colors colorsFor(PillBadgeVariant variant, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    PillBadgeVariant m_variant;
};
