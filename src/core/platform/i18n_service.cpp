/*
 * Turns a dotted key into text from JSON tables held in memory per language, one set for interface
 * texts and one for prompts. init() loads English and German and then emits changed(); setLocale()
 * emits it only when the language really differs. The lookups t() and tPrompt() never touch the
 * disk: they try the wanted language, then German, then English, and end at a text given by the
 * caller or built in here. Until a load has run the tables are empty, so only those last texts
 * answer.
 */
#include "core/platform/i18n_service.h"

#include "core/platform/language_support.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Texts that must read sensibly even when no table could be loaded.
const QHash<QString, QString> &builtInFallbacks()
{
    static const QHash<QString, QString> fallbacks {
        {u"common.loading"_s, u"Wird geladen…"_s},
        {u"common.cancel"_s, u"Abbrechen"_s},
        {u"common.close"_s, u"Schließen"_s},
        {u"common.save"_s, u"Speichern"_s},
        {u"common.delete"_s, u"Löschen"_s},
        {u"sidebar.home"_s, u"Home"_s},
        {u"sidebar.personalNotes"_s, u"Notizen"_s},
        {u"sidebar.textSnippets"_s, u"Textbausteine"_s},
        {u"sidebar.aiAgent"_s, u"KI-Agent"_s},
        {u"sidebar.dictionary"_s, u"Wörterbuch"_s},
        {u"sidebar.settings"_s, u"Einstellungen"_s},
        {u"localAuth.loginTitle"_s, u"Anmelden"_s},
        {u"localAuth.firstUserTitle"_s, u"Lokales Benutzerkonto anlegen"_s},
        {u"localAuth.loginDescription"_s, u"Melden Sie sich mit Ihrem lokalen Halvix-Benutzerkonto an."_s},
        {u"localAuth.firstUserDescription"_s, u"Erstellen Sie das erste lokale Benutzerkonto für diese Installation."_s},
        {u"localAuth.name"_s, u"Benutzername"_s},
        {u"localAuth.password"_s, u"Passwort"_s},
        {u"localAuth.passwordConfirmation"_s, u"Passwort bestätigen"_s},
        {u"localAuth.signIn"_s, u"Anmelden"_s},
        {u"localAuth.signingIn"_s, u"Anmeldung läuft…"_s},
        {u"localAuth.createUser"_s, u"Benutzer anlegen"_s},
        {u"localAuth.logOut"_s, u"Abmelden"_s},
        {u"admin.title"_s, u"Administrator-Bereich"_s},
        {u"admin.description"_s, u"Geschützte Systemeinstellungen und Software-Updates."_s},
        {u"admin.password"_s, u"Administrator-Passwort"_s},
        {u"admin.unlock"_s, u"Entsperren"_s},
        {u"admin.lock"_s, u"Sperren"_s},
        {u"fhirContext.title"_s, u"t2med FHIR-Kontext"_s},
        {u"fhirContext.description"_s,
         u"Verbinden Sie Halvix mit Ihrem t2med-Praxissystem (OAuth Device Flow oder Token) und laden Sie "
         u"Patientendaten für den KI-Agenten."_s},
    };
    return fallbacks;
}

// Replaces every "{{ name }}" (blanks optional) by the value, taken literally.
QString replacePlaceholder(const QString &text, const QString &name, const QString &value)
{
    // The name is escaped so that a dot or bracket in it matches itself. With the Unicode option
    // \s also covers blanks outside ASCII, such as a no-break space.
    const QRegularExpression pattern(u"\\{\\{\\s*"_s % QRegularExpression::escape(name) % u"\\s*\\}\\}"_s,
                                     QRegularExpression::UseUnicodePropertiesOption);
    QString result;
    qsizetype copied = 0;
    // The result is pieced together by hand because QString::replace with a regular expression
    // would read "\1" in the value as a back reference. For "Hi {{ n }}!" and "Bo" the loop
    // appends "Hi " and "Bo", and the rest "!" follows after it.
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += value;
        copied = match.capturedEnd();
    }
    // A match is at least four braces long, so copied is 0 only when nothing matched.
    return copied == 0 ? text : QString(result % QStringView(text).mid(copied));
}

bool hasNonBlank(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

} // namespace

I18nService::I18nService(QString assetsDir)
    : m_assetsDir(std::move(assetsDir))
{
}

QCoro::Task<> I18nService::init()
{
    // The body has no co_await and QCoro tasks start eagerly, so the tables are ready when the
    // call returns. changed() is emitted even though the language was "de" before, because the
    // texts behind the keys are new.
    m_locale = u"de"_s;
    loadLocale(u"en"_s);
    loadLocale(u"de"_s);
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> I18nService::setLocale(const QString &code)
{
    // Maps "en-US" to "en" and "fr" to "de", so m_locale only ever holds one of these two. The
    // code is a reference parameter: a co_await placed before this line could outlive the caller's
    // string.
    const QString normalized = LanguageSupport::normalizeUiLanguage(code);
    loadLocale(normalized);
    if (normalized != m_locale) {
        m_locale = normalized;
        Q_EMIT changed();
    }
    co_return;
}

QString I18nService::t(const QString &key, const QString &defaultValue, const QVariantMap &params) const
{
    const std::optional<QJsonValue> value = lookupInLanguages(m_translations, m_locale, key);
    QString text;
    // A group name such as "sidebar" finds an object, not a string, and moves on to the fallbacks.
    // The default is tested for null, so an empty but non-null default is used as it is.
    if (value && value->isString())
        text = value->toString();
    else if (!defaultValue.isNull())
        text = defaultValue;
    else
        text = builtInFallbacks().value(key, key);
    // Filling comes last and so works on defaults and built-in texts too. A placeholder without a
    // matching parameter stays visible in the text.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        text = replacePlaceholder(text, it.key(), it.value().toString());
    return text;
}

QString I18nService::tPrompt(const QString &key, const QString &fallback, const QString &languageCode) const
{
    const std::optional<QJsonValue> value =
        lookupInLanguages(m_prompts, LanguageSupport::normalizeUiLanguage(languageCode), key);
    // A blank prompt in the first table that has the key leads straight to the fallback; the other
    // languages are not tried again.
    if (value && value->isString() && hasNonBlank(value->toString()))
        return value->toString();
    return fallback;
}

void I18nService::loadLocale(const QString &code)
{
    const QString normalized = LanguageSupport::normalizeUiLanguage(code);
    // loadTable leaves an entry even when it fails, so each language is read once per service and
    // later changes to its files go unnoticed.
    if (m_translations.contains(normalized) && m_prompts.contains(normalized))
        return;
    loadTable(m_translations, normalized, u"translation.json"_s);
    loadTable(m_prompts, normalized, u"prompts.json"_s);
}

void I18nService::loadTable(Tables &tables, const QString &code, const QString &fileName) const
{
    const QString path = QDir(m_assetsDir).filePath(u"locales/"_s % code % u'/' % fileName);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // A parse error yields a null document, and valid JSON may still be an array; neither is
        // an object. Only in the second case is the logged error text empty.
        if (document.isObject()) {
            tables.insert(code, document.object());
            return;
        }
        qCDebug(lcPlatform) << "I18nService: ignoring" << path << "as it holds no JSON object"
                 << (error.error == QJsonParseError::NoError ? QString() : error.errorString());
    }
    // The empty table marks the language as loaded and lets lookups pass on to the next one.
    if (!tables.contains(code))
        tables.insert(code, QJsonObject {});
}

std::optional<QJsonValue> I18nService::lookupKey(const Tables &tables, const QString &code, const QString &key)
{
    const auto table = tables.constFind(code);
    if (table == tables.cend() || key.isEmpty())
        return std::nullopt;
    // A member named by the whole dotted key wins over the nested path: {"a.b": "x", "a": {"b":
    // "y"}} gives "x" for "a.b".
    if (const auto member = table->constFind(key); member != table->constEnd())
        return *member;
    QJsonValue current = *table;
    for (const QString &segment : key.split(u'.')) {
        if (!current.isObject())
            return std::nullopt;
        // The iterator points into this object, so it needs a name that lives until current has
        // been assigned.
        const QJsonObject object = current.toObject();
        const auto member = object.constFind(segment);
        if (member == object.constEnd())
            return std::nullopt;
        current = *member;
    }
    return current;
}

std::optional<QJsonValue> I18nService::lookupInLanguages(const Tables &tables, const QString &first, const QString &key)
{
    // For "de" the order is de, de, en, and the repeated step merely misses again. The first value
    // found ends the search whatever its type, even a JSON null.
    for (const QString &code : {first, u"de"_s, u"en"_s}) {
        if (auto value = lookupKey(tables, code, key))
            return value;
    }
    return std::nullopt;
}
