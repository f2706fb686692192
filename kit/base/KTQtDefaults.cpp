/*
 * Stores typed values as plain text in an INI file. A write passes through encode and a read
 * through decode, and the two must change together: encode calls decode to learn whether a bare
 * string would come back as something else. Changes wait inside QSettings until a sync, whether
 * asked for, made by the destructor or done by QSettings itself.
 */
#include "KTQtDefaults.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <charconv>
#include <cmath>

namespace {

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string std8(const QString& q) {
    const QByteArray b = q.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

bool looksLikeDouble(std::string_view t) {
    // A number written with a point or an exponent, or inf/nan: a double even
    // when its value is whole, so 60.0 does not come back as the integer 60.
    return t.find_first_of(".eEnN") != std::string_view::npos;
}

}  // namespace

KTQtDefaults::KTQtDefaults(const std::string& path)
    : path_(path), settings_(std::make_unique<QSettings>(qs(path), QSettings::IniFormat)) {}

KTQtDefaults::~KTQtDefaults() {
    settings_->sync();
}

std::string KTQtDefaults::defaultPath() {
    return configFolder() + "/Kestrel Notes/Kestrel Notes.conf";
}

std::string KTQtDefaults::configFolder() {
    return std8(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

std::string KTQtDefaults::userConfigFolder() {
    return std8(QDir::homePath()) + "/.config";
}

std::string KTQtDefaults::encode(const KTValue& value) {
    if (const bool* b = value.boolValue()) return *b ? "true" : "false";
    if (const int64_t* i = value.intValue()) return std::to_string(*i);
    if (const double* d = value.doubleValue()) {
        char buf[64];
        // Without a precision, to_chars writes the shortest text that reads back as exactly the
        // same double.
        const auto r = std::to_chars(buf, buf + sizeof buf, *d);
        std::string t(buf, r.ptr);
        // 60.0 comes out as "60", which decode would take for an integer, so it becomes "60.0";
        // 1e+30 already has its mark.
        if (!looksLikeDouble(t)) t += ".0";
        return t;
    }
    const std::string* s = value.string();
    if (!s) return {};
    // The string 12 would decode as an integer, so it is written with quotes around it. One that
    // begins with a quote is always quoted, or decode could strip quotes that belong to it.
    if (decode(*s).isString() && (s->empty() || s->front() != '"')) return *s;
    std::string quoted = "\"";
    for (const char c : *s) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

KTValue KTQtDefaults::decode(std::string_view t) {
    if (t == "true") return KTValue(true);
    if (t == "false") return KTValue(false);
    if (!t.empty()) {
        const char* const end = t.data() + t.size();
        int64_t i = 0;
        const auto ri = std::from_chars(t.data(), end, i);
        // The number must use up the whole text: "12 px" stops at the space and stays a string.
        if (ri.ec == std::errc() && ri.ptr == end) return KTValue(static_cast<long long>(i));
        double d = 0;
        const auto rd = std::from_chars(t.data(), end, d);
        // 9223372036854775808 is one past the int64 range, so it reads as a double although it has
        // no point or exponent.
        const bool tooLongForInt = ri.ec == std::errc::result_out_of_range;
        if (rd.ec == std::errc() && rd.ptr == end && (looksLikeDouble(t) || tooLongForInt))
            return KTValue(d);
    }
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        std::string s;
        bool ok = true;
        for (size_t k = 1; k + 1 < t.size(); k++) {
            char c = t[k];
            if (c == '\\') {
                // Here the backslash would escape the closing quote, as in "a\", so the text is
                // not a quoted string and is returned unchanged below.
                if (k + 2 >= t.size()) {
                    ok = false;
                    break;
                }
                c = t[++k];
            } else if (c == '"') {
                // A bare quote inside, as in "a" or "b", also means the outer quotes are part of
                // the text.
                ok = false;
                break;
            }
            s += c;
        }
        if (ok) return KTValue(std::move(s));
    }
    return KTValue(std::string(t));
}

KTValue KTQtDefaults::get(std::string_view key) const {
    const QVariant v = settings_->value(qs(key));
    if (!v.isValid()) return {};
    // A hand-edited value with bare commas comes back as a list of its parts.
    if (v.metaType().id() == QMetaType::QStringList)
        return decode(std8(v.toStringList().join(QStringLiteral(", "))));
    if (!v.canConvert<QString>()) return {};
    return decode(std8(v.toString()));
}

bool KTQtDefaults::set(std::string_view key, const KTValue& value) {
    if (value.isAbsent()) {
        remove(key);
        return true;
    }
    if (!storable(value)) return false;
    // The same text again is not written: the file would be written and
    // synced anew for nothing (the window's frame is set so at every start).
    const QString text = qs(encode(value));
    const QVariant held = settings_->value(qs(key));
    // The type check matters for a missing key: its invalid variant also converts to empty text,
    // and without the check a first empty string would never be stored.
    if (held.metaType().id() == QMetaType::QString && held.toString() == text) return true;
    settings_->setValue(qs(key), text);
    return true;
}

void KTQtDefaults::remove(std::string_view key) {
    settings_->remove(qs(key));
}

bool KTQtDefaults::sync() {
    // Writes pending changes and also takes in those other processes made to the file, so a later
    // get may answer differently.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}
