#pragma once

#include <QTimer>
#include <QWidget>

class DictationControl;
class QPushButton;
class QToolButton;

// What a dictation button shows: a recording wins over processing.
enum class DictationButtonState { idle, recording, processing };
DictationButtonState dictationButtonState(bool isRecording, bool isProcessing);

// Elapsed recording time as minutes (not wrapped into hours), ":" and two-digit seconds.
QString formatElapsed(qint64 milliseconds);

// The button that starts a dictation, stops the running one, or shows that one is processed.
// The header's variant shows the elapsed time, offers cancelling the recording and speaks English
// when asked; the history's variant is German only.
class DictationButton final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DictationButton)

public:
    enum class Variant { header, history };

    DictationButton(Variant variant, DictationControl &control, QWidget *parent = nullptr);

    void setEnglish(bool english);
    void setHotkeyLabel(const QString &label);

    QPushButton *button() const { return m_button; }
    QToolButton *cancelButton() const { return m_cancel; }

private:
    void refresh();
    QString text(DictationButtonState state) const;
    QString pick(const QString &german, const QString &english) const;
    void applyLook(DictationButtonState state);
    void paintSpinner();

    Variant m_variant;
    DictationControl &m_control;
    QPushButton *m_button = nullptr;
    QToolButton *m_cancel = nullptr;
    QTimer m_spin;
    int m_spinAngle = 0;
    bool m_english = false;
    QString m_hotkeyLabel;
};
