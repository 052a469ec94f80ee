#pragma once

#include "core/platform/host_messenger_binding.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>

class I18nService;

// A document file read as text for the assistant.
struct ImportedDocument {
    QString content;
    QString title;
};

// The library's direct dealings with the desktop: the clipboard, pasting into the application
// that was in front, reading imported documents as text, opening links, files and folders, and
// the debug log switch. Only reading a document reports failures; everything else swallows
// them, and a paste reports one only as false.
class DesktopIntegrationService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopIntegrationService)

public:
    // Hands a URL to the desktop (a browser, the file manager); false when nothing took it.
    using UrlOpener = std::function<bool(const QUrl &url)>;
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds delay)>;
    // The whole text of a PDF file; throws the PDF layer's failure. Without one, a PDF import
    // fails with a text saying so.
    using PdfTextReader = std::function<QCoro::Task<QString>(QString path)>;

    // The keystroke is sent this long after the host could not paste.
    static constexpr std::chrono::milliseconds keystrokeFallbackDelay {60};
    // The earlier clipboard comes back this long after a paste.
    static constexpr std::chrono::milliseconds clipboardRestoreDelay {350};

    // The host is reached over `host`, the main engine's messenger; the texts for the user come
    // from `texts`.
    DesktopIntegrationService(QString appDataDir, const HostMessengerBinding &host, const I18nService &texts,
        UrlOpener opener, PdfTextReader pdfTextReader, Sleeper sleeper);

    QCoro::Task<> writeClipboard(QString text);
    QCoro::Task<QString> readClipboard();
    // Puts the text on the clipboard and pastes it into the application that was in front:
    // through the host, else, where no host side answers, with a scripted Ctrl+V. A host that
    // declines is never overruled: the text stays on the clipboard. With restoreClipboard, the earlier
    // clipboard text comes back after a successful paste unless the clipboard changed meanwhile.
    QCoro::Task<bool> pasteText(QString text, bool closePreview = false, bool restoreClipboard = false);

    // An imported file, and the text it gives, may be this large.
    static constexpr qint64 maxImportBytes = 20 * 1024 * 1024;
    // HTML with more tags than this is not read in-process when no converter could.
    static constexpr qsizetype maxInProcessHtmlTags = 20000;
    // What a converter program (pandoc, catdoc) may take before it is ended: memory and
    // processor time are the kernel's limits of the program.
    struct ConverterBounds {
        std::chrono::milliseconds timeout {120000};
        qint64 memoryBytes = 1024LL * 1024 * 1024;
        int cpuSeconds = 60;
    };

    // Throws UserError naming the file when it is missing, unreadable, larger than
    // maxImportBytes, or cannot be converted within the converter's bounds. The file is read and
    // converted off the calling thread.
    QCoro::Task<ImportedDocument> readImportedFile(QString path);
    void setConverterBounds(const ConverterBounds &bounds) { m_converterBounds = bounds; }

    // Opens a web link (http or https) in the browser; anything else is refused.
    QCoro::Task<> openExternalUrl(QString text);
    // Opens a file or folder that this application produced itself (an absolute, existing path).
    QCoro::Task<> openLocalPath(QString path);
    // The privacy panes of the system settings have no counterpart on this desktop.
    QCoro::Task<> openAccessibilitySettings();
    QCoro::Task<> openMicPrivacySettings();

    QString describeFilePickerError(const std::exception &error) const;

    QString logFilePath() const;
    bool debugLoggingEnabled() const { return m_debugLoggingEnabled; }
    // Switching on appends a line to the log file; every call notifies.
    QCoro::Task<> setDebugLogging(bool enabled);

    // The real timer, for production use.
    static QCoro::Task<> sleep(std::chrono::milliseconds delay);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bool> sendPasteKeystroke();
    QCoro::Task<> restoreClipboardLater(QString previous, QString pasted);
    QCoro::Task<QString> convertToText(QString path, QString extension);
    QCoro::Task<QString> readPdfText(QString path);

    QString m_appDataDir;
    const HostMessengerBinding &m_host;
    const I18nService &m_texts;
    UrlOpener m_opener;
    PdfTextReader m_pdfTextReader;
    Sleeper m_sleeper;
    bool m_debugLoggingEnabled = false;
    ConverterBounds m_converterBounds;
};
