// The publisher tool's --json output: one object per run, members in the order they are
// added. Texts are UTF-8; a byte sequence that is not becomes U+FFFD, so that the output
// is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// A JSON string literal of the text.
std::string jsonString(std::string_view utf8);

class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, uint64_t value);
    JsonObject& number(std::string_view key, int64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    JsonObject& object(std::string_view key, const JsonObject& value);
    JsonObject& texts(std::string_view key, const std::vector<std::string>& values);
    JsonObject& objects(std::string_view key, const std::vector<JsonObject>& values);
    std::string str() const { return "{" + members_ + "}"; }

private:
    JsonObject& raw(std::string_view key, const std::string& json);
    std::string members_;
};

}  // namespace publish
