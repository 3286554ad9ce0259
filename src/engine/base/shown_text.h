#pragma once

#include <QString>

namespace velmora {

// How much outside text (what ffmpeg and ffprobe print, what the update manifest says, the names of
// files) a message shows, and how much of it stays behind "Show Details…".
inline constexpr qsizetype SHOWN_LINES = 20;
inline constexpr qsizetype SHOWN_CHARACTERS = 2000;
inline constexpr qsizetype DETAILS_CHARACTERS = 64 * 1024;
// A place with room for one line only: the status line, a file's name.
inline constexpr qsizetype LINE_CHARACTERS = 300;

// A message as a box shows it: the program's own words around outside text cut to a readable size.
struct ShownText {
    QString lead;
    QString outside;
    QString tail;
    // The whole outside text, itself cut at DETAILS_CHARACTERS, when `outside` is only its start;
    // otherwise empty.
    QString details;

    QString text() const { return lead + outside + tail; }
};

// The text without control characters (line breaks and tabs stay, every CR or CRLF becoming a line
// feed, as do the Unicode line and paragraph separators) and without the invisible characters that
// reorder text, which can make "evil.exe" look like "exe.live".
QString clean_outside_text(const QString& text);

struct ShownLimits {
    qsizetype lines = SHOWN_LINES;
    qsizetype characters = SHOWN_CHARACTERS;
};

// The outside text, cleaned and cut to its first lines and characters with "…" where it was cut,
// between the program's own lead and tail.
ShownText fit_to_show(const QString& outside, const QString& lead = {}, const QString& tail = {},
                      ShownLimits limits = {});

// The outside text on one line: cleaned, each run of line breaks a blank, cut at LINE_CHARACTERS
// with "…".
QString fit_to_line(const QString& outside);

} // namespace velmora
