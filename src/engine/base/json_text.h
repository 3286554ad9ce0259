#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace velmora::detail {

// A JSON string's UTF-8 as text. QString::fromStdString would drop a leading U+FEFF as if it
// were a byte-order mark; inside a value it is one of the value's characters.
QString json_text(const std::string& utf8);

// The JSON reader steps over a byte-order mark without a word, so the files that must not have
// one are checked before they are parsed.
bool starts_with_byte_order_mark(const QByteArray& bytes);

// The member's text when the object has it as a string; any other kind of value reads as none.
template <class Json> std::optional<QString> string_member(const Json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return std::nullopt;
    return json_text(member->template get_ref<const std::string&>());
}

} // namespace velmora::detail
