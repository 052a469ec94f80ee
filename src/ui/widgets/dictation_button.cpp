/*
 * Mirrors the state of a DictationControl on a button and passes clicks back to it. No recording
 * state is kept here: a change signal, a new language or a new hotkey label leads to refresh(),
 * which asks the control again and derives text, tooltip, enabled state and look from the answer.
 * A timer runs only while the header's variant shows processing, and each tick redraws the
 * button's icon one step further.
 */
#include "ui/widgets/dictation_button.h"

#include "ui/dictation/dictation_control.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/pixel_font.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

const QColor recordingRed(0xDC2626);
constexpr int spinnerSize = 14;
// Degrees per tick: 360 / 30 = 12 ticks make one turn, which takes 960 ms at 80 ms a tick.
constexpr int spinnerStep = 30;
constexpr std::chrono::milliseconds spinnerPeriod {80};

} // namespace

DictationButtonState dictationButtonState(bool isRecording, bool isProcessing)
{
    if (isRecording)
        return DictationButtonState::recording;
    return isProcessing ? DictationButtonState::processing : DictationButtonState::idle;
}

QString formatElapsed(qint64 milliseconds)
{
    // Part seconds are dropped, not rounded: 65999 ms gives 65 seconds and so "1:05", while
    // 3600000 ms gives "60:00".
    const qint64 seconds = milliseconds / 1000;
    return QString::number(seconds / 60) + u':' + QString::number(seconds % 60).rightJustified(2, u'0');
}

DictationButton::DictationButton(Variant variant, DictationControl &control, QWidget *parent)
    : QWidget(parent)
    , m_variant(variant)
    , m_control(control)
    , m_button(new QPushButton(this))
{
    const bool header = variant == Variant::header;
    m_button->setObjectName(header ? u"header-dictation-btn"_s : u"history-dictation-btn"_s);
    setPixelFont(m_button, 13, QFont::DemiBold);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_button);
    if (header) {
        // Stays null in the history's variant, so later uses of m_cancel check it first.
        m_cancel = new QToolButton(this);
        m_cancel->setObjectName(u"header-cancel-btn"_s);
        m_cancel->setAutoRaise(true);
        layout->addWidget(m_cancel);
        connect(m_cancel, &QToolButton::clicked, this, [this] { m_control.cancelRecording(); });
    }
    m_spin.setInterval(spinnerPeriod);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_spinAngle = (m_spinAngle + spinnerStep) % 360;
        paintSpinner();
    });
    connect(m_button, &QPushButton::clicked, this, [this] { m_control.toggleRecording(); });
    // The control is held by reference and has to outlive this widget.
    connect(&m_control, &DictationControl::changed, this, &DictationButton::refresh);
    // The signal reports later changes only, so the first state is read here, after m_cancel has
    // been created.
    refresh();
}

void DictationButton::setEnglish(bool english)
{
    m_english = english;
    refresh();
}

void DictationButton::setHotkeyLabel(const QString &label)
{
    m_hotkeyLabel = label;
    refresh();
}

QString DictationButton::pick(const QString &german, const QString &english) const
{
    return m_english ? english : german;
}

QString DictationButton::text(DictationButtonState state) const
{
    switch (state) {
    case DictationButtonState::processing:
        return pick(u"Verarbeitet…"_s, u"Processing…"_s);
    case DictationButtonState::recording:
        if (m_variant == Variant::history)
            return pick(u"Aufnahme stoppen"_s, u"Stop recording"_s);
        // The time is read at the moment of the refresh. No timer here drives it while recording,
        // so it advances only when the control signals a change.
        return pick(u"Aufnahme stoppen"_s, u"Stop recording"_s) + u" · "_s + formatElapsed(m_control.elapsedMs());
    case DictationButtonState::idle:
        break;
    }
    if (m_variant == Variant::history)
        return pick(u"Neues Diktat"_s, u"New dictation"_s);
    return pick(u"Diktat starten"_s, u"Start dictation"_s);
}

void DictationButton::refresh()
{
    const DictationButtonState state = dictationButtonState(m_control.isRecording(), m_control.isProcessing());
    m_button->setText(text(state));
    // A disabled button sends no clicks, so toggleRecording() cannot be called from here while a
    // dictation is processed.
    m_button->setEnabled(state != DictationButtonState::processing);
    const bool headerIdle = m_variant == Variant::header && state == DictationButtonState::idle;
    m_button->setToolTip(headerIdle ? QString(pick(u"Diktat starten ("_s, u"Start dictation ("_s) + m_hotkeyLabel + u')')
                                    : QString());
    if (m_cancel) {
        m_cancel->setVisible(state == DictationButtonState::recording);
        m_cancel->setToolTip(pick(u"Aufnahme abbrechen"_s, u"Cancel recording"_s));
    }
    applyLook(state);
}

void DictationButton::applyLook(DictationButtonState state)
{
    const bool spinning = state == DictationButtonState::processing && m_variant == Variant::header;
    // Several refreshes can arrive during one processing phase. Starting an active timer again
    // would restart its interval and delay the next tick, so it is left running.
    if (spinning && !m_spin.isActive())
        m_spin.start();
    else if (!spinning)
        m_spin.stop();
    const bool red = state == DictationButtonState::recording && m_variant == Variant::header;
    // The empty style sheet takes the red away again once the recording is over.
    m_button->setStyleSheet(red ? u"QPushButton { background: %1; color: white; }"_s.arg(recordingRed.name()) : QString());
    // An icon's colour is fixed once it is drawn, so a new one is made from the current palette on
    // each refresh.
    if (m_cancel)
        m_cancel->setIcon(lineIcon(LineIcon::cancel, palette().color(QPalette::WindowText)));
    if (spinning)
        paintSpinner();
    else
        m_button->setIcon(lineIcon(state == DictationButtonState::recording ? LineIcon::stop : LineIcon::microphone,
                                   QColor(Qt::white)));
}

void DictationButton::paintSpinner()
{
    // Twice the logical size: 28 by 28 pixels for an icon shown at 14 by 14. The painter is scaled
    // by 2 to match, so the drawing below uses logical units.
    QPixmap pixmap(spinnerSize * 2, spinnerSize * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    // The spinner appears only on the disabled button, hence the disabled text colour.
    painter.setPen(QPen(palette().color(QPalette::Disabled, QPalette::ButtonText), 2, Qt::SolidLine, Qt::RoundCap));
    // Angles count in sixteenths of a degree and grow counter-clockwise, so the minus sign turns
    // the spinner clockwise. The arc spans 270 degrees and leaves a quarter open; the inset of 1
    // is half the pen's width and keeps the stroke inside the pixmap.
    painter.drawArc(QRectF(1, 1, spinnerSize - 2, spinnerSize - 2), -m_spinAngle * 16, 270 * 16);
    painter.end();
    m_button->setIconSize(QSize(spinnerSize, spinnerSize));
    m_button->setIcon(QIcon(pixmap));
}
