// JSON values and the application's JSON text format: the reader, the compact
// sorted writer, and the typed accessors every field is read through.
// Plain values with no shared state: any thread may parse and write at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class KTValue;
class KTArrayData;
class KTObjectData;

// Arrays and objects are shared and mutable, so a record handed out can be
// changed in place and compared by identity (pointer equality).
using KTArray = std::shared_ptr<KTArrayData>;
using KTObject = std::shared_ptr<KTObjectData>;

struct KTNull {
    bool operator==(const KTNull&) const = default;
};

// One JSON value, or "absent" (no value at all: a missing key, a failed parse).
class KTValue {
  public:
    enum class Kind : uint8_t { Absent, Null, Bool, Int, Double, String, Array, Object };

    KTValue() = default;  // absent
    KTValue(KTNull) : v_(KTNull{}) {}
    KTValue(bool b) : v_(b) {}
    KTValue(int i) : v_(int64_t(i)) {}
    KTValue(long i) : v_(int64_t(i)) {}
    KTValue(long long i) : v_(int64_t(i)) {}
    KTValue(double d) : v_(d) {}
    KTValue(std::string s) : v_(std::move(s)) {}
    KTValue(std::string_view s) : v_(std::string(s)) {}
    KTValue(const char* s) : v_(std::string(s)) {}
    KTValue(KTArray a) : v_(std::move(a)) {}
    KTValue(KTObject o) : v_(std::move(o)) {}

    static KTValue null() { return KTValue(KTNull{}); }

    Kind kind() const { return Kind(v_.index()); }
    bool isAbsent() const { return kind() == Kind::Absent; }
    explicit operator bool() const { return !isAbsent(); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isBool() || isInt() || isDouble(); }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    // Typed reads: nullptr (or a null shared pointer) when the kind differs.
    const bool* boolValue() const { return std::get_if<bool>(&v_); }
    const int64_t* intValue() const { return std::get_if<int64_t>(&v_); }
    const double* doubleValue() const { return std::get_if<double>(&v_); }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    KTArray array() const;
    KTObject object() const;
    // The container itself, borrowed: valid while this value holds it.
    const KTArrayData* arrayPtr() const;
    const KTObjectData* objectPtr() const;

    // A number (boolean, integer or double, the double truncated toward zero)
    // as a signed 64-bit integer; 0 for anything else.
    int64_t toLong() const;

    // Deep equality: same kinds and same contents (containers compared by content).
    bool operator==(const KTValue& other) const;

  private:
    std::variant<std::monostate, KTNull, bool, int64_t, double, std::string, KTArray, KTObject> v_;
};

class KTArrayData : public std::vector<KTValue> {
  public:
    using std::vector<KTValue>::vector;
};

// A JSON object: keys kept in ascending byte order, a key at most once.
class KTObjectData {
  public:
    using Member = std::pair<std::string, KTValue>;

    KTObjectData() = default;
    KTObjectData(std::initializer_list<Member> members);

    // The value under key, or an absent value.
    const KTValue& get(std::string_view key) const;
    KTValue* find(std::string_view key);
    const KTValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets or replaces; setting an absent value removes the key.
    void set(std::string_view key, KTValue value);
    bool remove(std::string_view key);
    void clear() { members_.clear(); }

    size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    std::vector<Member>::const_iterator begin() const { return members_.begin(); }
    std::vector<Member>::const_iterator end() const { return members_.end(); }

    // The five typed accessors: a field of the wrong type reads as absent.
    const std::string* ktString(std::string_view key) const;
    KTObject ktDict(std::string_view key) const;
    KTArray ktArray(std::string_view key) const;
    int64_t ktLong(std::string_view key) const;
    bool ktBool(std::string_view key) const;

    // A shallow copy (members' containers still shared).
    KTObject copy() const;

    // Same keys with deeply equal values.
    bool operator==(const KTObjectData& other) const { return members_ == other.members_; }

  private:
    // The reader hands over members it has already sorted, in one step.
    friend struct KTJSONReader;

    std::vector<Member> members_;
};

KTArray KTMakeArray();
KTObject KTMakeObject();
KTObject KTMakeObject(std::initializer_list<KTObjectData::Member> members);

namespace KTJSON {
// Reads one whole document. On failure gives an absent value and, if `error`
// is given, stores the message there; on success `error` is left untouched.
KTValue parse(std::string_view bytes, std::string* error = nullptr);
// The compact UTF-8 text of a value: keys sorted, no white space, "%.17g" doubles.
std::string dataWithObject(const KTValue& value);
inline std::string stringify(const KTValue& value) {
    return dataWithObject(value);
}
// Appends the text of a value to out.
void write(std::string& out, const KTValue& value);
}  // namespace KTJSON
