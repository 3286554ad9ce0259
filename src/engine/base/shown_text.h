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

// Outside text with every character that shows nothing, or that changes how the text around it is
// shown, written out by its code ("⟨U+202E⟩"): the control characters, and the invisible ones such
// as those that reorder text, which can make "evil.exe" look like "exe.live". Line breaks and tabs
// stay, every CR or CRLF becoming a line feed, as do the Unicode line and paragraph separators.
QString clean_outside_text(const QString& text);

// The name of a file or folder, or a path, as the window shows it: like clean_outside_text, but a
// line feed shows as "⏎" and every other line break and tab by its code, so that the text names the
// very file, on one line.
QString shown_name(const QString& name);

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
