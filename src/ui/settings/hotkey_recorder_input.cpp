/*
 * Records a key combination and passes it on as text such as "Control+Shift+K". A click starts
 * recording; the next key press goes through event() to keyPressEvent(), which either reads the
 * combination from the Qt event or asks the describer in describe(). Both ways end in finish(),
 * which validates and reports the combination, or in refuse(), which explains the rejection.
 * Recording state, capture flag and display change together in setRecording(), and refresh()
 * redraws everything from the members.
 */
#include "ui/settings/hotkey_recorder_input.h"

#include "core/dictation/hotkey_capture.h"
#include "core/dictation/hotkey_utils.h"
#include "core/platform/i18n_service.h"
#include "foundation/async_tasks.h"
#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int iconSize = 18;

// Keys whose part is a name rather than the character they type.
const QHash<int, QString> &namedKeys()
{
    // Shift+Tab arrives from Qt as Key_Backtab, so both keys map to "Tab" and the combination
    // reads "Shift+Tab". Return and the keypad's Enter stay distinct.
    static const QHash<int, QString> names {
        {Qt::Key_Space, u"Space"_s}, {Qt::Key_Right, u"Right"_s}, {Qt::Key_Left, u"Left"_s},
        {Qt::Key_Up, u"Up"_s}, {Qt::Key_Down, u"Down"_s}, {Qt::Key_Return, u"Return"_s},
        {Qt::Key_Enter, u"Enter"_s}, {Qt::Key_Tab, u"Tab"_s}, {Qt::Key_Backtab, u"Tab"_s},
        {Qt::Key_Backspace, u"Backspace"_s}, {Qt::Key_Delete, u"ForwardDelete"_s},
        {Qt::Key_Home, u"Home"_s}, {Qt::Key_End, u"End"_s}, {Qt::Key_PageUp, u"PageUp"_s},
        {Qt::Key_PageDown, u"PageDown"_s},
    };
    return names;
}

// These keys do not complete a combination. A press of one is passed over, and recording goes on
// until another key follows.
bool isModifierOrLockKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// The part of a key whose name says which key it is in any layout: a named key, a function key,
// a letter or a digit. Other characters name a key only in the layout that types them unshifted,
// which the host knows.
std::optional<QString> keyPart(const QKeyEvent &event)
{
    const int key = event.key();
    const auto named = namedKeys().constFind(key);
    if (named != namedKeys().constEnd())
        return *named;
    // The codes of the function keys are consecutive, so Key_F5 lies 4 above Key_F1 and gives
    // "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return u"F"_s + QString::number(key - Qt::Key_F1 + 1);
    // Within this range Qt's key codes equal the Latin-1 characters, which makes the cast below
    // valid: 0x4B is "K". Space has already been found among the named keys.
    if (key <= 0x20 || key > 0xff)
        return std::nullopt;
    const auto character = QChar(char16_t(key));
    if (!character.isLetterOrNumber())
        return std::nullopt;
    return QString(character.toUpper());
}

QPixmap keyboardIcon(const QColor &color)
{
    // Twice the pixels at a device pixel ratio of 2 keep the icon sharp, while the drawing below
    // uses logical coordinates from 0 to 18.
    QPixmap pixmap(iconSize * 2, iconSize * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap has undefined content, so it must be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5));
    painter.drawRoundedRect(QRectF(1.5, 4.5, 15, 9), 2, 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The columns start at 3.5, 5.9, 8.3, 10.7 and 13.1; the last key ends at 14.5, inside the
    // frame whose right edge is at 16.5.
    for (int column = 0; column < 5; ++column) {
        painter.drawRect(QRectF(3.5 + column * 2.4, 6.5, 1.4, 1.4));
        painter.drawRect(QRectF(3.5 + column * 2.4, 8.7, 1.4, 1.4));
    }
    painter.drawRect(QRectF(5.5, 11, 7, 1.2));
    return pixmap;
}

} // namespace

// The i18n service is kept by reference and must outlive the widget. Validator and change callback
// may be empty; finish() checks both before calling them.
HotkeyRecorderInput::HotkeyRecorderInput(QString value, Changed onChanged, Validator validator,
                                         const I18nService &i18n, QWidget *parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_onChanged(std::move(onChanged))
    , m_validator(std::move(validator))
    , m_i18n(i18n)
{
    setFocusPolicy(Qt::ClickFocus);
    m_box = new QFrame(this);
    m_box->setObjectName(u"hotkeyBox"_s);
    m_icon = new PlainLabel(m_box);
    m_text = new PlainLabel(m_box);
    m_text->setObjectName(u"hotkeyText"_s);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    m_text->setFont(font);
    auto *boxLayout = new QHBoxLayout(m_box);
    boxLayout->setContentsMargins(12, 8, 12, 8);
    boxLayout->setSpacing(8);
    boxLayout->addWidget(m_icon);
    boxLayout->addWidget(m_text, 1);

    m_error = new PlainLabel(this);
    m_error->setObjectName(u"hotkeyError"_s);
    AppTheme::setRole(m_error, ThemeRole::errorText);
    m_error->setWordWrap(true);
    QFont errorFont = m_error->font();
    errorFont.setPixelSize(12);
    m_error->setFont(errorFont);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_box);
    layout->addWidget(m_error);
    connect(&m_i18n, &I18nService::changed, this, &HotkeyRecorderInput::refresh);
    refresh();
}

// Clears the capture flag if the widget is destroyed while recording. It does so directly, because
// setRecording() would also redraw.
HotkeyRecorderInput::~HotkeyRecorderInput()
{
    if (m_recording)
        setHotkeyCaptureActive(false);
}

// Does not call the change callback, so the owner may call it from there. finish() leaves m_value
// alone, and a recorded key is therefore displayed once it is set here. An unchanged value returns
// early and leaves an error message standing.
void HotkeyRecorderInput::setValue(const QString &hotkey)
{
    if (hotkey == m_value)
        return;
    m_value = hotkey;
    // What was said about a refused key no longer holds for the key stored now.
    m_errorText.clear();
    refresh();
}

std::optional<QString> HotkeyRecorderInput::combinationOf(const QKeyEvent &event)
{
    // The Menu key stands for the default hot key, whatever modifiers are held.
    if (event.key() == Qt::Key_Menu)
        return HotkeyUtils::getDefaultHotkey();
    if (isModifierOrLockKey(event.key()))
        return std::nullopt;
    const std::optional<QString> key = keyPart(event);
    if (!key)
        return std::nullopt;
    // The modifiers are added in a fixed order, so the same keys give the same text no matter
    // which was pressed first: Shift, Ctrl and K become "Control+Shift+K". A key without modifiers
    // is returned as it is, and the validator can turn it down.
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers.testFlag(Qt::ControlModifier))
        parts.append(u"Control"_s);
    if (modifiers.testFlag(Qt::AltModifier))
        parts.append(u"Alt"_s);
    if (modifiers.testFlag(Qt::ShiftModifier))
        parts.append(u"Shift"_s);
    if (modifiers.testFlag(Qt::MetaModifier))
        parts.append(u"Super"_s);
    parts.append(*key);
    return parts.join(u'+');
}

bool HotkeyRecorderInput::event(QEvent *event)
{
    // While recording, every key is a key to record: no shortcut of the window (Ctrl+Q ends the
    // program) runs, and Tab does not move to the next field.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // Accepting this event tells Qt to deliver the key as a normal key press instead of
        // triggering a shortcut.
        event->accept();
        return true;
    }
    if (m_recording && event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

void HotkeyRecorderInput::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_errorText.clear();
    // A second click ends recording without changing the value.
    setRecording(!m_recording);
    if (m_recording)
        setFocus(Qt::MouseFocusReason);
}

void HotkeyRecorderInput::keyPressEvent(QKeyEvent *event)
{
    // Repeats from a key held down are not taken as new presses.
    if (!m_recording || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Escape cancels with or without modifiers, so it cannot be recorded itself.
    if (event->key() == Qt::Key_Escape) {
        m_errorText.clear();
        setRecording(false);
        return;
    }
    if (isModifierOrLockKey(event->key()))
        return;
    const std::optional<QString> fromEvent = combinationOf(*event);
    // The describer is preferred because it works from the native key code, and so can also name
    // keys for which the Qt event gives no combination. A code of 0 means that none is available.
    // The Menu key skips this step as its result is fixed. Plain values are handed over, since the
    // event does not outlive this handler while describe() may still be waiting.
    if (m_describer && event->nativeScanCode() != 0 && event->key() != Qt::Key_Menu) {
        runDetached(describe(event->nativeScanCode(), event->nativeModifiers(), fromEvent), "Hot-key recorder");
        return;
    }
    if (fromEvent)
        finish(*fromEvent);
    else
        refuse(HostKeyDescription::Outcome::unknownKey);
}

QCoro::Task<> HotkeyRecorderInput::describe(quint32 keycode, quint32 state, std::optional<QString> fromEvent)
{
    using Outcome = HostKeyDescription::Outcome;
    // Numbers the key presses so that a late answer can be recognised: if key 2 is pressed while
    // key 1 is being described, the answer for 1 finds the counter at 2 and is dropped.
    const int generation = ++m_keyGeneration;
    const QPointer<HotkeyRecorderInput> self(this);
    const HostKeyDescription description = co_await m_describer(keycode, state);
    // The widget may have been destroyed or recording cancelled during the wait. The pointer must
    // be tested first, because the other two conditions read members.
    if (!self || !m_recording || generation != m_keyGeneration)
        co_return;
    // The combination read from the Qt event counts only if there was no host to ask; a refusal by
    // the host is not overridden by it.
    if (description.outcome == Outcome::combination)
        finish(description.combination);
    else if (description.outcome == Outcome::noHost && fromEvent)
        finish(*fromEvent);
    else
        refuse(description.outcome);
}

// The colours are written into style sheets and a pixmap, which do not follow a new palette by
// themselves.
void HotkeyRecorderInput::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void HotkeyRecorderInput::hideEvent(QHideEvent *event)
{
    // A closed settings page must not keep the global hot keys held off.
    if (m_recording)
        setRecording(false);
    QWidget::hideEvent(event);
}

// The capture flag is set through a free function and does not end with this widget, so every
// start needs a matching stop.
void HotkeyRecorderInput::setRecording(bool recording)
{
    m_recording = recording;
    setHotkeyCaptureActive(recording);
    refresh();
}

// The error text is set before setRecording(), whose refresh displays it. The callback comes last,
// so it runs with recording ended and the capture flag cleared. Without a validator every
// combination is accepted.
void HotkeyRecorderInput::finish(const QString &combination)
{
    const std::optional<QString> error = m_validator ? m_validator(combination) : std::nullopt;
    m_errorText = error.value_or(QString());
    setRecording(false);
    if (!error && m_onChanged)
        m_onChanged(combination);
}

// Outcomes without a text of their own, noHost among them, get the message for an unknown key. The
// stored value is kept.
void HotkeyRecorderInput::refuse(HostKeyDescription::Outcome outcome)
{
    using Outcome = HostKeyDescription::Outcome;
    if (outcome == Outcome::levelThree) {
        m_errorText = m_i18n.t(u"hotkeyRecorder.refused.levelThree"_s,
                               u"Mit AltGr werden Zeichen geschrieben; bitte eine Kombination ohne AltGr wählen."_s);
    } else if (outcome == Outcome::taken) {
        m_errorText = m_i18n.t(u"hotkeyRecorder.refused.taken"_s,
                               u"Diese Tastenkombination ist bereits von einem anderen Programm belegt."_s);
    } else {
        m_errorText = m_i18n.t(u"hotkeyRecorder.refused.unknownKey"_s,
                               u"Diese Taste kann nicht als Tastenkürzel verwendet werden."_s);
    }
    setRecording(false);
}

void HotkeyRecorderInput::refresh()
{
    const QPalette colours = palette();
    const QColor primary = colours.color(QPalette::Highlight);
    const QColor foreground = m_recording ? primary : colours.color(QPalette::WindowText);
    QColor tint = primary;
    tint.setAlphaF(0.08F);
    const QString boxStyle = m_recording
        ? u"QFrame#hotkeyBox { background-color: %1; border: 2px solid %2; border-radius: 8px; }"_s.arg(
              tint.name(QColor::HexArgb), primary.name())
        : u"QFrame#hotkeyBox { background-color: %1; border: 1px solid %2; border-radius: 8px; }"_s.arg(
              colours.color(QPalette::Base).name(), colours.color(QPalette::Mid).name());
    m_box->setStyleSheet(boxStyle);
    m_icon->setPixmap(keyboardIcon(foreground));
    m_text->setStyleSheet(u"color: %1; background: transparent; border: none;"_s.arg(foreground.name()));
    m_text->setText(m_recording ? u"Tastenkombination drücken… (Esc zum Abbrechen)"_s
                                : HotkeyUtils::formatHotkeyLabel(m_value, m_i18n.locale()));
    m_error->setText(m_errorText);
    // Hidden while empty, so that the layout reserves no space for it.
    m_error->setVisible(!m_errorText.isEmpty());
}
