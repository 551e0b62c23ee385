#include "panel/ini_names.h"

#include <QSet>

namespace panel {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

struct Line {
    int start = 0;
    int length = 0;
    int equals = -1; // the "=" outside quotes that ends the key, -1 when none
};

// Qt's line rule: blank lines and comment lines (";" first, with the blanks
// after them) are passed over;
// a line ends at a line break or a ";" outside double quotes; a backslash
// takes the character after it (a "\r\n" or "\n\r" pair whole) into the
// line.
class LineReader {
public:
    LineReader(const QByteArray& bytes, int from) : m_bytes(bytes), m_at(from) {}

    bool next(Line& line) {
        const int size = int(m_bytes.size());
        int start = m_at;
        while (start < size && isSpace(m_bytes[start])) ++start;
        line = Line{};
        bool quoted = false;
        int i = start;
        while (i < size) {
            const char c = m_bytes[i++];
            if (c == '=') {
                if (!quoted && line.equals < 0) line.equals = i - 1;
            } else if (isLineEnd(c)) {
                if (i == start + 1) {
                    ++start; // a break that opens the line (after a comment)
                } else if (!quoted) {
                    --i;
                    break;
                }
            } else if (c == '\\') {
                i = pastEscaped(i);
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';') {
                if (i == start + 1) {
                    while (i < size && !isLineEnd(m_bytes[i])) ++i;
                    while (i < size && isSpace(m_bytes[i])) ++i;
                    start = i;
                } else if (!quoted) {
                    --i;
                    break;
                }
            }
        }
        line.start = start;
        line.length = i - start;
        m_at = i;
        return line.length > 0;
    }

private:
    int pastEscaped(int i) const {
        const int size = int(m_bytes.size());
        if (i >= size) return i;
        const char escaped = m_bytes[i++];
        if (i < size) {
            const char after = m_bytes[i];
            if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n')) ++i;
        }
        return i;
    }

    const QByteArray& m_bytes;
    int m_at;
};

// Qt's name escapes: "\" stands for "/", "%XX" and "%UXXXX" for the
// character of that hexadecimal code; anything else is itself (Latin-1).
QString unescapedName(const QByteArray& bytes, int from, int to) {
    QString name;
    int i = from;
    while (i < to) {
        const char c = bytes[i];
        if (c == '\\') {
            name += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == to - 1) {
            name += QLatin1Char(c);
            ++i;
            continue;
        }
        const bool wide = bytes[i + 1] == 'U';
        const int first = wide ? i + 2 : i + 1;
        const int digits = wide ? 4 : 2;
        bool ok = false;
        const int code = first + digits <= to ? bytes.mid(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            name += QLatin1Char('%');
            ++i;
            continue;
        }
        name += QChar(code);
        i = first + digits;
    }
    return name;
}

// What a section line puts before the names of its keys: nothing for the
// general section ("general" in any case), else the section's name and "/"
// ("%general" names a section "general").
QString sectionPrefix(const QByteArray& line) {
    const int close = line.indexOf(']');
    const QByteArray name = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
    if (qstricmp(name.constData(), "general") == 0) return {};
    if (qstricmp(name.constData(), "%general") == 0)
        return QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
    return unescapedName(name, 0, int(name.size())) + QLatin1Char('/');
}

} // namespace

IniNames iniNames(const QByteArray& bytes) {
    // A UTF-8 byte order mark is no part of the first section line, but the
    // general section's first key starts with it.
    const bool marked = bytes.startsWith("\xEF\xBB\xBF");
    IniNames names;
    QString prefix;
    bool first = true;
    bool inSection = false;
    LineReader reader(bytes, marked ? 3 : 0);
    Line line;
    while (reader.next(line)) {
        const bool opening = first;
        first = false;
        if (bytes[line.start] == '[') {
            prefix = sectionPrefix(bytes.mid(line.start, line.length));
            names.sections.append(prefix);
            inSection = true;
            continue;
        }
        if (line.equals < 0) continue;
        const int from = marked && opening && !inSection ? 0 : line.start;
        int end = line.equals;
        while (end > from && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t')) --end;
        names.keys.append(prefix + unescapedName(bytes, from, end));
    }
    return names;
}

bool readsBackByName(const QString& key) {
    return !key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
           !key.contains(QLatin1String("//"));
}

QString repeatedNameFault(const QByteArray& bytes) {
    const IniNames names = iniNames(bytes);
    QSet<QString> seen;
    for (const QString& key : names.keys) {
        if (!readsBackByName(key))
            return QString("the key \"%1\" cannot be read back by its name").arg(key);
        if (seen.contains(key)) return QString("%1 is given twice").arg(key);
        seen.insert(key);
    }
    seen.clear();
    for (const QString& section : names.sections) {
        if (seen.contains(section))
            return QString("the section [%1] is given twice")
                .arg(section.isEmpty() ? QString("General") : section.chopped(1));
        seen.insert(section);
    }
    return {};
}

} // namespace panel
