#include "shown_text.h"

namespace velmora {

namespace {

const QChar ELLIPSIS(0x2026);

bool is_line_break(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// The controls of C0 (but tab and the line breaks), DEL and C1, and the bidirectional marks,
// embeddings, overrides and isolates.
bool is_removed(char16_t c) {
    return (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Cut at most `limit` UTF-16 units, never between the two halves of a surrogate pair.
qsizetype cut_point(const QString& text, qsizetype limit) {
    if (limit >= text.size())
        return text.size();
    return text.at(limit).isLowSurrogate() ? limit - 1 : limit;
}

// The text's first `lines` lines, without the line break after the last of them.
qsizetype end_of_lines(const QString& text, qsizetype lines) {
    if (lines <= 0)
        return 0;
    qsizetype end = -1;
    for (qsizetype line = 0; line < lines; ++line) {
        end = text.indexOf(u'\n', end + 1);
        if (end < 0)
            return text.size();
    }
    return end;
}

QString cut_with_ellipsis(const QString& text, qsizetype end) {
    if (end >= text.size())
        return text;
    const bool at_line_end = text.at(end) == u'\n';
    return text.first(end) + (at_line_end ? QStringLiteral("\n") : QString()) + ELLIPSIS;
}

} // namespace

QString clean_outside_text(const QString& text) {
    QString cleaned;
    cleaned.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            continue; // the CR of a CRLF
        if (is_line_break(c))
            cleaned += u'\n';
        else if (!is_removed(c))
            cleaned += QChar(c);
    }
    return cleaned;
}

ShownText fit_to_show(const QString& outside, const QString& lead, const QString& tail, ShownLimits limits) {
    const QString cleaned = clean_outside_text(outside);
    const qsizetype end = cut_point(cleaned, std::min(end_of_lines(cleaned, limits.lines), limits.characters));
    if (QStringView(cleaned).sliced(end).trimmed().isEmpty())
        return {lead, cleaned, tail, {}};
    return {lead, cut_with_ellipsis(cleaned, end), tail,
            cut_with_ellipsis(cleaned, cut_point(cleaned, DETAILS_CHARACTERS))};
}

QString fit_to_line(const QString& outside) {
    QString line;
    bool after_break = false;
    for (const QChar c : clean_outside_text(outside)) {
        if (line.size() > LINE_CHARACTERS)
            break;
        if (c == u'\n') {
            after_break = true;
            continue;
        }
        if (after_break && !line.isEmpty())
            line += u' ';
        after_break = false;
        line += c;
    }
    return cut_with_ellipsis(line, cut_point(line, LINE_CHARACTERS));
}

} // namespace velmora
