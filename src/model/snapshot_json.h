#pragma once
// A small JSON value tree with a strict reader and a writer of our own.
//
// Why not QJsonDocument: the project file must be byte-stable and strict. Qt's writer lower-cases
// nothing but also escapes nothing we need ("/" stays bare), prints numbers its own way and turns
// non-finite numbers into null; its reader coerces types and loses the integer/fraction
// distinction. This reader accepts exactly RFC 8259 JSON in UTF-8 and keeps enough of each number
// to check integers; the writer prints numbers in their shortest round-trip form.
//
// Thread-safety: plain values and pure functions; use from any thread.
// Failures: parse() and write() throw QuenError with a message that names the position or value.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace json {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    // Set when the number was written without fraction or exponent and fits 64 bits,
    // or when a value is built as an integer for writing.
    std::optional<qint64> integer;
    QString string;
    // Array elements, or object member values in document order.
    std::vector<Value> items;
    // Object member names, parallel to `items`.
    std::vector<QString> keys;

    static Value null() { return {}; }
    static Value fromBool(bool b);
    static Value fromDouble(double d);
    static Value fromInteger(qint64 i);
    static Value fromString(const QString& s);
    static Value array();
    static Value object();

    bool isNull() const { return type == Type::Null; }
    // Object member by name; nullptr when absent. Names are unique (parse() enforces it).
    const Value* member(const QString& name) const;
    // Appends a member to an object (no duplicate check: callers build fixed layouts).
    void insert(const QString& name, Value v);
};

// Parses one JSON text. Leading/trailing whitespace is allowed, anything else after the value is
// an error; so are duplicate member names, invalid UTF-8, lone surrogates, numbers that do not fit
// a double, and nesting deeper than 256 levels.
Value parse(const QByteArray& text);

enum class Style {
    // One member or element per line, two-space indent, members sorted by name.
    PrettySorted,
    // No whitespace, members in insertion order.
    Compact,
};

// Writes a value. Strings escape '"', '\\', '/' and control characters; other characters are
// written as UTF-8. Throws QuenError for a number that is not finite.
QByteArray write(const Value& value, Style style);

} // namespace json
