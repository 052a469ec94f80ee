/*
 * Splits a FHIR reference into path segments, strips the base path from an absolute one, and
 * accepts only a remaining pair of allowed type and well-formed id.
 */
#include "services/fhir_reference_id.h"

#include "utils/server_url.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

QStringList segments(const QUrl &url)
{
    // Dropping empty parts makes the base paths /fhir and /fhir/ compare equal.
    return url.path().split(u'/', Qt::SkipEmptyParts);
}

} // namespace

bool isFhirIdText(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[A-Za-z0-9\\-.]{1,64}"_s));
    return pattern.match(text).hasMatch();
}

std::optional<QString> fhirReferenceId(const QString &reference, const QStringList &allowedTypes, const QUrl &baseUrl)
{
    const QUrl url(reference, QUrl::StrictMode);
    if (!url.isValid() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    QStringList parts = segments(url);
    if (!url.scheme().isEmpty() || !url.host().isEmpty()) {
        const QStringList baseParts = segments(baseUrl);
        // Whole segments are compared, so under the base path /fhir an address with
        // /fhir2/Patient/1 is refused.
        if (!ServerUrl::sameOrigin(url, baseUrl) || parts.mid(0, baseParts.size()) != baseParts)
            return std::nullopt;
        parts = parts.mid(baseParts.size());
    }
    // Encounter/123/_history/2 is cut to Encounter/123; the version itself is not checked.
    if (parts.size() == 4 && parts.at(2) == u"_history"_s)
        parts = parts.mid(0, 2);
    if (parts.size() != 2 || !allowedTypes.contains(parts.at(0)) || !isFhirIdText(parts.at(1)))
        return std::nullopt;
    return parts.at(1);
}
