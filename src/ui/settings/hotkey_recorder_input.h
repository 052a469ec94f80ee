#pragma once

#include "core/platform/host_messenger_binding.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class I18nService;
class QFrame;
class QKeyEvent;
class QLabel;

// The field in which the user sets a global key combination: a click starts listening, the next
// combination pressed is reported as a key text ("Control+Shift+K", "GLOBE" for the Menu key that
// stands in for Fn). While it listens, the global hot keys are held off (hotkeyCaptureActive) and
// every key press goes to the field, application shortcuts included. The host names the key
// pressed by its key code in the active keyboard layout and refuses what it cannot grab; without
// a host the key is read from the event.
class HotkeyRecorderInput final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HotkeyRecorderInput)

public:
    using Changed = std::function<void(const QString &hotkey)>;
    // The error text for a combination, or none when it is accepted.
    using Validator = std::function<std::optional<QString>(const QString &hotkey)>;
    // Asks the host about a key by its X key code and the modifier state of its event.
    using KeyDescriber = std::function<QCoro::Task<HostKeyDescription>(quint32 keycode, quint32 state)>;

    HotkeyRecorderInput(QString value, Changed onChanged, Validator validator, const I18nService &i18n,
                        QWidget *parent = nullptr);
    ~HotkeyRecorderInput() override;

    // The combination shown, e.g. after the store changed; the caller's onChanged is not called.
    void setValue(const QString &hotkey);
    void setKeyDescriber(KeyDescriber describer) { m_describer = std::move(describer); }
    const QString &value() const { return m_value; }
    bool isRecording() const { return m_recording; }
    const QString &errorText() const { return m_errorText; }

    // The key text of a key press read from the event alone: none for a lone modifier or a key
    // whose name does not tell the key (only names, letters and digits do, in any layout).
    static std::optional<QString> combinationOf(const QKeyEvent &event);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setRecording(bool recording);
    void finish(const QString &combination);
    void refuse(HostKeyDescription::Outcome outcome);
    QCoro::Task<> describe(quint32 keycode, quint32 state, std::optional<QString> fromEvent);
    void refresh();

    QString m_value;
    Changed m_onChanged;
    Validator m_validator;
    KeyDescriber m_describer;
    // Counts the key presses sent to the host; only the answer to the latest counts.
    int m_keyGeneration = 0;
    const I18nService &m_i18n;
    bool m_recording = false;
    QString m_errorText;
    QFrame *m_box = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_error = nullptr;
};
