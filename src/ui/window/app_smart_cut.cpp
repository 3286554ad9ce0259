// The frame-accurate option: whether the loaded file allows it and why not, the note on where a
// plain lossless cut starts, and the reads a frame-accurate export makes before it runs.
#include "app.h"

#include "export_options.h"
#include "keyframe_reader.h"
#include "range_check.h"
#include "range_editor.h"
#include "smart_cut_reads.h"

namespace velmora {

namespace {

// MP4 and MOV are sought by the times frames are shown, so a plain lossless cut starts at the
// keyframe at or before Start itself; that much is known from the file's name, before its facts.
bool seeks_by_shown_time(const MediaInfo& media) {
    static const QStringList shown_time{"mp4", "m4v", "m4a", "mov"};
    return shown_time.contains(media.format_name);
}

const QString STILL_READING = QStringLiteral("Reading the video's keyframes and headers…");

} // namespace

// The option and the note follow when the range editor loads the file, which drops its keyframes.
void VelmoraApp::_read_smart_cut_source(const Tools& tools, const QString& path) {
    _smart_source.reset();
    _smart_source_failure.reset();
    _ffmpeg_capable.reset();
    _smart_source_reader->read_source(tools, path, [this](const Result<SmartCutSource>& source) {
        if (source)
            _smart_source = std::make_shared<const SmartCutSource>(source.value());
        else
            _smart_source_failure = source.error();
        _update_smart_cut();
    });
}

// What the file cannot do comes first: ticking Lossless would not help with it.
std::optional<QString> VelmoraApp::_smart_cut_refusal() const {
    if (!_media)
        return QStringLiteral("Load a video to cut it frame-accurately.");
    if (_smart_source_failure)
        return QStringLiteral("The file could not be read for a frame-accurate cut: ") +
               fit_to_line(*_smart_source_failure);
    if (!_smart_source)
        return STILL_READING;
    const SmartCutSupport support = smart_cut_support(*_smart_source);
    if (!support.available)
        return support.reason;
    if (!_range->keyframes().whole()) {
        if (const std::optional<QString>& failure = _range->keyframe_reader()->failure())
            return QStringLiteral("The video's keyframes could not be listed: ") + fit_to_line(*failure);
        return STILL_READING;
    }
    if (!_options->lossless())
        return QStringLiteral("A frame-accurate cut is a lossless cut that re-encodes only its ends: tick Lossless "
                              "to choose it.");
    return std::nullopt;
}

void VelmoraApp::_update_smart_cut() {
    const std::optional<QString> refusal = _smart_cut_refusal();
    _options->set_frame_accurate_refusal(refusal);
    _range->set_frame_accurate(_options->frame_accurate_chosen());
    _update_keyframe_note();
    _update_smart_cut_line();
}

// What the file cannot do is said under the option itself, which is then unticked; what a cut of
// the range would re-encode is said while it is chosen.
void VelmoraApp::_update_smart_cut_line() {
    if (_smart_source && _media) {
        if (const SmartCutSupport support = smart_cut_support(*_smart_source); !support.available) {
            _options->show_frame_accurate_line(support.reason, true);
            return;
        }
    }
    const auto range = _range->parsed_range();
    const std::optional<KeyframeIndex>& whole = _range->keyframes().whole();
    if (!_options->frame_accurate_chosen() || !range || !whole || !_smart_source) {
        _options->show_frame_accurate_line({}, false);
        return;
    }
    SmartCutSource indexed = *_smart_source;
    indexed.index = *whole;
    const SmartCutEstimate estimate = estimate_smart_cut(indexed, range->first, range->second, _media->duration);
    _options->show_frame_accurate_line(smart_cut_line(estimate, range->first, range->second), false);
}

// A Start that no cut can begin at is said first, whatever the cut. Otherwise: a frame-accurate
// cut starts where Start is, so the note speaks of plain lossless cuts only. It says what FFmpeg
// 5.1 and later do: an older one (the 4.1 of earlier Windows zips) starts a copy from Start on a
// keyframe at the keyframe before it, so with it the note says nothing. Its version, read before
// the file, tells the two apart. Outside MP4 and MOV the note waits for the stream facts, which say
// how far before Start ffmpeg's own seek looks.
void VelmoraApp::_update_keyframe_note() {
    const auto range = _range->parsed_range();
    if (!_media || !range)
        return _options->show_keyframe_note({});
    if (const std::optional<QString> refusal = start_refusal(range->first, _media->duration))
        return _options->show_keyframe_note(*refusal);
    const std::optional<double> lead = _smart_source ? std::optional(lossless_seek_lead(_smart_source->facts))
                                       : seeks_by_shown_time(*_media) ? std::optional(0.0)
                                                                      : std::nullopt;
    _range->set_lossless_seek_lead(lead.value_or(0.0));
    const bool applies =
        lead && _options->lossless() && !_options->frame_accurate_chosen() && _ffmpeg_capable.value_or(false);
    _options->show_keyframe_note(applies ? keyframe_note_text(_range->keyframes(), range->first, *lead) : QString());
}

} // namespace velmora
