/*
 * Turns a user's filter text into an SQL condition over quoted field names plus a list of bound
 * values. A Lexer hands out one token at a time from the text it refers to. A recursive-descent
 * Parser keeps the token not yet consumed and descends from OR-expressions to AND-terms, factors
 * and comparisons, checking each field against the TableDef and each value against that field's
 * type. parseFilter caps the text length and runs the parser. On failure it returns only a
 * prefixed message, with where and binds emptied, and the first error met is the one reported.
 */
#include "library/engine/FilterExpression.h"

#include "library/engine/Collation.h"
#include "library/engine/Sqlite.h"

#include <QDateTime>

namespace kv::db {

namespace {

// pos is the index where the token starts (reported 1-based in messages). text holds the spelling
// of an identifier, number or operator, the unquoted content of a string, or the message of an
// Error.
struct Token {
    enum Kind { End, Ident, String, Number, Op, LParen, RParen, And, Or, Like, Error } kind = End;
    QString text;
    qsizetype pos = 0;
};

// Holds a reference to the text, so the string must outlive the lexer; parseFilter's argument
// does.
class Lexer {
public:
    explicit Lexer(const QString& s) : m_s(s) {}

    // Leading white space is skipped first, so pos points at the token itself; at the end of the
    // text an End token with pos equal to the length comes back.
    Token next() {
        while (m_i < m_s.size() && m_s.at(m_i).isSpace())
            ++m_i;
        Token t;
        t.pos = m_i;
        if (m_i >= m_s.size())
            return t;
        const QChar c = m_s.at(m_i);
        if (c == u'(' || c == u')') {
            ++m_i;
            t.kind = c == u'(' ? Token::LParen : Token::RParen;
            return t;
        }
        // Either quote opens a value, only the same quote closes it, and a doubled quote stands
        // for one: 'it''s' gives it's, while a " inside '...' is kept as it is.
        if (c == u'\'' || c == u'"') {
            ++m_i;
            QString v;
            for (;;) {
                if (m_i >= m_s.size()) {
                    t.kind = Token::Error;
                    t.text = QStringLiteral("the quoted value that starts at position %1 has no closing quote")
                                 .arg(t.pos + 1);
                    return t;
                }
                const QChar d = m_s.at(m_i++);
                if (d == c) {
                    if (m_i < m_s.size() && m_s.at(m_i) == c) {
                        v += c;
                        ++m_i;
                        continue;
                    }
                    break;
                }
                v += d;
            }
            t.kind = Token::String;
            t.text = v;
            return t;
        }
        // Two-character operators are <>, <= and >=; any other pair is two tokens, so "==" ends up
        // as an operator where a value is expected.
        if (c == u'=' || c == u'<' || c == u'>') {
            ++m_i;
            t.kind = Token::Op;
            t.text = c;
            if (m_i < m_s.size()) {
                const QChar d = m_s.at(m_i);
                if ((c == u'<' && (d == u'>' || d == u'=')) || (c == u'>' && d == u'=')) {
                    t.text += d;
                    ++m_i;
                }
            }
            return t;
        }
        // A sign starts a number only when a digit follows it. Digits and dots are taken as they
        // come; whether the text is a valid value is judged later by build for the field's type.
        if (c.isDigit() || ((c == u'-' || c == u'+') && m_i + 1 < m_s.size() && m_s.at(m_i + 1).isDigit())) {
            qsizetype j = m_i + 1;
            while (j < m_s.size() && (m_s.at(j).isDigit() || m_s.at(j) == u'.'))
                ++j;
            t.kind = Token::Number;
            t.text = m_s.mid(m_i, j - m_i);
            m_i = j;
            return t;
        }
        // Words made of letters, digits and underscores; and, or and like in any case become
        // keywords, so a field with one of those names cannot be named in a filter.
        if (c.isLetter() || c == u'_') {
            qsizetype j = m_i + 1;
            while (j < m_s.size() && (m_s.at(j).isLetterOrNumber() || m_s.at(j) == u'_'))
                ++j;
            t.text = m_s.mid(m_i, j - m_i);
            m_i = j;
            if (t.text.compare(u"and", Qt::CaseInsensitive) == 0)
                t.kind = Token::And;
            else if (t.text.compare(u"or", Qt::CaseInsensitive) == 0)
                t.kind = Token::Or;
            else if (t.text.compare(u"like", Qt::CaseInsensitive) == 0)
                t.kind = Token::Like;
            else
                t.kind = Token::Ident;
            return t;
        }
        // Any other character, such as '!' or ',', yields an Error token that the parser reports
        // where it next expects a token.
        t.kind = Token::Error;
        t.text = QStringLiteral("unexpected character '%1' at position %2").arg(c).arg(m_i + 1);
        return t;
    }

private:
    const QString& m_s;
    qsizetype m_i = 0;
};

// The constructor reads the first token, so m_tok always holds the next token to consume. error
// receives the first failure message.
class Parser {
public:
    Parser(const QString& s, const TableDef& t) : m_lex(s), m_table(t) { advance(); }

    // The whole text must be consumed: "a=1 b=2" parses a=1, then fails with "unexpected 'b'".
    bool run(ParsedFilter& out) {
        if (m_tok.kind == Token::End)
            return fail(QStringLiteral("the filter is empty"));
        QString sql;
        if (!expression(sql, 0))
            return false;
        if (m_tok.kind != Token::End)
            return fail(QStringLiteral("unexpected %1 at position %2").arg(describe(m_tok)).arg(m_tok.pos + 1));
        out.where = sql;
        out.binds = m_binds;
        return true;
    }

    QString error;

private:
    void advance() { m_tok = m_lex.next(); }

    // Only the first message is kept, so an outer failure after an inner one cannot replace the
    // more precise message.
    bool fail(const QString& message) {
        if (error.isEmpty())
            error = message;
        return false;
    }

    static QString describe(const Token& t) {
        switch (t.kind) {
        case Token::End: return QStringLiteral("end of the filter");
        case Token::Ident: return QStringLiteral("'%1'").arg(t.text);
        case Token::String: return QStringLiteral("a quoted value");
        case Token::Number: return QStringLiteral("the number %1").arg(t.text);
        case Token::Op: return QStringLiteral("'%1'").arg(t.text);
        case Token::LParen: return QStringLiteral("'('");
        case Token::RParen: return QStringLiteral("')'");
        case Token::And: return QStringLiteral("AND");
        case Token::Or: return QStringLiteral("OR");
        case Token::Like: return QStringLiteral("LIKE");
        case Token::Error: return t.text;
        }
        return QString();
    }

    // Lexer errors surface only where the parser looks at a token, with the lexer's own message.
    bool checkLexError() {
        if (m_tok.kind == Token::Error)
            return fail(m_tok.text);
        return true;
    }

    // depth counts levels of parentheses. An OR chain is wrapped in parentheses only when it joins
    // two or more terms, so "a=1 or b=2 and c=3" gives "(A OR (B AND C))", with the precedence
    // written out in the SQL.
    bool expression(QString& sql, int depth) {
        if (depth > MaxFilterDepth)
            return fail(QStringLiteral("the filter nests parentheses too deeply"));
        QString left;
        if (!term(left, depth))
            return false;
        QString result = left;
        bool joined = false;
        while (m_tok.kind == Token::Or) {
            advance();
            QString right;
            if (!term(right, depth))
                return false;
            result += QStringLiteral(" OR ") + right;
            joined = true;
        }
        sql = joined ? u'(' + result + u')' : result;
        return true;
    }

    bool term(QString& sql, int depth) {
        QString result;
        if (!factor(result, depth))
            return false;
        bool joined = false;
        while (m_tok.kind == Token::And) {
            advance();
            QString right;
            if (!factor(right, depth))
                return false;
            result += QStringLiteral(" AND ") + right;
            joined = true;
        }
        sql = joined ? u'(' + result + u')' : result;
        return true;
    }

    // A parenthesised group is parsed one level deeper and wrapped again, so the user's grouping
    // is kept in the SQL.
    bool factor(QString& sql, int depth) {
        if (!checkLexError())
            return false;
        if (m_tok.kind == Token::LParen) {
            advance();
            QString inner;
            if (!expression(inner, depth + 1))
                return false;
            if (!checkLexError())
                return false;
            if (m_tok.kind != Token::RParen)
                return fail(QStringLiteral("expected ')' at position %1, found %2").arg(m_tok.pos + 1).arg(describe(m_tok)));
            advance();
            sql = u'(' + inner + u')';
            return true;
        }
        return comparison(sql);
    }

    // A comparison is field, operator, value. The value must be quoted text, a number, or the word
    // true or false, and the field name is resolved to the definition's spelling.
    bool comparison(QString& sql) {
        if (m_tok.kind != Token::Ident)
            return fail(QStringLiteral("expected a field name at position %1, found %2").arg(m_tok.pos + 1).arg(describe(m_tok)));
        const int fi = m_table.fieldIndex(m_tok.text);
        if (fi < 0)
            return fail(QStringLiteral("unknown field '%1' in the filter (table \"%2\")").arg(m_tok.text, m_table.name));
        const FieldDef& field = m_table.fields[static_cast<size_t>(fi)];
        advance();
        if (!checkLexError())
            return false;
        QString op;
        if (m_tok.kind == Token::Op)
            op = m_tok.text;
        else if (m_tok.kind == Token::Like)
            op = QStringLiteral("LIKE");
        else
            return fail(QStringLiteral("expected a comparison (=, <>, <, >, <=, >= or LIKE) after '%1' at position %2")
                            .arg(field.name)
                            .arg(m_tok.pos + 1));
        advance();
        if (!checkLexError())
            return false;
        if (m_tok.kind != Token::String && m_tok.kind != Token::Number &&
            !(m_tok.kind == Token::Ident && (m_tok.text.compare(u"true", Qt::CaseInsensitive) == 0 ||
                                            m_tok.text.compare(u"false", Qt::CaseInsensitive) == 0)))
            return fail(QStringLiteral("expected a value after '%1 %2' at position %3, found %4")
                            .arg(field.name, op)
                            .arg(m_tok.pos + 1)
                            .arg(describe(m_tok)));
        const Token value = m_tok;
        advance();
        // Comparisons are counted across the whole filter; the 2001st makes the parse fail.
        if (++m_count > MaxFilterComparisons)
            return fail(QStringLiteral("the filter holds too many comparisons"));
        return build(field, op, value, sql);
    }

    // The column comes from the definition, quoted, and the value always goes to m_binds with a
    // "?" in its place, so nothing of the filter's text is spliced into the SQL.
    bool build(const FieldDef& field, const QString& op, const Token& value, QString& sql) {
        const QString col = quoteIdent(field.name);
        const QString text = value.text;
        // LIKE calls kv_like with the pattern first. Non-text fields are cast to text, so Year
        // LIKE '19%' matches against the number's digits.
        if (op == u"LIKE") {
            if (field.type == FieldType::Blob || field.type == FieldType::Boolean)
                return fail(QStringLiteral("LIKE cannot be used on the field '%1'").arg(field.name));
            m_binds << text;
            sql = field.type == FieldType::String ? QStringLiteral("kv_like(?, %1)").arg(col)
                                                  : QStringLiteral("kv_like(?, CAST(%1 AS TEXT))").arg(col);
            return true;
        }
        switch (field.type) {
        // Text comparisons carry the NoCaseCollation, so "song" = "Song" holds.
        case FieldType::String:
            m_binds << text;
            sql = QStringLiteral("%1 %2 ? COLLATE %3").arg(col, op, QLatin1String(NoCaseCollation));
            return true;
        case FieldType::Integer: {
            // The trimmed text must be a whole number: "12.5" and "abc" fail, while " 42 " binds
            // 42.
            bool ok = false;
            const qlonglong n = text.trimmed().toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("'%1' is not a whole number for the field '%2'").arg(text, field.name));
            m_binds << n;
            sql = QStringLiteral("%1 %2 ?").arg(col, op);
            return true;
        }
        // true, 1 and yes give 1; false, 0 and no give 0 (any case). The result is bound as an
        // integer.
        case FieldType::Boolean: {
            const QString t = text.trimmed().toLower();
            int b = -1;
            if (t == u"true" || t == u"1" || t == u"yes")
                b = 1;
            else if (t == u"false" || t == u"0" || t == u"no")
                b = 0;
            if (b < 0)
                return fail(QStringLiteral("'%1' is not true or false for the field '%2'").arg(text, field.name));
            m_binds << qlonglong(b);
            sql = QStringLiteral("%1 %2 ?").arg(col, op);
            return true;
        }
        // Tries ISO with milliseconds, then "yyyy-MM-dd HH:mm:ss.zzz", then the same without
        // milliseconds. A parsed value longer than 10 characters is rewritten to the stored
        // date-time text. A bare yyyy-mm-dd date is bound exactly as typed, and anything else
        // fails.
        case FieldType::DateTime: {
            QString stored = text.trimmed();
            QDateTime t = QDateTime::fromString(stored, Qt::ISODateWithMs);
            if (!t.isValid())
                t = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            if (!t.isValid())
                t = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (t.isValid() && stored.size() > 10)
                stored = dateTimeToStored(t);
            else if (!QDate::fromString(stored, Qt::ISODate).isValid())
                return fail(QStringLiteral("'%1' is not a date (yyyy-mm-dd hh:mm:ss) for the field '%2'").arg(text, field.name));
            m_binds << stored;
            sql = QStringLiteral("%1 %2 ?").arg(col, op);
            return true;
        }
        case FieldType::Blob:
            return fail(QStringLiteral("the field '%1' holds images and cannot be compared").arg(field.name));
        }
        return false;
    }

    Lexer m_lex;
    const TableDef& m_table;
    Token m_tok;
    QVariantList m_binds;
    int m_count = 0;
};

} // namespace

// The length limit is checked before any lexing; a failed parse leaves where and binds empty and
// ok false.
ParsedFilter parseFilter(const QString& expression, const TableDef& table) {
    ParsedFilter out;
    if (expression.size() > MaxFilterLength) {
        out.error = QStringLiteral("the filter is too long");
        return out;
    }
    Parser p(expression, table);
    out.ok = p.run(out);
    if (!out.ok) {
        out.error = QStringLiteral("Filter error: ") + p.error;
        out.where.clear();
        out.binds.clear();
    }
    return out;
}

// Builds filter text rather than SQL: field Title with value say "Hi" gives Title="say ""Hi""",
// which the lexer turns back into say "Hi". The field name goes in unquoted, so it must be a plain
// word for parseFilter to accept it.
QString filterEquals(const QString& field, const QString& value) {
    QString v = value;
    v.replace(u'"', QStringLiteral("\"\""));
    return field + QStringLiteral("=\"") + v + u'"';
}

} // namespace kv::db
