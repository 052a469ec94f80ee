#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class I18nService;

// Date and time texts of lists and messages, built from stored ISO-8601 timestamps. The digits
// and separators are fixed, so no system locale can change them. A timestamp with a zone is shown
// in local time; one without a zone is taken as local time already.
class DateFormatting final {
public:
    // "09:05"; "" for a text that is no timestamp.
    static QString formatTimeShort(const QString &timestamp);
    // "14.03.25, 09:05"; "" for a null, empty or unparsable text.
    static QString formatFhirMessageTimestamp(const QString &timestamp);
    // "Heute", "Gestern" (by calendar day, translated) or "14.03.2025"; an unparsable text is
    // returned unchanged.
    static QString formatDateGroup(const QString &timestamp, const I18nService &i18n,
                                   const QDateTime &now = QDateTime::currentDateTime());
    // The same for a local calendar day, seen on the local day `today`.
    static QString formatDateGroup(const QDate &day, const I18nService &i18n, const QDate &today);
    // The local calendar day of a stored timestamp; none for a text that is no timestamp.
    static std::optional<QDate> localDate(const QString &timestamp);
};

// Byte counts as short size texts: "0 B", "1023 B", "1.5 KB", up to "TB".
class FormatBytes final {
public:
    static QString format(qint64 bytes);
};
