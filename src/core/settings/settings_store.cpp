/*
 * Keeps all preferences in m_values and writes changes through to the preference store. One table
 * ties each key to its field, its signal group and its load-time normaliser; loading, writing and
 * notifying all look there. init() has to run before stored values are seen: it loads them,
 * reconciles them with the installed models and the dictionary table, applies language and note
 * mirror, and notifies last. Setters change memory first, then write, then notify, so a failed
 * write still leaves the new value in force for this run.
 */
#include "core/settings/settings_store.h"

#include "core/platform/constants.h"
#include "core/platform/language_support.h"
#include "core/platform/preference_store.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <exception>
#include <variant>
#include <vector>

using namespace Qt::StringLiterals;
using JsonText::Json;

namespace {

using TextNormalizer = QString (*)(const QString &);
using Field = std::variant<QString SettingsValues::*, bool SettingsValues::*, qint64 SettingsValues::*,
                           QStringList SettingsValues::*, std::optional<qint64> SettingsValues::*,
                           std::optional<QString> SettingsValues::*, QList<DictationTextSnippet> SettingsValues::*,
                           QList<ReasoningMessage> SettingsValues::*>;

// One preference key: its name, the field that holds its value (and so its type and default), the
// group whose signal a change emits, and for some texts the canonical form a stored value is
// loaded as.
struct PreferenceKey {
    QString name;
    Field field;
    SettingsGroup group;
    // Applied on loading only. A setter whose value needs the same form calls the function itself,
    // so the two places must name the same one.
    TextNormalizer normalize = nullptr;
};

// Every preference key, in load order.
const std::vector<PreferenceKey> &keyTable()
{
    using V = SettingsValues;
    using G = SettingsGroup;
    // Built once on first use. keyFor and keyOf hand out references into it, so it must not change
    // afterwards. Setters find their key by the field, so list each field once, and give a new
    // field its entry before a setter uses it.
    static const std::vector<PreferenceKey> table {
        {u"theme"_s, &V::theme, G::appearance},
        {u"uiLanguage"_s, &V::uiLanguage, G::language, LanguageSupport::normalizeUiLanguage},
        {u"preferredLanguage"_s, &V::preferredLanguage, G::language},
        {u"onboardingCompleted"_s, &V::onboardingCompleted, G::onboarding},
        {u"dictationKey"_s, &V::dictationKey, G::dictation},
        {u"activationMode"_s, &V::activationMode, G::dictation},
        {u"editableDictationPopupHotkey"_s, &V::editableDictationPopupHotkey, G::dictation},
        {u"dictationTextSnippetNextPlaceholderHotkey"_s, &V::dictationTextSnippetNextPlaceholderHotkey, G::dictation},
        {u"editableDictationPopupEnabled"_s, &V::editableDictationPopupEnabled, G::dictation},
        {u"editableDictationPopupLlmPostProcessingEnabled"_s, &V::editableDictationPopupLlmPostProcessingEnabled, G::dictation},
        {u"autoPasteEnabled"_s, &V::autoPasteEnabled, G::dictation},
        {u"keepTranscriptionInClipboard"_s, &V::keepTranscriptionInClipboard, G::dictation},
        {u"audioCuesEnabled"_s, &V::audioCuesEnabled, G::dictation},
        {u"floatingIconAutoHide"_s, &V::floatingIconAutoHide, G::appearance},
        {u"lastLocalUserName"_s, &V::lastLocalUserName, G::account},
        {u"fhirLaunchBridgePort"_s, &V::fhirLaunchBridgePort, G::practiceSystem},
        {u"fhirEnabled"_s, &V::fhirEnabled, G::practiceSystem},
        {u"eakteAgentToolsEnabled"_s, &V::eakteAgentToolsEnabled, G::practiceSystem},
        {u"fhirBaseUrl"_s, &V::fhirBaseUrl, G::practiceSystem},
        {u"fhirLaunchBridgeHost"_s, &V::fhirLaunchBridgeHost, G::practiceSystem},
        {u"fhirDefaultPractitionerId"_s, &V::fhirDefaultPractitionerId, G::practiceSystem},
        {u"fhirDefaultOrganizationId"_s, &V::fhirDefaultOrganizationId, G::practiceSystem},
        {u"selectedMicDeviceId"_s, &V::selectedMicDeviceId, G::dictation},
        {u"whisperServerBaseUrl"_s, &V::whisperServerBaseUrl, G::servers, AppConstants::normalizeWhisperServerBaseUrl},
        {u"whisperModel"_s, &V::whisperModel, G::servers},
        {u"showTranscriptionPreview"_s, &V::showTranscriptionPreview, G::dictation},
        {u"useCleanupModel"_s, &V::useCleanupModel, G::dictation},
        {u"chatContextTokens"_s, &V::chatContextTokens, G::servers},
        {u"ollamaBaseUrl"_s, &V::ollamaBaseUrl, G::servers, AppConstants::normalizeOllamaBaseUrl},
        {u"cleanupModel"_s, &V::cleanupModel, G::servers},
        {u"useDictationAgent"_s, &V::useDictationAgent, G::dictation},
        {u"agentName"_s, &V::agentName, G::dictionary},
        {u"dictationAgentModel"_s, &V::dictationAgentModel, G::servers},
        {u"dictationTextSnippets"_s, &V::dictationTextSnippets, G::dictation},
        {u"customDictionary"_s, &V::customDictionary, G::dictionary},
        {u"autoLearnCorrections"_s, &V::autoLearnCorrections, G::dictionary},
        {u"dataRetentionEnabled"_s, &V::dataRetentionEnabled, G::privacy},
        {u"audioRetentionDays"_s, &V::audioRetentionDays, G::privacy},
        {u"noteFilesEnabled"_s, &V::noteFilesEnabled, G::privacy},
        {u"noteFilesPath"_s, &V::noteFilesPath, G::privacy},
        {u"aiAgentConversation"_s, &V::aiAgentConversation, G::conversation},
        {u"aiAgentConversationId"_s, &V::aiAgentConversationId, G::conversation},
    };
    return table;
}

// The signal of every group that notifies; the account's never does.
const std::vector<std::pair<SettingsGroup, void (SettingsStore::*)()>> &groupSignals()
{
    using G = SettingsGroup;
    using S = SettingsStore;
    // notifyAll emits in this order, appearance first and conversation last.
    static const std::vector<std::pair<SettingsGroup, void (SettingsStore::*)()>> table {
        {G::appearance, &S::appearanceChanged},
        {G::language, &S::languageChanged},
        {G::onboarding, &S::onboardingChanged},
        {G::dictation, &S::dictationChanged},
        {G::dictionary, &S::dictionaryChanged},
        {G::servers, &S::serversChanged},
        {G::practiceSystem, &S::practiceSystemChanged},
        {G::privacy, &S::privacyChanged},
        {G::conversation, &S::conversationChanged},
    };
    return table;
}

// Finds a key by its member pointer. get_if first passes over entries whose field has another
// type, because pointers to members of different types cannot be compared; among the rest the
// pointer itself decides.
template <typename T>
const PreferenceKey &keyFor(T SettingsValues::*field)
{
    const std::vector<PreferenceKey> &table = keyTable();
    const auto found = std::find_if(table.cbegin(), table.cend(), [field](const PreferenceKey &key) {
        const auto *candidate = std::get_if<T SettingsValues::*>(&key.field);
        return candidate && *candidate == field;
    });
    // A field without a table entry is a programming mistake, not something to handle at run time.
    Q_ASSERT(found != table.cend());
    return *found;
}

template <typename T>
const QString &keyOf(T SettingsValues::*field)
{
    return keyFor(field).name;
}

// Takes a stored value into its field; false when it has another type than the key.
template <typename T>
bool loadInto(T &field, const std::optional<PreferenceValue> &stored, TextNormalizer normalize)
{
    // Null both when nothing is stored and when the stored value has another type. No conversion
    // is tried: the text "true" does not load into a bool field.
    const T *typed = stored ? std::get_if<T>(&*stored) : nullptr;
    if (!typed)
        return false;
    if constexpr (std::is_same_v<T, QString>)
        field = normalize ? normalize(*typed) : *typed;
    else if constexpr (std::is_same_v<T, QStringList>)
        field = typed->isEmpty() ? field : *typed; // an empty stored list keeps the default
    else
        field = *typed;
    // An empty list also counts as loaded, since its type was right, so loadAll does not report
    // it.
    return true;
}

template <typename T>
bool loadInto(std::optional<T> &field, const std::optional<PreferenceValue> &stored, TextNormalizer normalize)
{
    // Loading goes through a plain value first, so a wrong type leaves the optional as it was: a
    // text stored for chatContextTokens returns false and the field keeps its default.
    T value {};
    if (!loadInto(value, stored, normalize))
        return false;
    field = std::move(value);
    return true;
}

// The records of a JSON key are loaded from its stored text; the text itself is left as it is
// until the key is next written.
const QString *storedText(const std::optional<PreferenceValue> &stored)
{
    return stored ? std::get_if<QString>(&*stored) : nullptr;
}

bool loadInto(QList<DictationTextSnippet> &field, const std::optional<PreferenceValue> &stored, TextNormalizer)
{
    const QString *text = storedText(stored);
    if (!text)
        return false;
    field = DictationTextSnippetsUtil::coerceDictationTextSnippets(JsonText::parse(text->toUtf8()));
    return true;
}

// Text that is not a JSON array, or a message that cannot be read, gives an empty conversation.
bool loadInto(QList<ReasoningMessage> &field, const std::optional<PreferenceValue> &stored, TextNormalizer)
{
    const QString *text = storedText(stored);
    if (!text)
        return false;
    // Emptied before parsing, so a failure below leaves no conversation rather than an outdated
    // one.
    field.clear();
    try {
        const Json document = JsonText::parse(text->toUtf8());
        // Still true, because the stored type, a text, was right; false would make loadAll report
        // an unexpected type.
        if (!document.is_array())
            return true;
        // Collected aside and assigned at the end. If the second of three messages throws, the
        // first is discarded too, so a torn conversation never shows.
        QList<ReasoningMessage> messages;
        for (const Json &element : document) {
            // An element that is not an object is skipped and does not spoil the others.
            if (element.is_object())
                messages << ReasoningMessage::fromJson(element);
        }
        field = messages;
    } catch (const std::exception &error) {
        qCDebug(lcSettings) << "Preferences: the stored agent conversation cannot be read:" << error.what();
    }
    return true;
}

template <typename T>
std::optional<PreferenceValue> toPreference(const T &value)
{
    return PreferenceValue(value);
}

// Records are written as the compact JSON text of the array of their JSON forms.
template <typename Record>
    requires requires(const Record &record) { record.toJson(); }
// The constraint picks this overload for lists whose elements have toJson(). QStringList is
// QList<QString> in Qt 6, and as QString has no toJson() it falls to the plain overload and is
// stored as a list.
std::optional<PreferenceValue> toPreference(const QList<Record> &records)
{
    Json array = Json::array();
    for (const Record &record : records)
        array.push_back(record.toJson());
    return PreferenceValue(QString::fromUtf8(JsonText::compact(array)));
}

template <typename T>
std::optional<PreferenceValue> toPreference(const std::optional<T> &value)
{
    // The empty result tells persistField to remove the key, so an absent value is stored as a
    // missing key and loads as the default again.
    return value ? toPreference(*value) : std::nullopt;
}

// The list with the agent name in front, unless a word already equals it ignoring case.
QStringList withAgentName(QStringList words, const QString &agentName)
{
    // With the name "Nova", {"Rezept"} becomes {"Nova", "Rezept"}, while {"Rezept", "nova"} stays
    // as it is: the word is neither moved to the front nor rewritten. A blank name adds nothing.
    const QString name = agentName.trimmed();
    const bool present = std::any_of(words.cbegin(), words.cend(), [&name](const QString &word) {
        return word.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!name.isEmpty() && !present)
        words.prepend(name);
    return words;
}

void logFailedStep(const char *step, const std::exception_ptr &failure)
{
    // Throwing the captured failure again gives access to its text and lets the plain and the
    // asynchronous runner share these handlers. Something not derived from std::exception is
    // logged without a text.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        qCWarning(lcSettings) << "Settings start-up:" << step << "failed:" << error.what();
    } catch (...) {
        qCWarning(lcSettings) << "Settings start-up:" << step << "failed";
    }
}

// A start-up step that fails is logged; the start goes on with the values it has.
void runContained(const char *step, const std::function<void()> &run)
{
    // Calling an empty std::function would throw std::bad_function_call and be logged as a failed
    // step.
    if (!run)
        return;
    try {
        run();
    } catch (...) {
        logFailedStep(step, std::current_exception());
    }
}

// The function is taken by value, so the coroutine frame keeps it and its captures alive while the
// step is suspended. The failure of a suspended step surfaces at the co_await, which is why that
// stands inside the try.
QCoro::Task<> runContainedAsync(const char *step, std::function<QCoro::Task<>()> run)
{
    try {
        co_await run();
    } catch (...) {
        logFailedStep(step, std::current_exception());
    }
}

} // namespace

// what() joins both parts in UTF-8, as in "Invalid argument (tokens): Must be at least 1024",
// while the name and the message are also kept apart for callers that show them separately.
InvalidArgumentError::InvalidArgumentError(const QString &argumentName, const QString &message)
    : std::invalid_argument(QString(u"Invalid argument (" + argumentName + u"): " + message).toStdString())
    , m_argumentName(argumentName)
    , m_message(message)
{
}

// Nothing is read yet. Until init() has run, the values are the defaults and m_store is null, so a
// setter called earlier changes memory alone.
SettingsStore::SettingsStore(QString preferencesPath, SettingsStoreLinks links)
    : m_preferencesPath(std::move(preferencesPath))
    , m_links(std::move(links))
{
}

// Defined here, where preference_store.h is included, because destroying the owned PreferenceStore
// needs its complete type.
SettingsStore::~SettingsStore() = default;

// The order matters: values must be loaded before they are compared with the installed models and
// the dictionary table, and the signals come last so that listeners read the final state. Each
// step after loading is contained on its own, so a failing one does not keep the later ones from
// running.
QCoro::Task<> SettingsStore::init()
{
    auto store = std::make_unique<PreferenceStore>(m_preferencesPath);
    if (store->open()) {
        // Kept only once it has opened; otherwise m_store stays null, nothing is loaded and the
        // defaults apply.
        m_store = std::move(store);
        loadAll();
        // A conversation stored without a chat id gets one here if the newChatId link is set, and
        // conversationStored then announces it.
        if (!m_values.aiAgentConversation.isEmpty() && !m_values.aiAgentConversationId)
            runContained("chat id of the stored conversation", [this] { storeConversation(); });
    }
    // This step and the next also run when the store did not open, and then start from the
    // defaults.
    runContained("recogniser model", [this] { reconcileWhisperModel(); });
    runContained("dictionary table", [this] { alignDictionaryWithTable(); });
    // Done after the comparison with the table and in memory only; the name reaches both copies
    // when setCustomDictionary next runs.
    m_values.customDictionary = withAgentName(m_values.customDictionary, m_values.agentName);
    const std::function<QCoro::Task<>()> applyLanguage = [this] { return applyUiLanguage(); };
    co_await runContainedAsync("interface language", applyLanguage);
    // A mirror that is switched off is not configured at start-up at all. Start-up passes true for
    // skipRebuild, whereas setNoteFilesEnabled passes false.
    if (m_values.noteFilesEnabled) {
        const std::function<QCoro::Task<>()> startMirror = [this] { return configureNoteMirror(true); };
        co_await runContainedAsync("note mirror", startMirror);
    }
    notifyAll();
}

// Each key is loaded on its own: a value of the wrong type resets only that key to its default.
void SettingsStore::loadAll()
{
    for (const PreferenceKey &key : keyTable()) {
        // A missing key is normal and keeps its default without a log line.
        if (!m_store->contains(key.name))
            continue;
        const std::optional<PreferenceValue> stored = m_store->value(key.name);
        // The visited alternative is a member pointer whose type selects the loadInto overload, so
        // a conversation goes to the JSON reader and a number to the plain one. On false the field
        // has not been touched and still holds its default.
        const bool loaded = std::visit(
            [&](auto field) { return loadInto(m_values.*field, stored, key.normalize); }, key.field);
        if (!loaded)
            qCDebug(lcSettings) << "Preferences:" << key.name << "has an unexpected type; using its default";
    }
}

void SettingsStore::reconcileWhisperModel()
{
    if (!m_links.installedWhisperModelIds)
        return;
    const QStringList installed = m_links.installedWhisperModelIds();
    // An empty list gives nothing to choose from, so the configured name stays. Otherwise a name
    // missing from the list is replaced: "large" with {"base", "small"} installed becomes "base".
    if (installed.isEmpty() || installed.contains(m_values.whisperModel))
        return;
    m_values.whisperModel = installed.first();
    // Written without a signal, as the notifyAll at the end of init() covers it.
    persistField(&SettingsValues::whisperModel);
}

// Words only the table knows are added in memory; an empty table is filled from the preference.
void SettingsStore::alignDictionaryWithTable()
{
    if (!m_links.dictionaryTable)
        return;
    const QStringList table = m_links.dictionaryTable();
    // Every change made through this store leaves both copies alike.
    if (table == m_values.customDictionary)
        return;
    if (!table.isEmpty()) {
        // The preference's order is kept and new words follow it: {"COPD"} with the table
        // {"Asthma", "COPD"} gives {"COPD", "Asthma"}. The comparison respects case, and inserting
        // each added word keeps a repeated table word from being added twice.
        QSet<QString> present(m_values.customDictionary.cbegin(), m_values.customDictionary.cend());
        for (const QString &word : table) {
            if (!present.contains(word)) {
                present.insert(word);
                m_values.customDictionary << word;
            }
        }
    } else if (!m_values.customDictionary.isEmpty()) {
        storeDictionaryCopy(m_values.customDictionary);
    }
}

QCoro::Task<> SettingsStore::applyUiLanguage()
{
    if (!m_links.setUiLocale)
        co_return;
    // The copy lives in the coroutine frame, so the awaited call keeps its code even if a setter
    // changes the field meanwhile.
    const QString code = m_values.uiLanguage;
    co_await m_links.setUiLocale(code);
}

QCoro::Task<> SettingsStore::configureNoteMirror(bool skipRebuild)
{
    if (!m_links.configureNoteMirror)
        co_return;
    // Copied for the same reason as the language code; the on/off value is read from m_values, so
    // a setter must update it before calling this.
    const QString folder = m_values.noteFilesPath;
    co_await m_links.configureNoteMirror(folder, m_values.noteFilesEnabled, skipRebuild);
}

bool SettingsStore::hasStoredFhirBaseUrl() const
{
    // Tests presence alone, which m_values cannot tell: a stored address may equal the default
    // one. Without an open store the answer is false.
    return m_store && m_store->contains(keyOf(&SettingsValues::fhirBaseUrl));
}

ThemeMode SettingsStore::themeMode() const
{
    if (m_values.theme == u"light")
        return ThemeMode::light;
    if (m_values.theme == u"dark")
        return ThemeMode::dark;
    // The comparison is exact, so "Dark" or an unknown text also means the system theme.
    return ThemeMode::system;
}

ResolvedLLMConfig SettingsStore::getResolvedLLMConfig(InferenceScope scope) const
{
    // Chat has no model key of its own and shares cleanupModel; either name falls back to the
    // built-in model when blank.
    const bool forDictation = scope == InferenceScope::dictationAgent;
    return ResolvedLLMConfig::forConfiguredModel(forDictation ? m_values.dictationAgentModel : m_values.cleanupModel);
}

// Writes the field's value, or removes the key when the value is absent, and reports a write that
// failed. A closed store counts as written: the value then lives in memory for this run.
template <typename T>
bool SettingsStore::persistField(T SettingsValues::*field)
{
    if (!m_store)
        return true;
    const QString &key = keyOf(field);
    const std::optional<PreferenceValue> value = toPreference(m_values.*field);
    const bool written = value ? m_store->setValue(key, *value) : m_store->remove(key);
    if (!written) {
        qCWarning(lcSettings).noquote() << "The preference" << key << "could not be saved; it holds for this run only";
        Q_EMIT writeFailed(key);
    }
    return written;
}

bool SettingsStore::removeKey(const QString &key)
{
    // Without a store there is nothing to remove, which counts as done.
    return !m_store || m_store->remove(key);
}

// Sets and writes the field, also when it already held the value: every setter call reaches the
// file, so that repeating it repairs a write that failed before. False when the write failed.
template <typename T>
bool SettingsStore::update(T SettingsValues::*field, T value)
{
    m_values.*field = std::move(value);
    return persistField(field);
}

// Notifies even when the write failed, because the new value already holds in memory and listeners
// must follow it.
template <typename T>
void SettingsStore::assign(T SettingsValues::*field, T value)
{
    update(field, std::move(value));
    notify(keyFor(field).group);
}

// For settings whose caller must learn of a failed write. By the time it throws, the field holds
// the new value and writeFailed has gone out, but the group signal and changed() are not emitted.
template <typename T>
void SettingsStore::assignAwaitingWrite(T SettingsValues::*field, T value)
{
    if (!update(field, std::move(value)))
        throw PreferenceWriteError(QString(u"The preference " + keyOf(field) + u" could not be saved").toStdString());
    notify(keyFor(field).group);
}

// The group's own signal goes out before the general changed(). A group without a table entry,
// such as the account's, emits neither.
void SettingsStore::notify(SettingsGroup group)
{
    for (const auto &[candidate, signal] : groupSignals()) {
        if (candidate == group) {
            (this->*signal)();
            Q_EMIT changed();
        }
    }
}

void SettingsStore::notifyAll()
{
    for (const auto &[group, signal] : groupSignals())
        (this->*signal)();
    // Sent once after all groups, not once per group as repeated calls of notify would do.
    Q_EMIT changed();
}

void SettingsStore::setTheme(const QString &theme)
{
    assign(&SettingsValues::theme, theme);
}

void SettingsStore::setPreferredLanguage(const QString &language)
{
    assign(&SettingsValues::preferredLanguage, language);
}

void SettingsStore::setDictationKey(const QString &hotkey)
{
    // Trimmed before storing, so " F9 " and "F9" give the same preference; the other hotkey
    // setters do likewise.
    assign(&SettingsValues::dictationKey, hotkey.trimmed());
}

void SettingsStore::setActivationMode(const QString &mode)
{
    assign(&SettingsValues::activationMode, mode);
}

void SettingsStore::setEditableDictationPopupHotkey(const QString &hotkey)
{
    assign(&SettingsValues::editableDictationPopupHotkey, hotkey.trimmed());
}

void SettingsStore::setDictationTextSnippetNextPlaceholderHotkey(const QString &hotkey)
{
    assign(&SettingsValues::dictationTextSnippetNextPlaceholderHotkey, hotkey.trimmed());
}

void SettingsStore::setEditableDictationPopupEnabled(bool enabled)
{
    assign(&SettingsValues::editableDictationPopupEnabled, enabled);
}

void SettingsStore::setEditableDictationPopupLlmPostProcessingEnabled(bool enabled)
{
    assign(&SettingsValues::editableDictationPopupLlmPostProcessingEnabled, enabled);
}

void SettingsStore::setAutoPasteEnabled(bool enabled)
{
    assign(&SettingsValues::autoPasteEnabled, enabled);
}

void SettingsStore::setKeepTranscriptionInClipboard(bool keep)
{
    assign(&SettingsValues::keepTranscriptionInClipboard, keep);
}

void SettingsStore::setAudioCuesEnabled(bool enabled)
{
    assign(&SettingsValues::audioCuesEnabled, enabled);
}

void SettingsStore::setFloatingIconAutoHide(bool autoHide)
{
    assign(&SettingsValues::floatingIconAutoHide, autoHide);
}

void SettingsStore::setSelectedMicDeviceId(const QString &deviceId)
{
    assign(&SettingsValues::selectedMicDeviceId, deviceId);
}

void SettingsStore::setWhisperServerBaseUrl(const QString &url)
{
    // The same function stands in keyTable for loading, so an address typed here and one read from
    // the store pass through the same normalising.
    assign(&SettingsValues::whisperServerBaseUrl, AppConstants::normalizeWhisperServerBaseUrl(url));
}

void SettingsStore::setWhisperModel(const QString &model)
{
    assign(&SettingsValues::whisperModel, model);
}

void SettingsStore::setUseCleanupModel(bool use)
{
    assign(&SettingsValues::useCleanupModel, use);
}

void SettingsStore::setOllamaBaseUrl(const QString &url)
{
    assign(&SettingsValues::ollamaBaseUrl, AppConstants::normalizeOllamaBaseUrl(url));
}

void SettingsStore::setCleanupModel(const QString &model)
{
    assign(&SettingsValues::cleanupModel, model);
}

void SettingsStore::setUseDictationAgent(bool use)
{
    assign(&SettingsValues::useDictationAgent, use);
}

void SettingsStore::setDictationAgentModel(const QString &model)
{
    assign(&SettingsValues::dictationAgentModel, model);
}

void SettingsStore::setAutoLearnCorrections(bool enabled)
{
    assign(&SettingsValues::autoLearnCorrections, enabled);
}

void SettingsStore::setDataRetentionEnabled(bool enabled)
{
    assign(&SettingsValues::dataRetentionEnabled, enabled);
}

void SettingsStore::setAudioRetentionDays(qint64 days)
{
    assign(&SettingsValues::audioRetentionDays, days);
}

void SettingsStore::setOnboardingCompleted()
{
    // One way only: this setter takes no value and cannot reset the flag.
    assign(&SettingsValues::onboardingCompleted, true);
}

void SettingsStore::setLastLocalUserName(const QString &name)
{
    // update rather than assign, as the account group has no signal to send.
    update(&SettingsValues::lastLocalUserName, name.trimmed());
}

// The locale is applied between the write and the signal, so listeners that fetch their texts
// again on languageChanged find the new language in place. If applying it throws, the signal is
// not sent, though the choice is already stored.
QCoro::Task<> SettingsStore::setUiLanguage(QString code)
{
    update(&SettingsValues::uiLanguage, LanguageSupport::normalizeUiLanguage(code));
    co_await applyUiLanguage();
    notify(SettingsGroup::language);
}

QCoro::Task<> SettingsStore::setNoteFilesEnabled(bool enabled)
{
    // Must come before the mirror call, which reads the new value from m_values. Switching off
    // takes the same path, so the link is told of that as well.
    update(&SettingsValues::noteFilesEnabled, enabled);
    co_await configureNoteMirror(false);
    notify(SettingsGroup::privacy);
}

void SettingsStore::setChatContextTokens(std::optional<qint64> tokens)
{
    // The bound is inclusive: 1024 passes, 1023 throws before anything is changed. No value at all
    // is allowed and removes the key.
    if (tokens && *tokens < 1024)
        throw InvalidArgumentError(u"tokens"_s, u"Must be at least 1024"_s);
    assign(&SettingsValues::chatContextTokens, tokens);
}

// As a coroutine it delivers PreferenceWriteError through the returned task, so the caller has to
// await it to learn of a failed write. The setters down to setFhirDefaultOrganizationId work the
// same way.
QCoro::Task<> SettingsStore::setFhirEnabled(bool enabled)
{
    assignAwaitingWrite(&SettingsValues::fhirEnabled, enabled);
    co_return;
}

QCoro::Task<> SettingsStore::setEAkteAgentToolsEnabled(bool enabled)
{
    assignAwaitingWrite(&SettingsValues::eakteAgentToolsEnabled, enabled);
    co_return;
}

QCoro::Task<> SettingsStore::setFhirBaseUrl(QString url)
{
    assignAwaitingWrite(&SettingsValues::fhirBaseUrl, url.trimmed());
    co_return;
}

QCoro::Task<> SettingsStore::setFhirLaunchBridgeHost(QString host)
{
    assignAwaitingWrite(&SettingsValues::fhirLaunchBridgeHost, host.trimmed());
    co_return;
}

QCoro::Task<> SettingsStore::setFhirDefaultPractitionerId(QString practitionerId)
{
    // An id of nothing but spaces becomes the empty text and is stored as such; only an absent
    // optional removes a key.
    assignAwaitingWrite(&SettingsValues::fhirDefaultPractitionerId, practitionerId.trimmed());
    co_return;
}

QCoro::Task<> SettingsStore::setFhirDefaultOrganizationId(QString organizationId)
{
    assignAwaitingWrite(&SettingsValues::fhirDefaultOrganizationId, organizationId.trimmed());
    co_return;
}

void SettingsStore::setAgentName(const QString &name)
{
    const QString newName = name.trimmed();
    // A blank name is ignored: nothing is written and no signal is sent.
    if (newName.isEmpty())
        return;
    // Copied before the update overwrites it, because the loop below needs it to find the old
    // entry.
    const QString oldName = m_values.agentName;
    // Has to precede setCustomDictionary, which reads the agent name from m_values and would
    // otherwise put the old one back in front.
    update(&SettingsValues::agentName, newName);
    // The new name takes the front and the old one goes, whatever its case: renaming "Nova" to
    // "Lumi" turns {"nova", "Rezept"} into {"Lumi", "Rezept"}. If "Lumi" was already listed,
    // setCustomDictionary drops the repetition.
    QStringList words {newName};
    for (const QString &word : std::as_const(m_values.customDictionary)) {
        if (word.compare(oldName, Qt::CaseInsensitive) != 0)
            words << word;
    }
    setCustomDictionary(words);
    notify(SettingsGroup::dictionary);
}

// Writes both copies every time, so a table that start-up left behind the preference catches up.
bool SettingsStore::setCustomDictionary(const QStringList &words)
{
    QStringList cleaned;
    for (const QString &word : words) {
        const QString trimmed = word.trimmed();
        // Keeps the first of equal words and respects case: {" Asthma ", "Asthma", "asthma", ""}
        // gives {"Asthma", "asthma"}.
        if (!trimmed.isEmpty() && !cleaned.contains(trimmed))
            cleaned << trimmed;
    }
    cleaned = withAgentName(cleaned, m_values.agentName);
    m_values.customDictionary = cleaned;
    bool stored = persistField(&SettingsValues::customDictionary);
    // Attempted even if the preference write failed, so one copy can still be current. Each
    // failure emits writeFailed for the same key, and if both fail it goes out twice.
    if (!storeDictionaryCopy(cleaned)) {
        stored = false;
        Q_EMIT writeFailed(keyOf(&SettingsValues::customDictionary));
    }
    notify(SettingsGroup::dictionary);
    return stored;
}

// False when the subscriber reported, while the signal ran, that its copy was not written.
bool SettingsStore::storeDictionaryCopy(const QStringList &words)
{
    // Cleared first so that an earlier report cannot count against this write. The answer comes
    // back through the flag during the emit, which needs a directly connected subscriber: a queued
    // one would report after the flag was read. With no subscriber the copy counts as written.
    m_dictionaryCopyFailed = false;
    Q_EMIT customDictionaryStored(words);
    return !std::exchange(m_dictionaryCopyFailed, false);
}

void SettingsStore::reportDictionaryCopyFailed()
{
    // Meant to be called from a slot of customDictionaryStored; a report made at another time is
    // wiped by the next storeDictionaryCopy.
    m_dictionaryCopyFailed = true;
}

void SettingsStore::setDictationTextSnippets(const QList<DictationTextSnippet> &snippets)
{
    assign(&SettingsValues::dictationTextSnippets, snippets);
}

// Keeps the messages and the chat id in step: a conversation with messages gets or keeps an id, an
// empty one loses it. An empty conversation that had no id just has its empty list written.
void SettingsStore::storeConversation()
{
    persistField(&SettingsValues::aiAgentConversation);
    std::optional<QString> &id = m_values.aiAgentConversationId;
    if (!m_values.aiAgentConversation.isEmpty()) {
        // id refers to the field itself, so the assignment also changes m_values. An existing id
        // is reused, so a conversation that grows stays the same chat.
        if (!id && m_links.newChatId)
            id = m_links.newChatId();
        // Without an id the messages stay in the preferences, and there is no chat to announce.
        if (!id)
            return;
        persistField(&SettingsValues::aiAgentConversationId);
        Q_EMIT conversationStored(*id, m_values.aiAgentConversation);
    } else if (id) {
        // The exchange clears the field first, so the write below removes the key, and keeps the
        // old id for the signal.
        const QString previous = *std::exchange(id, std::nullopt);
        persistField(&SettingsValues::aiAgentConversationId);
        Q_EMIT conversationEmptied(previous);
    }
}

void SettingsStore::setAiAgentConversation(const QList<ReasoningMessage> &messages)
{
    m_values.aiAgentConversation = messages;
    storeConversation();
    notify(SettingsGroup::conversation);
}

// Forgets the open conversation without emitting conversationEmptied, which setting an empty list
// would do when an id exists. Subscribers to that signal therefore hear nothing about the chat
// that was open.
void SettingsStore::clearAiAgentConversation()
{
    m_values.aiAgentConversation.clear();
    m_values.aiAgentConversationId.reset();
    removeKey(keyOf(&SettingsValues::aiAgentConversation));
    removeKey(keyOf(&SettingsValues::aiAgentConversationId));
    notify(SettingsGroup::conversation);
}

// Takes over an existing chat under its own id instead of asking for a new one, and does not emit
// conversationStored, as storeConversation would.
void SettingsStore::openAiAgentConversation(const QString &id, const QList<ReasoningMessage> &messages)
{
    m_values.aiAgentConversationId = id;
    m_values.aiAgentConversation = messages;
    persistField(&SettingsValues::aiAgentConversation);
    persistField(&SettingsValues::aiAgentConversationId);
    notify(SettingsGroup::conversation);
}

// The same trace twice appends its pair once: the answer already closes the conversation, and
// the listeners only hear of it again.
void SettingsStore::setLatestAiAgentTrace(const AiAgentTraceEntry &trace)
{
    const QList<ReasoningMessage> &current = m_values.aiAgentConversation;
    if (!current.isEmpty() && current.last().role() == u"assistant" && current.last().content() == trace.result) {
        notify(SettingsGroup::conversation);
        return;
    }
    // A copy, because current refers to the live list, which should change only inside
    // setAiAgentConversation, where it is also stored and announced.
    QList<ReasoningMessage> messages = current;
    // Both messages carry the trace's one timestamp; its source is not passed on.
    messages << ReasoningMessage(u"user"_s, trace.instruction, trace.timestamp)
             << ReasoningMessage(u"assistant"_s, trace.result, trace.timestamp);
    setAiAgentConversation(messages);
}
