#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace testsupport {

// One `t(key, default)` call found in C++ source whose key, and default when there is one, are
// string literals.
struct TranslationCall {
    QString file;
    int line = 0;
    QString key;
    std::optional<QString> defaultValue;
};

// Finds the translation calls of C++ source text. Comments, character literals and raw strings
// are understood; `u"..."_s`, `QStringLiteral("...")`, `QLatin1String("...")`,
// `QString::fromUtf8("...")` and adjacent literals count as literals. A call whose key or default
// is built at run time is skipped, and so is a declaration such as `QString t(u"x"_s)`.
QList<TranslationCall> scanTranslationCalls(const QString &source, const QString &file);

// The calls of every .h and .cpp file below the folder; file names relative to relativeTo.
QList<TranslationCall> scanTranslationCallsInFolder(const QString &folder, const QString &relativeTo);

} // namespace testsupport
