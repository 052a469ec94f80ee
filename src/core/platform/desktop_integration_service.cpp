#include "core/platform/desktop_integration_service.h"

#include "channels/method_channel.h"
#include "core/platform/i18n_service.h"
#include "foundation/async_tasks.h"
#include "foundation/bounded_file.h"
#include "foundation/log_categories.h"
#include "foundation/user_error.h"

#include <QClipboard>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QTimer>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextDocumentFragment>
#include <QVariantMap>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The channel prefix of our file dialogs; a failure naming it means the dialog itself is missing.
const QString fileSelectorChannelPrefix = u"halvix/file_selector"_s;
constexpr std::chrono::milliseconds keystrokeTimeout = 10s;

QClipboard *clipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// An outside program run with an argument list, never through a shell.
struct ProgramRun {
    bool found = false;
    bool exited = false;
    int exitCode = -1;
    bool crashed = false; // ended by a signal: the kernel's limits end a program so
    bool timedOut = false;
    bool outputTooLarge = false;
    QByteArray output;
    QByteArray errors;

    bool succeeded() const { return exited && exitCode == 0; }
};

// What a program may take. Memory and processor time are the kernel's limits of the child, so
// a program that would take more ends there, whatever it was given.
struct ProgramBounds {
    std::chrono::milliseconds timeout;
    qint64 maxOutputBytes = -1; // -1: no limit
    qint64 memoryBytes = 0; // 0: no limit
    int cpuSeconds = 0; // 0: no limit
};

void limitChild(const ProgramBounds &bounds)
{
    if (bounds.memoryBytes > 0) {
        const rlimit memory {rlim_t(bounds.memoryBytes), rlim_t(bounds.memoryBytes)};
        setrlimit(RLIMIT_AS, &memory);
    }
    if (bounds.cpuSeconds > 0) {
        const rlimit cpu {rlim_t(bounds.cpuSeconds), rlim_t(bounds.cpuSeconds)};
        setrlimit(RLIMIT_CPU, &cpu);
    }
}

QCoro::Task<ProgramRun> runProgram(QString name, QStringList arguments, ProgramBounds bounds)
{
    ProgramRun run;
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        co_return run;
    run.found = true;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([bounds] { limitChild(bounds); });
    // Read while it runs, so that endless output ends the program instead of filling memory.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&process, &run, &bounds] {
        run.output += process.readAllStandardOutput();
        if (bounds.maxOutputBytes >= 0 && run.output.size() > bounds.maxOutputBytes && !run.outputTooLarge) {
            run.outputTooLarge = true;
            run.output.clear();
            process.kill();
        }
    });
    if (!co_await qCoro(process).start(program, arguments))
        co_return run;
    if (!co_await qCoro(process).waitForFinished(bounds.timeout)) {
        run.timedOut = true;
        process.kill();
        process.waitForFinished();
        co_return run;
    }
    run.exited = process.exitStatus() == QProcess::NormalExit;
    run.crashed = !run.exited;
    run.exitCode = process.exitCode();
    if (!run.outputTooLarge)
        run.output += process.readAllStandardOutput();
    run.outputTooLarge = run.outputTooLarge || (bounds.maxOutputBytes >= 0 && run.output.size() > bounds.maxOutputBytes);
    run.errors = process.readAllStandardError();
    co_return run;
}

// A converter that ran out of its time or memory: killed by the kernel or by us, or ended by
// its own heap limit.
bool reachedALimit(const ProgramRun &run)
{
    return run.timedOut || run.crashed || run.errors.contains("Heap exhausted") || run.errors.contains("out of memory");
}

// Documents that need a converter, and the one that reads them. Paths are absolute, so none
// can be taken for an option.
struct Converter {
    QString program;
    QStringList arguments;
};

std::optional<Converter> converterFor(const QString &extension, const QString &absolutePath)
{
    static const QHash<QString, QString> pandocFormats {
        {u"docx"_s, u"docx"_s}, {u"odt"_s, u"odt"_s}, {u"rtf"_s, u"rtf"_s}, {u"html"_s, u"html"_s}, {u"htm"_s, u"html"_s}};
    if (extension == u"doc"_s)
        return Converter {u"catdoc"_s, {u"-d"_s, u"utf-8"_s, u"-w"_s, absolutePath}};
    // pandoc's own heap limit ends it before the kernel's does, with a message that says so.
    if (pandocFormats.contains(extension))
        return Converter {u"pandoc"_s,
            {u"+RTS"_s, u"-M512m"_s, u"-RTS"_s, u"--from="_s + pandocFormats.value(extension), u"--to=plain"_s,
                u"--wrap=none"_s, absolutePath}};
    return std::nullopt;
}

bool isHtml(const QString &extension)
{
    return extension == u"html"_s || extension == u"htm"_s;
}

QString tooLargeText(const I18nService &texts, const QString &path)
{
    return texts.t(u"desktopIntegration.tooLarge"_s, u"Die Datei ist zu groß (höchstens {{limit}})"_s,
               {{u"limit"_s, BoundedFile::sizeText(DesktopIntegrationService::maxImportBytes)}})
        + u": "_s + path;
}

// The file's bytes, at most maxImportBytes of them; read on a worker thread.
QCoro::Task<QByteArray> readImportBytes(const I18nService &texts, QString path)
{
    auto read = [path] { return BoundedFile::read(path, DesktopIntegrationService::maxImportBytes, BoundedFile::Links::follow); };
    try {
        QCoro::Task<QByteArray> reading = runOnWorker(std::move(read));
        co_return co_await std::move(reading);
    } catch (const BoundedFileError &error) {
        qCDebug(lcPlatform) << "Imported file not read:" << path << error.what();
        if (QFileInfo(path).size() > DesktopIntegrationService::maxImportBytes)
            throw UserError(tooLargeText(texts, path));
        throw UserError(QString(texts.t(u"desktopIntegration.readFailed"_s, u"Datei konnte nicht gelesen werden"_s) + u": "_s + path));
    }
}

// Bytes that are not UTF-8 (a legacy code page, a binary format) are a read failure, never
// text with replacement characters handed on as the document.
QString decodeUtf8(const I18nService &texts, const QString &path, const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        qCDebug(lcPlatform) << "Imported file not readable as UTF-8:" << path;
        throw UserError(QString(texts.t(u"desktopIntegration.readFailed"_s, u"Datei konnte nicht gelesen werden"_s) + u": "_s + path));
    }
    return text;
}

QCoro::Task<QString> readUtf8(const I18nService &texts, QString path)
{
    const QByteArray bytes = co_await readImportBytes(texts, path);
    co_return decodeUtf8(texts, path, bytes);
}

// HTML read in-process when no converter could: on a worker thread, and only with few enough
// tags that Qt's HTML reader, which cannot be interrupted, ends soon; none for more.
QCoro::Task<std::optional<QString>> htmlText(const I18nService &texts, QString path)
{
    const QString html = co_await readUtf8(texts, path);
    if (html.count(u'<') > DesktopIntegrationService::maxInProcessHtmlTags)
        co_return std::nullopt;
    auto convert = [html] { return QTextDocumentFragment::fromHtml(html).toPlainText().trimmed(); };
    QCoro::Task<QString> converting = runOnWorker(std::move(convert));
    co_return co_await std::move(converting);
}

// What went wrong in a converter, short enough for a message line.
QString failureDetails(const Converter &converter, const ProgramRun &run)
{
    const QString errors = QString::fromUtf8(run.errors).trimmed();
    const QString firstLine = errors.section(u'\n', 0, 0).left(200);
    if (!firstLine.isEmpty())
        return QString(converter.program + u": "_s + firstLine);
    return QString(converter.program + u": exit code "_s + QString::number(run.exitCode));
}

QString nowLocalIso()
{
    return QDateTime::currentDateTime().toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz"_s);
}

} // namespace

DesktopIntegrationService::DesktopIntegrationService(QString appDataDir, const HostMessengerBinding &host,
    const I18nService &texts, UrlOpener opener, PdfTextReader pdfTextReader, Sleeper sleeper)
    : m_appDataDir(std::move(appDataDir))
    , m_host(host)
    , m_texts(texts)
    , m_opener(std::move(opener))
    , m_pdfTextReader(std::move(pdfTextReader))
    , m_sleeper(std::move(sleeper))
{
}

QCoro::Task<> DesktopIntegrationService::sleep(std::chrono::milliseconds delay)
{
    // A coarse timer may fire a few percent early; the paste and restore delays are minimums.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(delay);
    co_await qCoro(timer).waitForTimeout();
}

QCoro::Task<> DesktopIntegrationService::writeClipboard(QString text)
{
    if (QClipboard *board = clipboard())
        board->setText(text, QClipboard::Clipboard);
    co_return;
}

QCoro::Task<QString> DesktopIntegrationService::readClipboard()
{
    QClipboard *board = clipboard();
    co_return board ? board->text(QClipboard::Clipboard) : QString();
}

QCoro::Task<bool> DesktopIntegrationService::pasteText(QString text, bool closePreview, bool restoreClipboard)
{
    QString previous;
    if (restoreClipboard)
        previous = co_await readClipboard();
    co_await writeClipboard(text);
    const HostPaste outcome = co_await requestPasteToTargetApp(m_host, text, closePreview);
    bool ok = outcome == HostPaste::pasted;
    // The scripted keystroke stands in only where no host can paste. A host that declined found
    // the window the text was meant for gone or changed: a keystroke now would put the dictation
    // into whatever window is in front.
    if (outcome == HostPaste::noHost) {
        co_await m_sleeper(keystrokeFallbackDelay);
        ok = co_await sendPasteKeystroke();
    }
    // A failed paste keeps the text on the clipboard, so nothing dictated is lost.
    if (ok && restoreClipboard)
        runDetached(restoreClipboardLater(previous, text), "Clipboard restore");
    co_return ok;
}

QCoro::Task<bool> DesktopIntegrationService::sendPasteKeystroke()
{
    const QStringList arguments {u"key"_s, u"--clearmodifiers"_s, u"ctrl+v"_s};
    const ProgramBounds bounds {keystrokeTimeout};
    const ProgramRun run = co_await runProgram(u"xdotool"_s, arguments, bounds);
    if (!run.succeeded())
        qCDebug(lcPlatform) << "Paste keystroke failed; xdotool found:" << run.found << "exit code:" << run.exitCode;
    co_return run.succeeded();
}

QCoro::Task<> DesktopIntegrationService::restoreClipboardLater(QString previous, QString pasted)
{
    const QPointer<DesktopIntegrationService> self(this);
    try {
        co_await m_sleeper(clipboardRestoreDelay);
    } catch (const std::exception &error) {
        qCDebug(lcPlatform) << "Clipboard restore skipped:" << error.what();
        co_return;
    }
    // Whatever the user copied meanwhile stays.
    if (!self || co_await readClipboard() != pasted)
        co_return;
    co_await writeClipboard(previous);
}

QCoro::Task<ImportedDocument> DesktopIntegrationService::readImportedFile(QString path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw UserError(QString(u"Datei nicht gefunden: "_s + path));
    // The extension starts at the last dot; a leading dot (".notiz") belongs to the name.
    const QString fileName = info.fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString extension = dot > 0 ? fileName.sliced(dot + 1).toLower() : QString();
    ImportedDocument document;
    document.title = dot > 0 ? fileName.first(dot) : fileName;
    if (extension == u"pdf"_s) {
        document.content = co_await readPdfText(path);
        co_return document;
    }
    if (info.size() > maxImportBytes)
        throw UserError(tooLargeText(m_texts, path));
    if (converterFor(extension, path))
        document.content = co_await convertToText(path, extension);
    else
        document.content = (co_await readUtf8(m_texts, path)).trimmed();
    co_return document;
}

QCoro::Task<QString> DesktopIntegrationService::readPdfText(QString path)
{
    if (!m_pdfTextReader) {
        throw UserError(QString(m_texts.t(u"desktopIntegration.pdfTextUnavailable"_s,
                                          u"PDF-Text kann hier noch nicht gelesen werden"_s)
            + u": "_s + path));
    }
    co_return co_await m_pdfTextReader(std::move(path));
}

QCoro::Task<QString> DesktopIntegrationService::convertToText(QString path, QString extension)
{
    const Converter converter = *converterFor(extension, QFileInfo(path).absoluteFilePath());
    const ProgramBounds bounds {m_converterBounds.timeout, maxImportBytes, m_converterBounds.memoryBytes,
        m_converterBounds.cpuSeconds};
    const ProgramRun run = co_await runProgram(converter.program, converter.arguments, bounds);
    if (run.outputTooLarge) {
        throw UserError(m_texts.t(u"desktopIntegration.textTooLarge"_s, u"Der Text der Datei ist zu lang (höchstens {{limit}})"_s,
                            {{u"limit"_s, BoundedFile::sizeText(maxImportBytes)}})
            + u": "_s + path);
    }
    if (reachedALimit(run)) {
        qCDebug(lcPlatform) << "Conversion stopped at its limits:" << converter.program << run.errors.left(200);
        throw UserError(m_texts.t(u"desktopIntegration.conversionLimit"_s,
                            u"Die Umwandlung brauchte zu viel Zeit oder Speicher und wurde abgebrochen"_s)
            + u": "_s + path);
    }
    if (run.succeeded())
        co_return QString::fromUtf8(run.output).trimmed();
    if (isHtml(extension)) {
        if (std::optional<QString> text = co_await htmlText(m_texts, path))
            co_return *text;
    }
    // Never the raw bytes: an office file read as text is a zip archive or binary records.
    if (!run.found)
        throw UserError(QString(m_texts.t(u"desktopIntegration.converterMissing"_s,
                                          u"Das Umwandlungsprogramm ist nicht installiert"_s)
            + u" ("_s + converter.program + u"): "_s + path));
    throw UserError(QString(m_texts.t(u"desktopIntegration.conversionFailed"_s,
                                      u"Die Datei konnte nicht in Text umgewandelt werden"_s)
        + u": "_s + path + u" ("_s + failureDetails(converter, run) + u")"_s));
}

QCoro::Task<> DesktopIntegrationService::openExternalUrl(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    // A link from a server may only show a web page: no other program, no local file.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty()) {
        qCDebug(lcPlatform) << "Link refused:" << trimmed;
        co_return;
    }
    if (!m_opener(url))
        qCDebug(lcPlatform) << "Link not opened:" << url;
}

QCoro::Task<> DesktopIntegrationService::openLocalPath(QString path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isRelative() || !info.exists()) {
        qCDebug(lcPlatform) << "Local path refused:" << path;
        co_return;
    }
    if (!m_opener(QUrl::fromLocalFile(info.absoluteFilePath())))
        qCDebug(lcPlatform) << "Local path not opened:" << path;
}

QCoro::Task<> DesktopIntegrationService::openAccessibilitySettings()
{
    co_return;
}

QCoro::Task<> DesktopIntegrationService::openMicPrivacySettings()
{
    co_return;
}

QString DesktopIntegrationService::describeFilePickerError(const std::exception &error) const
{
    const QString text = QString::fromUtf8(error.what());
    const auto *channelError = dynamic_cast<const halvix::ChannelError *>(&error);
    const bool pickerMissing = dynamic_cast<const halvix::ChannelNotImplemented *>(&error)
        || (channelError && channelError->code() == u"channel-error"_s
            && channelError->message().contains(fileSelectorChannelPrefix));
    if (!pickerMissing)
        return text;
    const QString fallback = m_texts.locale() == u"en"_s
        ? u"The file dialog is unavailable. Fully quit and restart the rebuilt app; hot reload is not enough. Details: {{details}}"_s
        : u"Der Dateidialog ist nicht verfügbar. Die neu gebaute App vollständig beenden und neu starten; Hot Reload reicht nicht aus. Details: {{details}}"_s;
    return m_texts.t(u"pdfForms.filePickerUnavailable"_s, fallback, {{u"details"_s, text}});
}

QString DesktopIntegrationService::logFilePath() const
{
    return QDir(m_appDataDir).filePath(u"logs/halvix-debug.log"_s);
}

QCoro::Task<> DesktopIntegrationService::setDebugLogging(bool enabled)
{
    m_debugLoggingEnabled = enabled;
    if (enabled) {
        const QString path = logFilePath();
        QFile log(path);
        if (!QDir().mkpath(QFileInfo(path).path()) || !log.open(QIODevice::WriteOnly | QIODevice::Append)
            || log.write(QString(u"["_s + nowLocalIso() + u"] Debug logging enabled\n"_s).toUtf8()) < 0)
            qCDebug(lcPlatform) << "Debug log not written:" << path << log.errorString();
    }
    Q_EMIT changed();
    co_return;
}
