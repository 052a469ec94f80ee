/*
 * Finds calls of a function named `t` in C++ text by splitting it into tokens first, so that
 * quotes, comments and raw strings cannot mislead the search. scanTranslationCalls works in two
 * passes: Lexer turns the source into a flat token list, then CallParser walks that list and keeps
 * the calls whose key, and default when there is one, are pure literals. Both helpers hold
 * references to their input, so the source and the token list must outlive them. The folder
 * variant feeds files through the same two passes in sorted path order and joins the results.
 */
#include "core/platform/translation_call_scanner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSet>

#include <cctype>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Other stands for numbers and character literals. They are kept as tokens so that an argument
// holding one is seen as something that is not a string literal.
enum class TokenKind { Identifier, Literal, Punctuation, Other };

struct Token {
    TokenKind kind = TokenKind::Other;
    QString text; // the name, the punctuation, or a string literal's decoded value
    int line = 0;
};

bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// A character that is no hexadecimal digit gets the value `base` and so fails the comparison. `f`
// gives 15, which passes for base 16 and fails for base 8. The cast to unsigned char is needed
// because the <cctype> functions are undefined for negative values.
bool isDigitOf(QChar c, int base)
{
    const char latin = c.toLatin1();
    const int value = std::isdigit(static_cast<unsigned char>(latin)) ? latin - '0'
        : std::isxdigit(static_cast<unsigned char>(latin))              ? std::tolower(latin) - 'a' + 10
                                                                         : base;
    return value < base;
}

// Splits C++ source into the few kinds of token the call search needs.
class Lexer final {
public:
    explicit Lexer(const QString &source)
        : m_source(source)
    {
    }

    QList<Token> tokens()
    {
        while (m_pos < m_source.size())
            next();
        return m_tokens;
    }

private:
    // Past the end this gives a null character, which is no letter, digit or quote, so loops that
    // test peek() stop there without a bounds check of their own.
    QChar peek(qsizetype offset = 0) const
    {
        const qsizetype at = m_pos + offset;
        return at < m_source.size() ? m_source.at(at) : QChar();
    }

    // Needs at least one character left. Lines are counted here alone, so code that moves m_pos
    // directly must not step over a newline.
    QChar take()
    {
        const QChar c = m_source.at(m_pos++);
        if (c == u'\n')
            ++m_line;
        return c;
    }

    void push(TokenKind kind, QString text, int line) { m_tokens.append({kind, std::move(text), line}); }

    void next()
    {
        const QChar c = peek();
        // Taken before the token is consumed, so a token that spans several lines carries the line
        // on which it starts.
        const int line = m_line;
        if (c.isSpace()) {
            take();
        } else if (c == u'/' && peek(1) == u'/') {
            while (m_pos < m_source.size() && peek() != u'\n')
                take();
        } else if (c == u'/' && peek(1) == u'*') {
            m_pos += 2;
            while (m_pos < m_source.size() && !(peek() == u'*' && peek(1) == u'/'))
                take();
            // The limit keeps m_pos inside the source when the comment is never closed.
            m_pos = qMin(m_pos + 2, m_source.size());
        } else if (c.isDigit()) {
            // A quote followed by a letter or digit is a digit separator. Without this, `1'000`
            // would open a character literal at the quote and swallow the code after it.
            while (isIdentifierChar(peek()) || peek() == u'.' || (peek() == u'\'' && isIdentifierChar(peek(1))))
                take();
            push(TokenKind::Other, {}, line);
        } else if (isIdentifierChar(c)) {
            identifierOrLiteral(line);
        } else if (c == u'"') {
            take();
            literal(readQuoted(u'"'), line);
        } else if (c == u'\'') {
            // Reading the character literal as a unit keeps the quote inside `'"'` from opening a
            // string.
            take();
            push(TokenKind::Other, readQuoted(u'\''), line);
        } else if ((c == u':' && peek(1) == u':') || (c == u'-' && peek(1) == u'>')) {
            // `::` has to be one token, because isCallOfT and skipWrapper compare against it as a
            // whole.
            push(TokenKind::Punctuation, m_source.mid(m_pos, 2), line);
            m_pos += 2;
        } else {
            push(TokenKind::Punctuation, QString(take()), line);
        }
    }

    void identifierOrLiteral(int line)
    {
        QString name;
        while (isIdentifierChar(peek()))
            name += take();
        static const QSet<QString> prefixes {u"u8"_s, u"u"_s, u"U"_s, u"L"_s};
        static const QSet<QString> rawPrefixes {u"R"_s, u"u8R"_s, u"uR"_s, u"UR"_s, u"LR"_s};
        if (peek() == u'"' && rawPrefixes.contains(name)) {
            take();
            literal(readRaw(), line);
        } else if (peek() == u'"' && prefixes.contains(name)) {
            take();
            literal(readQuoted(u'"'), line);
        } else if (peek() == u'\'' && prefixes.contains(name)) {
            take();
            push(TokenKind::Other, readQuoted(u'\''), line);
        } else {
            push(TokenKind::Identifier, name, line);
        }
    }

    // A string literal's value; its user-defined suffix (`_s`, `_L1`) is dropped.
    void literal(QString value, int line)
    {
        // Left in place, a suffix would become an identifier token between the literal and the
        // separator, and literalArgument would reject the argument.
        while (isIdentifierChar(peek()))
            take();
        push(TokenKind::Literal, std::move(value), line);
    }

    // Reads up to the closing quote, the opening one already taken, and decodes escapes.
    QString readQuoted(QChar quote)
    {
        QString value;
        while (m_pos < m_source.size()) {
            const QChar c = take();
            if (c == quote)
                break;
            // readEscape consumes the character after the backslash, so an escaped quote does not
            // end the literal.
            value += c == u'\\' ? readEscape() : QString(c);
        }
        return value;
    }

    QString readEscape()
    {
        if (m_pos >= m_source.size())
            return {};
        const QChar c = take();
        static const QHash<QChar, QChar> simple {{u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}, {u'a', u'\a'},
                                                 {u'b', u'\b'}, {u'f', u'\f'}, {u'v', u'\v'}};
        if (simple.contains(c))
            return QString(simple.value(c));
        if (c == u'u' || c == u'U')
            return codePoint(readDigits(c == u'u' ? 4 : 8, 16), 16);
        if (c == u'x')
            return codePoint(readDigits(8, 16), 16);
        if (c >= u'0' && c <= u'7') {
            // The first digit is already taken; stepping back lets readDigits count it among its
            // three. `\101` thus reads as 8 * 8 + 1 = 65, an `A`.
            --m_pos;
            return codePoint(readDigits(3, 8), 8);
        }
        // Covers the escapes that stand for themselves, such as `\\` and `\"`.
        return QString(c);
    }

    QString readDigits(int maximum, int base)
    {
        QString digits;
        while (digits.size() < maximum && m_pos < m_source.size() && isDigitOf(peek(), base))
            digits += take();
        return digits;
    }

    static QString codePoint(const QString &digits, int base)
    {
        const char32_t value = digits.toUInt(nullptr, base);
        // Going through UTF-32 yields a surrogate pair for code points above U+FFFF, which one
        // QChar cannot hold.
        return QString::fromUcs4(&value, 1);
    }

    // R"delimiter( ... )delimiter", the opening quote already taken.
    QString readRaw()
    {
        QString delimiter;
        while (m_pos < m_source.size() && peek() != u'(')
            delimiter += take();
        take();
        // For `R"x(a "b")x"` the end is `)x"`, so the quotes inside the text do not close it.
        // Backslashes stay as they are.
        const QString end = u')' + delimiter + u'"';
        QString value;
        while (m_pos < m_source.size() && !QStringView(m_source).mid(m_pos).startsWith(end))
            value += take();
        m_pos = qMin(m_pos + end.size(), m_source.size());
        return value;
    }

    const QString &m_source;
    qsizetype m_pos = 0;
    int m_line = 1;
    QList<Token> m_tokens;
};

// Reads the call's arguments from the token list.
class CallParser final {
public:
    explicit CallParser(const QList<Token> &tokens)
        : m_tokens(tokens)
    {
    }

    QList<TranslationCall> calls(const QString &file) const
    {
        QList<TranslationCall> found;
        for (qsizetype i = 0; i + 1 < m_tokens.size(); ++i) {
            if (!isCallOfT(i))
                continue;
            const auto key = literalArgument(i + 2);
            if (!key)
                continue;
            // The line is that of the name `t`, not of the arguments, which may follow on later
            // lines.
            TranslationCall call {file, m_tokens.at(i).line, key->first, std::nullopt};
            // A closing bracket after the key means there is no default. After a comma the default
            // is read; arguments beyond it are not examined.
            if (!isPunctuation(key->second, u")"_s)) {
                const auto defaultValue = literalArgument(key->second + 1);
                if (!defaultValue)
                    continue;
                call.defaultValue = defaultValue->first;
            }
            found.append(call);
        }
        return found;
    }

private:
    bool isPunctuation(qsizetype i, const QString &text) const
    {
        return i < m_tokens.size() && m_tokens.at(i).kind == TokenKind::Punctuation && m_tokens.at(i).text == text;
    }

    bool isIdentifier(qsizetype i, const QSet<QString> &names) const
    {
        return i < m_tokens.size() && m_tokens.at(i).kind == TokenKind::Identifier && names.contains(m_tokens.at(i).text);
    }

    // `t(` as a call: not a declaration (`QString t(...)`) and not a qualified definition.
    bool isCallOfT(qsizetype i) const
    {
        static const QSet<QString> t {u"t"_s};
        static const QSet<QString> returns {u"return"_s, u"co_return"_s, u"co_yield"_s};
        if (!isIdentifier(i, t) || !isPunctuation(i + 1, u"("_s))
            return false;
        if (i == 0)
            return true;
        // The token before the name decides. An identifier such as `QString` makes it a
        // declaration, but `return` also arrives as an identifier and has to be let through.
        // `X::t(` is skipped whether it is a definition or a call.
        const Token &previous = m_tokens.at(i - 1);
        if (previous.kind == TokenKind::Identifier)
            return isIdentifier(i - 1, returns);
        return !isPunctuation(i - 1, u"::"_s);
    }

    // A literal argument starting at i and ending before "," or ")": its value and the index of
    // that separator.
    std::optional<std::pair<QString, qsizetype>> literalArgument(qsizetype i) const
    {
        qsizetype at = i;
        const bool wrapped = skipWrapper(at);
        QString value;
        if (at >= m_tokens.size() || m_tokens.at(at).kind != TokenKind::Literal)
            return std::nullopt;
        // Adjacent literals are joined, as the C++ compiler does: `u"Zwei " "Teile"` becomes one
        // value.
        for (; at < m_tokens.size() && m_tokens.at(at).kind == TokenKind::Literal; ++at)
            value += m_tokens.at(at).text;
        if (wrapped && !isPunctuation(at++, u")"_s))
            return std::nullopt;
        // Anything else after the literal, such as the `+` in `u"k."_s + id`, means the value is
        // built at run time.
        if (!isPunctuation(at, u","_s) && !isPunctuation(at, u")"_s))
            return std::nullopt;
        return std::pair {value, at};
    }

    // Steps over `QStringLiteral(`, `QLatin1String(`, `QString::fromUtf8(` and the like.
    bool skipWrapper(qsizetype &at) const
    {
        static const QSet<QString> wrappers {u"QStringLiteral"_s, u"QLatin1String"_s, u"QLatin1StringView"_s,
                                             u"QStringView"_s, u"QString"_s};
        static const QSet<QString> factories {u"fromUtf8"_s, u"fromLatin1"_s};
        static const QSet<QString> string {u"QString"_s};
        qsizetype next = at;
        // This must come before the test for plain wrappers. `QString` is in that set too, and
        // would match first and then fail on `::` where a bracket is expected.
        if (isIdentifier(next, string) && isPunctuation(next + 1, u"::"_s) && isIdentifier(next + 2, factories))
            next += 3;
        else if (isIdentifier(next, wrappers))
            next += 1;
        else
            return false;
        if (!isPunctuation(next, u"("_s))
            return false;
        // `at` moves only on success, so after a false result the caller still looks at the start
        // of the argument.
        at = next + 1;
        return true;
    }

    const QList<Token> &m_tokens;
};

} // namespace

QList<TranslationCall> scanTranslationCalls(const QString &source, const QString &file)
{
    // Needs a name of its own, because CallParser keeps a reference to the list.
    const QList<Token> tokens = Lexer(source).tokens();
    return CallParser(tokens).calls(file);
}

QList<TranslationCall> scanTranslationCallsInFolder(const QString &folder, const QString &relativeTo)
{
    QStringList files;
    for (QDirIterator it(folder, {u"*.h"_s, u"*.cpp"_s}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    // The directory iterator promises no order; sorting keeps the reported calls in the same order
    // on each run.
    files.sort();
    QList<TranslationCall> calls;
    for (const QString &path : std::as_const(files)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            calls += scanTranslationCalls(QString::fromUtf8(file.readAll()), QDir(relativeTo).relativeFilePath(path));
    }
    return calls;
}

} // namespace testsupport
