#pragma once

#include <QString>

#include <string>

namespace velmora::detail {

// A JSON string's UTF-8 as text. QString::fromStdString would drop a leading U+FEFF as if it
// were a byte-order mark; inside a value it is one of the value's characters.
QString json_text(const std::string& utf8);

} // namespace velmora::detail
