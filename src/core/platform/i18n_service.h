#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// User-visible texts by dotted key, with the caller's default, and prompt texts by language.
// The tables come from "locales/<code>/translation.json" and "locales/<code>/prompts.json" in
// the assets folder; a missing or broken file leaves an empty table and never stops the caller.
class I18nService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(I18nService)

public:
    explicit I18nService(QString assetsDir);

    QCoro::Task<> init();
    QCoro::Task<> setLocale(const QString &code);
    const QString &locale() const { return m_locale; }

    // The text of the key in the current language, else German, else English; when the first
    // value found is no text (or none is found): the given default, the built-in fallback, the
    // key itself. "{{ name }}" placeholders are then filled from params.
    QString t(const QString &key, const QString &defaultValue = {}, const QVariantMap &params = {}) const;
    // The prompt text of the key in the given language, else German, else English; the fallback
    // when the first value found is no text with at least one non-blank character.
    QString tPrompt(const QString &key, const QString &fallback, const QString &languageCode) const;

Q_SIGNALS:
    void changed();

private:
    using Tables = QHash<QString, QJsonObject>;

    void loadLocale(const QString &code);
    void loadTable(Tables &tables, const QString &code, const QString &fileName) const;
    static std::optional<QJsonValue> lookupKey(const Tables &tables, const QString &code, const QString &key);
    static std::optional<QJsonValue> lookupInLanguages(const Tables &tables, const QString &first, const QString &key);

    QString m_assetsDir;
    QString m_locale = QStringLiteral("de");
    Tables m_translations;
    Tables m_prompts;
};
