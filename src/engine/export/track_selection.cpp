/*
 * Translates between the text form of a track choice and the streams of a particular file.
 * parse_track_selection gives a list without duplicates, and track_selection_text writes a list
 * back as text. selected_streams works from the file's side: it asks specifier_of for the
 * specifier of each stream and keeps the streams whose specifier is in the list. A specifier that
 * the file has no stream for therefore has no effect and raises no error.
 */
#include "track_selection.h"

#include "shown_text.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmora {

namespace {

// More than any file holds; a longer list is a mistake.
constexpr qsizetype MAX_SPECIFIERS = 256;

QChar kind_letter(const QString& kind) {
    if (kind == QLatin1String("video"))
        return u'v';
    if (kind == QLatin1String("audio"))
        return u'a';
    if (kind == QLatin1String("subtitle"))
        return u's';
    if (kind == QLatin1String("attachment"))
        return u't';
    // Any other kind, an empty one included, counts as data.
    return u'd';
}

QString kind_title(const StreamInfo& stream) {
    // Asked before the kind, because a cover picture counts as video and would otherwise be titled
    // so.
    if (stream.attached_picture)
        return QStringLiteral("Cover picture");
    if (stream.kind == QLatin1String("video"))
        return QStringLiteral("Video");
    if (stream.kind == QLatin1String("audio"))
        return QStringLiteral("Audio");
    if (stream.kind == QLatin1String("subtitle"))
        return QStringLiteral("Subtitles");
    if (stream.kind == QLatin1String("attachment"))
        return QStringLiteral("Attachment");
    return QStringLiteral("Data");
}

} // namespace

Result<TrackSelection> parse_track_selection(const QString& text) {
    // At most four digits keep the number well within int, so toInt below cannot fail.
    static const QRegularExpression one(QStringLiteral("^([vastd]):(\\d{1,4})$"));
    const QStringList parts = text.split(u',', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > MAX_SPECIFIERS)
        return Failure{QStringLiteral("Name the tracks to keep as v:0,a:1,s:0 (kind and number from 0).")};
    TrackSelection selection;
    for (const QString& part : parts) {
        const QRegularExpressionMatch match = one.match(part.trimmed());
        if (!match.hasMatch())
            return Failure{QStringLiteral("%1 is no track: use v:N, a:N, s:N, t:N or d:N.").arg(part.left(40))};
        const TrackSpecifier specifier{match.captured(1).front(), match.captured(2).toInt()};
        // A repeated specifier keeps its first place: a:1,v:0,a:1 gives a:1 and v:0.
        if (std::ranges::find(selection, specifier) == selection.end())
            selection.push_back(specifier);
    }
    return selection;
}

QString track_selection_text(const TrackSelection& selection) {
    QStringList parts;
    for (const TrackSpecifier& specifier : selection)
        parts << QStringLiteral("%1:%2").arg(specifier.kind).arg(specifier.number);
    return parts.join(u',');
}

// Counts the streams of the same letter ahead of this one: in a file of video, audio, audio,
// position 2 gives a:1. The position must be a valid index into streams.
TrackSpecifier specifier_of(const MediaInfo& media, std::size_t position) {
    const QChar letter = kind_letter(media.streams[position].kind);
    const auto before = std::count_if(media.streams.begin(), media.streams.begin() + qsizetype(position),
                                      [&](const StreamInfo& stream) { return kind_letter(stream.kind) == letter; });
    return {letter, int(before)};
}

std::vector<int> selected_streams(const MediaInfo& media, const TrackSelection& selection) {
    std::vector<int> kept;
    // The result follows the file's order, not the selection's, and holds each stream's own index
    // rather than its position here.
    for (std::size_t position = 0; position < media.streams.size(); ++position) {
        if (std::ranges::find(selection, specifier_of(media, position)) != selection.end())
            kept.push_back(media.streams[position].index);
    }
    return kept;
}

QString track_description(const StreamInfo& stream) {
    QStringList parts{kind_title(stream)};
    if (!stream.codec.isEmpty())
        parts << clean_outside_text(stream.codec).toUpper();
    if (!stream.language.isEmpty())
        parts << clean_outside_text(stream.language);
    if (!stream.title.isEmpty())
        parts << clean_outside_text(stream.title);
    if (stream.is_default)
        parts << QStringLiteral("default");
    return parts.join(QStringLiteral(" · "));
}

} // namespace velmora
