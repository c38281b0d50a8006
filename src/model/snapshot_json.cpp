/*
 * Turns JSON bytes into a tree of Value objects and back again. Reading is recursive descent:
 * parse() runs one Parser whose pointer moves forward through the text, with value() choosing a
 * reader by the first byte and arrays and objects calling value() again for their contents.
 * Writing walks the tree the same way, appending to a single byte array. A number can carry an
 * exact integer beside its double, and the writer prefers the integer. Errors leave by exception,
 * so the caller gets a whole result or none.
 */
#include "model/snapshot_json.h"

#include "platform/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

namespace json {

Value Value::fromBool(bool b) {
    Value v;
    v.type = Type::Bool;
    v.boolean = b;
    return v;
}

// Leaves `integer` empty, which sends the value down the floating-point path in writeNumber(). A
// number that is not finite is accepted here and refused at that point.
Value Value::fromDouble(double d) {
    Value v;
    v.type = Type::Number;
    v.number = d;
    return v;
}

// The double may be rounded beyond 2^53: 9007199254740993 is held there as 9007199254740992, while
// `integer` stays exact and is what gets written.
Value Value::fromInteger(qint64 i) {
    Value v;
    v.type = Type::Number;
    v.number = static_cast<double>(i);
    v.integer = i;
    return v;
}

Value Value::fromString(const QString& s) {
    Value v;
    v.type = Type::String;
    v.string = s;
    return v;
}

Value Value::array() {
    Value v;
    v.type = Type::Array;
    return v;
}

Value Value::object() {
    Value v;
    v.type = Type::Object;
    return v;
}

// A linear scan. The pointer refers into `items`, so a later insert() may invalidate it. A value
// that is not an object also gives nullptr, whereas a member holding JSON null gives a pointer to
// a Null value.
const Value* Value::member(const QString& name) const {
    if (type != Type::Object)
        return nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == name)
            return &items[i];
    }
    return nullptr;
}

// Both vectors must grow together, because index i pairs a name with its value. The type is not
// set here, so start from object(); otherwise member() finds nothing.
void Value::insert(const QString& name, Value v) {
    keys.push_back(name);
    items.push_back(std::move(v));
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Bounds the recursion, and so the stack a hostile or damaged text can use. The outermost bracket
// is level 1, so 256 nested arrays are read and the 257th is refused.
constexpr int kMaxDepth = 256;

// Borrows the text rather than copying it, so the byte array must stay alive and unchanged while
// parsing. The reading functions share a contract: enter with m_p on the first byte of the item,
// leave with it just past the last.
class Parser {
public:
    explicit Parser(const QByteArray& text)
        : m_p(text.constData()), m_begin(text.constData()), m_end(text.constData() + text.size()) {}

    Value document() {
        skipSpace();
        Value v = value(0);
        skipSpace();
        // For `{} x` the pointer stands on the x here, and the error names byte 3.
        if (m_p != m_end)
            fail("unexpected text after the value");
        return v;
    }

private:
    // Reports wherever m_p stands, which is why some callers move it back to the offending byte
    // first.
    [[noreturn]] void fail(const char* why) const {
        throw QuenError(QStringLiteral("not valid JSON at byte %1: %2")
                            .arg(static_cast<qint64>(m_p - m_begin))
                            .arg(QString::fromLatin1(why)));
    }

    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // The length is checked before comparing, so nothing is read past the end. On a mismatch m_p
    // stays put and value() reports the first letter of the word.
    bool literal(const char* word) {
        const size_t n = std::char_traits<char>::length(word);
        if (static_cast<size_t>(m_end - m_p) < n || std::char_traits<char>::compare(m_p, word, n))
            return false;
        m_p += n;
        return true;
    }

    // `depth` is the number of brackets already open around this value. Leading white space must
    // have been skipped by the caller.
    Value value(int depth) {
        if (m_p == m_end)
            fail("unexpected end of text");
        switch (*m_p) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return Value::fromString(string());
        case 't':
            if (literal("true"))
                return Value::fromBool(true);
            break;
        case 'f':
            if (literal("false"))
                return Value::fromBool(false);
            break;
        case 'n':
            if (literal("null"))
                return Value::null();
            break;
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
                return number();
        }
        // Misspelled words such as `nul` arrive here through their `break`, along with bytes that
        // start no value.
        fail("unexpected character");
    }

    Value object(int depth) {
        return elements(depth, '}', "expected ',' or '}'", Value::object(), [&](Value& v) {
            if (m_p == m_end || *m_p != '"')
                fail("expected a member name");
            QString name = string();
            // Two members of one name would make the file mean two things.
            if (v.member(name))
                fail("duplicate member name");
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                fail("expected ':'");
            ++m_p;
            skipSpace();
            v.insert(name, value(depth));
        });
    }

    Value array(int depth) {
        return elements(depth, ']', "expected ',' or ']'", Value::array(),
                        [&](Value& v) { v.items.push_back(value(depth)); });
    }

    // The elements of an object or array from its opening bracket to `close`, separated by
    // commas; `element` reads one (white space before it skipped) into `v`.
    template <typename Element>
    Value elements(int depth, char close, const char* expectedSeparator, Value v,
                   const Element& element) {
        // Tested before the bracket is consumed, so the error position is that of the bracket
        // itself.
        if (depth > kMaxDepth)
            fail("nested too deeply");
        ++m_p; // '{' or '['
        skipSpace();
        // Empty containers are handled here because the loop below demands an element. That is
        // also what rejects a trailing comma: in `[1,]` the element reader meets ']' and fails.
        if (m_p != m_end && *m_p == close) {
            ++m_p;
            return v;
        }
        for (;;) {
            skipSpace();
            element(v);
            skipSpace();
            if (m_p == m_end)
                fail("unexpected end of text");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == close) {
                ++m_p;
                return v;
            }
            fail(expectedSeparator);
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Checks the JSON grammar by hand before converting, since std::from_chars alone would also
    // take forms JSON forbids, such as `inf` or `1.`.
    Value number() {
        const char* start = m_p;
        bool plainInteger = true;
        if (*m_p == '-')
            ++m_p;
        if (m_p == m_end || !isDigit(*m_p))
            fail("expected a digit");
        // No digit may follow a leading zero. `012` ends as the number 0, and the caller then
        // fails on the 1.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && *m_p == '.') {
            plainInteger = false;
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                fail("expected a digit after '.'");
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            plainInteger = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                fail("expected a digit in the exponent");
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        Value v;
        v.type = Value::Type::Number;
        const auto [ptr, ec] = std::from_chars(start, m_p, v.number);
        if (ec != std::errc() || ptr != m_p || !std::isfinite(v.number)) {
            // Back to the first byte of the number, so the error points at its start. `1e400` ends
            // up here.
            m_p = start;
            fail("number out of range");
        }
        if (plainInteger) {
            // Converts the same text again instead of casting the double, which would lose digits
            // above 2^53. 9223372036854775808 is one too large for qint64, so it keeps just its
            // double.
            qint64 i = 0;
            const auto [iptr, iec] = std::from_chars(start, m_p, i);
            if (iec == std::errc() && iptr == m_p)
                v.integer = i;
        }
        return v;
    }

    // Expects m_p just past the 'u'. The one length check covers the four reads below.
    unsigned hex4() {
        if (m_end - m_p < 4)
            fail("truncated \\u escape");
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            u <<= 4;
            if (c >= '0' && c <= '9')
                u |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                u |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                u |= unsigned(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return u;
    }

    // Splits the code point into six-bit groups behind a lead byte: U+00E9 becomes C3 A9.
    // Surrogates must be ruled out by the caller.
    static void appendUtf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Copies one UTF-8 sequence starting at m_p, checking it is well formed (no overlong forms,
    // no encoded surrogates, nothing above U+10FFFF).
    void utf8Sequence(std::string& out) {
        const auto b0 = static_cast<unsigned char>(*m_p);
        int len = 0;
        char32_t cp = 0;
        // The ranges leave out stray continuation bytes (80 to BF), C0 and C1, which could start
        // only overlong forms, and leads above F4, which would pass U+10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            fail("invalid UTF-8");
        }
        if (m_end - m_p < len)
            fail("invalid UTF-8");
        for (int i = 1; i < len; ++i) {
            const auto b = static_cast<unsigned char>(m_p[i]);
            if ((b & 0xC0) != 0x80)
                fail("invalid UTF-8");
            cp = (cp << 6) | (b & 0x3F);
        }
        // The lead byte alone cannot settle these cases: E0 80 80 decodes to 0, an overlong form,
        // and ED A0 80 decodes to the surrogate D800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            fail("invalid UTF-8");
        // m_p moves only after the whole sequence has passed, so an error names its lead byte.
        out.append(m_p, static_cast<size_t>(len));
        m_p += len;
    }

    // Reads both member names and string values. Text is gathered as UTF-8 and converted once at
    // the closing quote.
    QString string() {
        ++m_p; // opening quote
        std::string out;
        for (;;) {
            if (m_p == m_end)
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
            }
            if (c < 0x20)
                fail("control character in string");
            if (c >= 0x80) {
                utf8Sequence(out);
                continue;
            }
            if (c != '\\') {
                out += char(c);
                ++m_p;
                continue;
            }
            ++m_p;
            if (m_p == m_end)
                fail("unterminated string");
            const char e = *m_p++;
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                char32_t cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    fail("lone surrogate in \\u escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        fail("lone surrogate in \\u escape");
                    m_p += 2;
                    const char32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("lone surrogate in \\u escape");
                    // Each half carries ten bits. For D83D DE00 this is 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                // Steps back onto the letter after the backslash, so the error names that byte.
                --m_p;
                fail("bad escape");
            }
        }
    }

    // The next unread byte. It may equal m_end, so it is compared with m_end before being read.
    const char* m_p;
    const char* m_begin;
    const char* m_end;
};

// ---------------------------------------------------------------------------------------------
// Writer

void writeString(QByteArray& out, const QString& s) {
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (const char ch : utf8) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the `c < 0x20` test
        // below, breaking UTF-8 text into escapes.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void writeNumber(QByteArray& out, const Value& v) {
    // Ample room: a qint64 needs at most 20 characters and the shortest form of a double at most
    // 24.
    char buf[64];
    if (v.integer) {
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v.integer);
        out.append(buf, end - buf);
        return;
    }
    if (!std::isfinite(v.number))
        throw QuenError(QStringLiteral("cannot write a number that is not finite"));
    // Shortest text that reads back to the same double.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.number);
    // to_chars adds no terminator, so the length comes from `end`. A whole double prints without a
    // point: 12.0 becomes 12, which parse() reads back with `integer` set.
    out.append(buf, end - buf);
}

void indent(QByteArray& out, int level) {
    out.append(QByteArray(2 * level, ' '));
}

// `level` is the depth of the line on which the value starts. The caller has already indented that
// line; children go one level deeper, and the closing bracket returns to `level`.
void writeValue(QByteArray& out, const Value& v, Style style, int level) {
    const bool pretty = style == Style::PrettySorted;
    switch (v.type) {
    case Value::Type::Null:
        out += "null";
        return;
    case Value::Type::Bool:
        out += v.boolean ? "true" : "false";
        return;
    case Value::Type::Number:
        writeNumber(out, v);
        return;
    case Value::Type::String:
        writeString(out, v.string);
        return;
    case Value::Type::Array:
        if (v.items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ',';
            if (pretty) {
                out += '\n';
                indent(out, level + 1);
            }
            writeValue(out, v.items[i], style, level + 1);
        }
        if (pretty) {
            out += '\n';
            indent(out, level);
        }
        out += ']';
        return;
    case Value::Type::Object: {
        if (v.items.empty()) {
            out += "{}";
            return;
        }
        // Sorts positions rather than members, as the tree is const and names must stay paired
        // with values. Names b, a give the order 1, 0; compact style keeps 0, 1.
        std::vector<size_t> order(v.items.size());
        std::iota(order.begin(), order.end(), size_t(0));
        if (pretty) {
            // Sort by the UTF-8 bytes of the names, which orders ASCII names alphabetically.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                // Byte order puts upper case before lower case, so "Z" precedes "a". Equal names,
                // which insert() does not prevent, keep their insertion order.
                return v.keys[a].toUtf8() < v.keys[b].toUtf8();
            });
        }
        out += '{';
        // A flag is needed because `i` is a position in the tree, not in the output; after
        // sorting, the first member written may have any index.
        bool first = true;
        for (const size_t i : order) {
            if (!first)
                out += ',';
            first = false;
            if (pretty) {
                out += '\n';
                indent(out, level + 1);
            }
            writeString(out, v.keys[i]);
            out += pretty ? ": " : ":";
            writeValue(out, v.items[i], style, level + 1);
        }
        if (pretty) {
            out += '\n';
            indent(out, level);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

// The parser borrows `text` just for this call. The returned tree holds its own strings.
Value parse(const QByteArray& text) {
    return Parser(text).document();
}

// If writeNumber() throws midway, the partial bytes are discarded with `out`. No newline is added
// at the end, even in pretty style.
QByteArray write(const Value& value, Style style) {
    QByteArray out;
    writeValue(out, value, style, 0);
    return out;
}

} // namespace json
