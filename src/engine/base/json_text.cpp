/*
 * Decodes JSON string values from UTF-8 and checks raw bytes for a byte-order mark.
 */
#include "json_text.h"

#include <QStringDecoder>

namespace velmora::detail {

QString json_text(const std::string& utf8) {
    // ConvertInitialBom keeps a leading U+FEFF as a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

bool starts_with_byte_order_mark(const QByteArray& bytes) {
    return bytes.startsWith("\xEF\xBB\xBF");
}

} // namespace velmora::detail
