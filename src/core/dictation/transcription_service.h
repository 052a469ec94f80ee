#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include "core/platform/constants.h"
#include "foundation/user_error.h"

#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

// A failure of speech recognition that leaves no text; the message is the user's text.
class TranscriptionException final : public UserError {
public:
    using UserError::UserError;
};

// An installed recogniser model file.
struct LocalModelStatus {
    QString id; // the part of the file name between "ggml-" and ".bin"
    QString label;
    QString sizeLabel;
    bool recommended = false;
    QString path;

    friend bool operator==(const LocalModelStatus &, const LocalModelStatus &) = default;
};

// A model of the catalogue that the settings offer.
struct WhisperModelOption {
    QString id;
    QString label;
    QString sizeLabel;
    qint64 sizeBytes = 0;
    QString fileName;
    QString description;
    bool recommended = false;
};

// Cancels one live transcription: the request in flight on the attached client is aborted, and
// the transcription then yields an empty text.
class TranscriptionCancelToken final {
    Q_DISABLE_COPY_MOVE(TranscriptionCancelToken)

public:
    TranscriptionCancelToken() = default;

    bool isCancelled() const { return m_cancelled; }
    void cancel();
    void attachClient(QNetworkAccessManager *client);

private:
    bool m_cancelled = false;
    QPointer<QNetworkAccessManager> m_client;
};

// The settings a transcription reads, fresh at every call.
struct TranscriptionSettings {
    QString whisperServerBaseUrl = AppConstants::defaultWhisperServerBaseUrl();
    QString preferredLanguage = QStringLiteral("de");
    QStringList customDictionary = {AppConstants::defaultAgentName()};
    QString whisperModel = AppConstants::defaultWhisperModel();
};

// Where the service finds its programs and model files, and how long it waits for a server.
struct TranscriptionOptions {
    QStringList modelDirs = defaultModelDirs();
    QStringList whisperCliCandidates = {
        QStringLiteral("/opt/homebrew/bin/whisper-cli"), QStringLiteral("/usr/local/bin/whisper-cli"),
        QStringLiteral("/opt/homebrew/bin/whisper-cpp"), QStringLiteral("/usr/local/bin/whisper-cpp")};
    QStringList ffmpegCandidates = {QStringLiteral("/opt/homebrew/bin/ffmpeg"), QStringLiteral("/usr/local/bin/ffmpeg"),
                                    QStringLiteral("/usr/bin/ffmpeg")};
    std::chrono::milliseconds responseHeadTimeout {30000};
    std::chrono::milliseconds responseBodyTimeout {90000};
    std::chrono::milliseconds modelListTimeout {2000};
    std::chrono::milliseconds healthTimeout {3000};
    // The largest answer taken from the server; a longer one counts as an unusable answer. Far
    // above any transcript: an hour of speech is well under a megabyte of text.
    qint64 maxResponseBytes = 16 * 1024 * 1024;

    // ".cache/halvix/whisper-models" under the home folder ("HOME", else "USERPROFILE", else ".").
    static QStringList defaultModelDirs();
};

// Turns dictated audio into text: through the speech-recognition server, or, when the configured
// server is on this machine but does not answer usefully, through the local recogniser program.
// Also lists the installed recogniser models and checks the server for the settings.
class TranscriptionService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionService)

public:
    using SettingsSource = std::function<TranscriptionSettings()>;

    explicit TranscriptionService(SettingsSource settings, TranscriptionOptions options = {}, QObject *parent = nullptr);
    ~TranscriptionService() override;

    QCoro::Task<QString> transcribeAudioBytes(QByteArray bytes);
    // Yields "" once the token is cancelled, also when the server has already answered.
    QCoro::Task<QString> transcribeLiveAudioBytes(QByteArray bytes, std::shared_ptr<TranscriptionCancelToken> token);
    QCoro::Task<QString> transcribeAudioFile(QString path);

    QList<LocalModelStatus> listWhisperModels() const;
    std::optional<QString> resolveWhisperModelPath(const QString &modelId) const;
    QString resolveWhisperCliBinary() const;
    QString resolveFfmpegBinary() const;

    // Tests the server at baseUrl (else the configured one) and records the outcome in the three
    // observable fields. Only the newest of overlapping checks records anything.
    QCoro::Task<bool> checkWhisperServerConnection(std::optional<QString> baseUrl = std::nullopt);

    static bool is16kMonoPcmWav(const QByteArray &bytes);
    static const QList<WhisperModelOption> &whisperModelCatalogue();

    bool connectionChecking() const { return m_connectionChecking; }
    bool serverReachable() const { return m_serverReachable; }
    // Null when there is nothing to report.
    const QString &statusMessage() const { return m_statusMessage; }

Q_SIGNALS:
    void changed();

private:
    struct Inputs;
    struct Upload;
    struct HttpResult;
    struct Deadlines;

    Inputs readInputs() const;
    QCoro::Task<QString> transcribe(QByteArray bytes, std::shared_ptr<TranscriptionCancelToken> token);
    QCoro::Task<std::optional<QString>> callWhisperServer(Inputs inputs, Upload upload,
                                                          std::shared_ptr<TranscriptionCancelToken> token);
    QCoro::Task<std::optional<QString>> tryEndpoints(QNetworkAccessManager *client, Inputs inputs, Upload upload,
                                                     std::shared_ptr<TranscriptionCancelToken> token);
    QCoro::Task<QString> openAiModelId(QNetworkAccessManager *client, Inputs inputs);
    QCoro::Task<QStringList> fetchRemoteWhisperModels(QNetworkAccessManager *client, QString probeBase);
    QCoro::Task<HttpResult> send(QNetworkAccessManager *client, QString method, QUrl url, Deadlines deadlines,
                                 QByteArray acceptHeader, std::optional<Upload> upload);
    QCoro::Task<QString> runLocalWhisperCli(Inputs inputs, QString wavPath);
    QCoro::Task<std::optional<QByteArray>> convertWithFfmpeg(QString input, QString output);
    // "<subject> lieferte eine zu große Antwort (mehr als <limit>)"
    QString tooLargeAnswer(const QString &subject) const;
    void recordServerAnswered();
    void recordServerUnreachable(const QString &baseUrl);
    void setStatus(bool checking, bool reachable, const QString &message);

    SettingsSource m_settings;
    TranscriptionOptions m_options;
    QNetworkAccessManager *m_client = nullptr;
    bool m_connectionChecking = false;
    bool m_serverReachable = false;
    QString m_statusMessage;
    int m_checkGeneration = 0;
    QHash<QString, QString> m_endpointPathCache;
    QHash<QString, QStringList> m_remoteModelCache;
};
