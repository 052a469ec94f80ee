#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

// User-visible texts by dotted key, with the caller's default, and prompt texts by language.
class I18nService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(I18nService)

public:
    I18nService();

    static I18nService &instance();

    QCoro::Task<> init();
    QCoro::Task<> setLocale(const QString &code);
    const QString &locale() const { return m_locale; }

    QString t(const QString &key, const QString &defaultValue = {}, const QVariantMap &params = {}) const;
    QString tPrompt(const QString &key, const QString &fallback, const QString &languageCode) const;

Q_SIGNALS:
    void changed();

private:
    QString m_locale = QStringLiteral("de");
};
