#pragma once

#include "result.h"
#include "tool_wait.h"
#include "tools.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// A stretch of the file for ffprobe to read instead of all of it: it seeks to the keyframe at or
// before start and reads length seconds from there. Times are the file's own timestamps, which
// are the times the window shows plus KeyframeIndex::start_time(). A keyframe listing from a start
// of 0 or less reads from the file's first packet, without seeking.
struct ReadInterval {
    double start = 0.0;
    double length = 0.0;
};

// ffprobe listing the first video stream's packets (time and flags) and then the file's start
// time into the file listing. ffprobe writes each row on its own: into a pipe, with a reader woken
// for every row, the listing takes a sixth longer than into a file, which costs next to nothing.
QStringList build_keyframe_command(const Tools& tools, const QString& path, const QString& listing,
                                   std::optional<ReadInterval> interval = std::nullopt);

struct Keyframe {
    // Seconds from the start of the file: the scale of Start and End, and of ffmpeg's -ss.
    double time = 0.0;
    // The packet's place in the listing, counted from 0 in the order the file stores them
    // (decoding order). Over a whole listing this is its place in the video stream.
    qint64 packet = 0;
    // How much later than time a plain lossless cut must start to begin at this keyframe. ffmpeg's
    // MP4 reader seeks by decoding time, offset by the delay of the first frame shown. Where an edit
    // list hides frames before that one, its delay can exceed the keyframe's own, and a cut from the
    // keyframe's very time starts a keyframe earlier; an open GOP's keyframe, decoded well before it
    // is shown, is reached from before its time (below 0), and the cut then starts after Start.
    double seek_lag = 0.0;

    bool operator==(const Keyframe&) const = default;
};

// The keyframes of a listing, sorted by time, with lookups around a time.
class KeyframeIndex {
public:
    KeyframeIndex() = default;
    // start_time: the file's own timestamp of its start. last_discarded: the place of the last
    // packet the file marks to be skipped, -1 without any.
    KeyframeIndex(std::vector<Keyframe> keyframes, qint64 packet_count, double start_time, qint64 last_discarded = -1);

    const std::vector<Keyframe>& keyframes() const { return _keyframes; }
    bool empty() const { return _keyframes.empty(); }
    // The packets the listing held, keyframes or not.
    qint64 packet_count() const { return _packet_count; }
    double start_time() const { return _start_time; }
    qint64 last_discarded() const { return _last_discarded; }
    // Every frame's start in the window's times, sorted, which the listing reads anyway: where a
    // variable-rate video's frames lie. Empty for a listing with more frames than are kept.
    const std::vector<double>& frame_times() const { return _frame_times; }
    void set_frame_times(std::vector<double> times) { _frame_times = std::move(times); }

    std::optional<Keyframe> at_or_before(double time) const;
    // Where a plain lossless cut from start starts: the last keyframe its seek reaches (seek_lag),
    // else the first one. Its time is below 0 where the file's edit list hides it. Other readers
    // than MP4's seek seek_lead before start (lossless_seek_lead) to the keyframe at or before that,
    // whatever the lags.
    std::optional<Keyframe> lossless_start(double start, double seek_lead = 0.0) const;
    std::optional<Keyframe> at_or_after(double time) const;
    // The next keyframe after time and the previous one before it, for stepping through them.
    std::optional<Keyframe> after(double time) const;
    std::optional<Keyframe> before(double time) const;

private:
    std::vector<Keyframe> _keyframes;
    qint64 _packet_count = 0;
    double _start_time = 0.0;
    qint64 _last_discarded = -1;
    std::vector<double> _frame_times;
};

// Reads the listing of build_keyframe_command as it arrives, keeping only the keyframes. The
// listing is refused whole when a row is not in ffprobe's form, when it holds more keyframes than
// any real file has, or when it ends before the file's start time, which ffprobe writes last.
class KeyframeListReader {
public:
    KeyframeListReader();
    ~KeyframeListReader();
    KeyframeListReader(KeyframeListReader&&) noexcept;
    KeyframeListReader& operator=(KeyframeListReader&&) noexcept;

    void feed(QByteArrayView chunk);
    Result<KeyframeIndex> finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};

// The whole listing at once.
Result<KeyframeIndex> parse_keyframe_list(QByteArrayView listing);
// The listing ffprobe wrote into a file, read a piece at a time.
Result<KeyframeIndex> read_keyframe_listing(const QString& listing);

// build_keyframe_command into a temporary file, which the read removes when it goes, and the
// listing read from there.
ToolRead<KeyframeIndex> keyframes_read(const Tools& tools, const QString& path,
                                       std::optional<ReadInterval> interval = std::nullopt);
// The same, waiting for ffprobe.
Result<KeyframeIndex> read_keyframes(const Tools& tools, const QString& path,
                                     std::optional<ReadInterval> interval = std::nullopt);

// The stretches of a file to list before the whole of it, so that the window knows the keyframes
// around Start and End soon: none for a file short enough that its whole listing is quick.
// Stretches are in the window's times; a file's start time of a few seconds stays inside their margins.
std::vector<ReadInterval> keyframe_stretches(double duration, double start, double end);

// What the window knows of a file's keyframes while their index is read: first listings of
// stretches of the file, each of which answers only between its first and its last keyframe,
// where it holds every keyframe there is, and one read from the file's start also before its
// first, where there is none; then the whole index, which answers everywhere.
class KnownKeyframes {
public:
    void add_stretch(KeyframeIndex stretch, bool from_file_start = false);
    void set_whole(KeyframeIndex whole);
    const std::optional<KeyframeIndex>& whole() const { return _whole; }
    // Every keyframe known, in seconds, sorted.
    std::vector<double> times() const;
    // The index that knows the keyframes around time, or none.
    const KeyframeIndex* around(double time) const;

private:
    struct Stretch {
        KeyframeIndex index;
        bool from_file_start = false;
    };
    std::vector<Stretch> _stretches;
    std::optional<KeyframeIndex> _whole;
};

// keyframe_note_text where the keyframes around start are known; empty elsewhere.
QString keyframe_note_text(const KnownKeyframes& known, double start, double seek_lead = 0.0);

enum class KeyframeStep { Previous, Next };

// Where [ and ] move Start: to the keyframe before or after it, as a time in whole milliseconds,
// which is all the Start field holds. A plain lossless cut starts at the keyframe at or before
// Start, so for it the time is rounded up (the cut then starts at that keyframe); a
// frame-accurate cut starts with the first frame at or after Start, so for it the time is rounded
// down (its first frame is then the keyframe). None where no such keyframe is known.
// seek_lead is how far before Start a plain lossless cut looks for its keyframe
// (lossless_seek_lead): for it the time is that much after the keyframe.
std::optional<double> keyframe_step(const KnownKeyframes& known, double start, KeyframeStep step, bool frame_accurate,
                                    double seek_lead = 0.0);

// What a lossless cut from start holds, in a line for the window: "A lossless cut starts at the
// keyframe 00:10.000, 2.000 s before Start." or "Start is on a keyframe: the cut starts exactly
// there." Empty without keyframes. The cut looks for its keyframe seek_lead seconds before start.
QString keyframe_note_text(const KeyframeIndex& index, double start, double seek_lead = 0.0);

} // namespace velmora
