#include "shown_text.h"

#include <utility>

namespace velmora {

namespace {

const QChar ELLIPSIS(0x2026);

bool is_line_break(char32_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// Where a message's lines break, and so does what it shows; a name is shown on one line.
enum class Breaks { Kept, Shown };

// Controls, format characters (the marks that reorder text, those of no width, the byte-order
// mark) and halves of a surrogate pair without their other half.
bool is_invisible(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate;
}

// The joiners shape the letters of many scripts and join emoji into one picture; between two
// characters of which one is plain ASCII they show nothing.
bool is_joiner_in_use(const QString& text, qsizetype before, qsizetype after) {
    const auto beyond_ascii = [&](qsizetype at) { return at >= 0 && at < text.size() && text.at(at).unicode() > 0x7F; };
    return beyond_ascii(before) && beyond_ascii(after);
}

QString code_of(char32_t c) {
    return QStringLiteral("\u27E8U+%1\u27E9").arg(uint(c), 4, 16, QChar(u'0')).toUpper();
}

// The character at `at` and the position after it, a surrogate pair read as one.
std::pair<char32_t, qsizetype> character_at(const QString& text, qsizetype at) {
    const QChar first = text.at(at);
    if (first.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(first, text.at(at + 1)), at + 2};
    return {first.unicode(), at + 1};
}

bool shows_by_code(const QString& text, char32_t c, qsizetype at, qsizetype end) {
    if (c == 0x200C || c == 0x200D)
        return !is_joiner_in_use(text, at - 1, end);
    return is_invisible(c) || is_line_break(c);
}

// Appends how the character from `at` to `end` is shown; the CR of a CRLF that a message keeps
// shows nothing.
void append_shown(QString& shown, const QString& text, qsizetype at, qsizetype end, Breaks breaks) {
    const char32_t c = character_at(text, at).first;
    if (breaks == Breaks::Kept && c == u'\r' && end < text.size() && text.at(end) == u'\n')
        return;
    if (breaks == Breaks::Kept && is_line_break(c))
        shown += u'\n';
    else if (breaks == Breaks::Kept && c == u'\t')
        shown += u'\t';
    else if (breaks == Breaks::Shown && c == u'\n')
        shown += QChar(0x23CE);
    else if (shows_by_code(text, c, at, end))
        shown += code_of(c);
    else
        shown += QStringView(text).sliced(at, end - at);
}

QString made_visible(const QString& text, Breaks breaks) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = character_at(text, at).second;
        append_shown(shown, text, at, end, breaks);
        at = end;
    }
    return shown;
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
    return made_visible(text, Breaks::Kept);
}

QString shown_name(const QString& name) {
    return made_visible(name, Breaks::Shown);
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
