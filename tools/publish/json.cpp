/*
 * Builds JSON as text in a growing string: the public adders turn their value into finished JSON
 * and hand it to raw, which puts in the comma, the escaped key and the colon. A nested object is
 * rendered when it is added, so later changes to it do not reach the outer one.
 */
#include "tools/publish/json.h"

#include <cstdio>

#include "platform/text.h"

namespace publish {

std::string jsonString(std::string_view utf8) {
    // The way through wide text and back replaces malformed sequences before escaping, so the loop
    // can pass bytes from 0x80 up through unchanged.
    const std::string text = platform::wideToUtf8(utf8ToWide(utf8));
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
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
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::raw(std::string_view key, const std::string& json) {
    // Nothing looks for a key already there: one added twice appears twice.
    if (!members_.empty()) members_ += ",";
    members_ += jsonString(key) + ":" + json;
    return *this;
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) { return raw(key, jsonString(value)); }
JsonObject& JsonObject::number(std::string_view key, uint64_t value) { return raw(key, std::to_string(value)); }
JsonObject& JsonObject::number(std::string_view key, int64_t value) { return raw(key, std::to_string(value)); }
JsonObject& JsonObject::boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
JsonObject& JsonObject::null(std::string_view key) { return raw(key, "null"); }
JsonObject& JsonObject::object(std::string_view key, const JsonObject& value) { return raw(key, value.str()); }

JsonObject& JsonObject::texts(std::string_view key, const std::vector<std::string>& values) {
    std::string list = "[";
    // No comma goes before the first element, and an empty vector gives [].
    for (size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + jsonString(values[i]);
    return raw(key, list + "]");
}

JsonObject& JsonObject::objects(std::string_view key, const std::vector<JsonObject>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + values[i].str();
    return raw(key, list + "]");
}

}  // namespace publish
