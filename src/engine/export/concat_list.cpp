/*
 * Builds the text of an ffconcat list, one file entry per part, and checks the names that go
 * between its quotes unescaped.
 */
#include "concat_list.h"

#include "number_text.h"

#include <QtGlobal>

#include <algorithm>

namespace velmora {

bool is_safe_part_name(const QString& name) {
    // ASCII ranges, because QChar::isLetter() would also accept letters that toLatin1() cannot
    // represent.
    const auto allowed = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
               c == u'_' || c == u'-';
    };
    return !name.isEmpty() && !name.startsWith(u'.') && !name.startsWith(u'-') &&
           std::all_of(name.begin(), name.end(), allowed);
}

QByteArray concat_list(const std::vector<ConcatPart>& parts) {
    QByteArray list("ffconcat version 1.0\n");
    for (const ConcatPart& part : parts) {
        Q_ASSERT_X(is_safe_part_name(part.name), "concat_list", "a part's name must be one this program chose");
        list += "file '" + part.name.toLatin1() + "'\n";
        // Tests for presence, not value: a first of 0.0 still writes an inpoint. Directives apply
        // to the file line above them.
        if (part.first)
            list += "inpoint " + number_text(*part.first).toLatin1() + '\n';
        list += "duration " + number_text(part.seconds).toLatin1() + '\n';
    }
    return list;
}

} // namespace velmora
