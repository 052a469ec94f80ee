#pragma once

#include <QSizeF>
#include <QVariantMap>
#include <QWidget>

class OverlayClient;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The dictation preview (overlay "preview"): a card of 420 pixels with the phase, the live
// transcript and, in the final phase, the editable text with its placeholders and the buttons
// that insert, optimise or move to the next placeholder. Everything shown comes from the state
// map; every action goes back as an event. The widgets are built once and follow each new map
// in place, so typed text, cursor and focus survive.
class OverlayPreviewApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayPreviewApp)

public:
    static constexpr int cardWidth = 420;
    static constexpr int margin = 20;

    // Starts the client, which tells the host the screen is ready.
    explicit OverlayPreviewApp(OverlayClient &client, QWidget *parent = nullptr);

    // The size last sent to the host with "setSize".
    QSizeF reportedSize() const { return m_reportedSize; }
    // Sends the card's size plus the margins when it changed by a pixel or more.
    void reportSize(const QSizeF &cardSize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildCard();
    QToolButton *createHeaderButton(const QString &symbol, const QString &objectName);
    void applyState();
    void refresh();
    void refreshButtons(const QVariantMap &labels, bool recording, bool processing);
    void applyTheme(bool dark);
    void selectPlaceholder(int index);
    void selectPlaceholderNow(int index);
    void advancePlaceholderFromUi();
    void onUserEdit();
    void adjustTextHeight();
    void scheduleSizeReport();

    OverlayClient &m_client;
    QVariantMap m_state;
    int m_textVersion = -1;
    int m_activePlaceholder = -1;
    int m_placeholderStep = -1;
    bool m_optimizing = false;
    bool m_applyingState = false;
    bool m_textShownBefore = false;
    bool m_sizeReportPending = false;
    bool m_headerPressed = false;
    bool m_headerDragging = false;
    std::optional<bool> m_dark;
    QSizeF m_reportedSize {0, 0};

    QFrame *m_card = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_closeButton = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_finalSection = nullptr;
    QLabel *m_placeholderStatus = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QWidget *m_learnedRow = nullptr;
    QLabel *m_learned = nullptr;
    QPushButton *m_undoButton = nullptr;
    QHBoxLayout *m_firstButtonRow = nullptr;
    QHBoxLayout *m_secondButtonRow = nullptr;
    QPushButton *m_placeholderButton = nullptr;
    QPushButton *m_optimizeButton = nullptr;
    QPushButton *m_insertButton = nullptr;
    QLabel *m_transcript = nullptr;
};
