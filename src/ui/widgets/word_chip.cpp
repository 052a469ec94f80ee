/*
 * Builds a rounded frame for one word, with the text between an optional sparkle and an optional
 * remove button. The flag given at construction decides which of the two extras exists, and the
 * setup is not changed afterwards. A click on the button leaves the chip in place and only emits
 * its word, so the receiver decides what happens.
 */
#include "ui/widgets/word_chip.h"

#include "ui/shell/theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

constexpr int iconSize = 12;

} // namespace

WordChip::WordChip(const QString &word, bool emphasised, QWidget *parent)
    : QFrame(parent)
    , m_word(word)
    , m_emphasised(emphasised)
{
    setObjectName(u"wordChip"_s);
    // QLabel is itself a QFrame, so without the object name in the selector the border would also
    // be drawn around the labels inside.
    setPaletteStyleSheet(this, [](const QPalette &colors) {
        return u"QFrame#wordChip { background: %1; border: 1px solid %2; border-radius: 13px; }"_s.arg(
            colors.color(QPalette::Base).name(QColor::HexArgb), colors.color(QPalette::Mid).name(QColor::HexArgb));
    });
    auto *layout = new QHBoxLayout(this);
    // The 12 px icon leaves 3 px on each side of its 18 px button, so the right margin can be
    // narrower there.
    layout->setContentsMargins(10, 4, emphasised ? 10 : 4, 4);
    layout->setSpacing(4);
    if (emphasised) {
        auto *sparkle = new PlainLabel(this);
        followPalette(sparkle, [sparkle](const QPalette &colors) {
            sparkle->setPixmap(lineIcon(LineIcon::sparkle, colors.color(QPalette::Highlight)).pixmap(iconSize, iconSize));
        });
        layout->addWidget(sparkle);
    }
    auto *label = new PlainLabel(word, this);
    label->setObjectName(u"wordChipText"_s);
    setPixelFont(label, 12, emphasised ? QFont::DemiBold : QFont::Medium);
    layout->addWidget(label);
    if (!emphasised) {
        m_remove = new QToolButton(this);
        m_remove->setObjectName(u"wordChipRemove"_s);
        m_remove->setAutoRaise(true);
        m_remove->setIconSize(QSize(iconSize, iconSize));
        followPalette(m_remove, [remove = m_remove](const QPalette &colors) {
            remove->setIcon(lineIcon(LineIcon::close, colors.color(QPalette::PlaceholderText)));
        });
        m_remove->setFixedSize(18, 18);
        layout->addWidget(m_remove);
        connect(m_remove, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(m_word); });
    }
}
