#include "keyframes.h"

#include "number_text.h"
#include "output_lines.h"
#include "timecode.h"
#include "tool_wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace velmora {

namespace {

// A row is a few numbers and flags; anything longer is not one.
constexpr qsizetype MAX_ROW = 256;
// Far more than a real file has (ten hours of 25 frames a second, every one a keyframe), and
// little enough memory to keep.
constexpr qsizetype MAX_KEYFRAMES = 1'000'000;
// Frame times kept for snapping: 24 MB at most, fourteen hours of 60 frames a second. A longer
// listing keeps none, and the window snaps to the frame rate's grid instead.
constexpr qsizetype MAX_FRAME_TIMES = 3'000'000;
constexpr qsizetype READ_CHUNK = 64 * 1024;
// Listing the keyframes of ten minutes of video takes about 0.3 s, of two hours over 2 s.
constexpr double QUICK_LISTING_SECONDS = 10 * 60;
// Either side of Start and End: room for the keyframe before Start, the next few after it, and a
// file's own start time.
constexpr double STRETCH_MARGIN = 30;

struct PacketRow {
    QByteArrayView pts;
    QByteArrayView dts;
    bool key = false;
    bool discard = false;
};

// A time field: a number, or N/A for a packet without that timestamp.
bool is_time_field(QByteArrayView field) {
    return detail::is_not_available(field) || detail::is_decimal(field);
}

std::optional<double> time_value(QByteArrayView field) {
    return detail::is_not_available(field) ? std::nullopt : detail::decimal_field(field);
}

// A packet is placed by its presentation time, or by its decoding time when it has none.
std::optional<double> keyframe_time(const PacketRow& row) {
    const std::optional<double> pts = time_value(row.pts);
    return pts ? pts : time_value(row.dts);
}

// The text up to the next comma, or to the end; rest keeps what follows the comma. A listing
// holds a row for every packet of the video, so this is done by hand.
QByteArrayView next_field(QByteArrayView& rest, bool& more) {
    const auto* comma = static_cast<const char*>(std::memchr(rest.data(), ',', std::size_t(rest.size())));
    more = comma != nullptr;
    const qsizetype length = more ? comma - rest.data() : rest.size();
    const QByteArrayView field(rest.data(), length);
    rest = more ? QByteArrayView(comma + 1, rest.size() - length - 1) : QByteArrayView();
    return field;
}

// The fields after "packet,": pts, dts and flags, then only the empty side-data columns that
// ffprobe adds for packets that carry side data.
std::optional<PacketRow> packet_row(QByteArrayView rest) {
    bool more = false;
    const QByteArrayView pts = next_field(rest, more);
    const QByteArrayView dts = more ? next_field(rest, more) : QByteArrayView();
    if (!more)
        return std::nullopt;
    const QByteArrayView flags = next_field(rest, more);
    if (!is_time_field(pts) || !is_time_field(dts) || !detail::is_flags_field(flags))
        return std::nullopt;
    while (more) {
        const QByteArrayView extra = next_field(rest, more);
        if (!extra.isEmpty() && extra != "side_data")
            return std::nullopt;
    }
    const auto has = [&flags](char flag) {
        return std::memchr(flags.data(), flag, std::size_t(flags.size())) != nullptr;
    };
    return PacketRow{pts, dts, has('K'), has('D')};
}

} // namespace

QStringList build_keyframe_command(const Tools& tools, const QString& path, const QString& listing,
                                   std::optional<ReadInterval> interval) {
    QStringList command{tools.ffprobe,
                        QStringLiteral("-v"),
                        QStringLiteral("error"),
                        QStringLiteral("-select_streams"),
                        QStringLiteral("v:0"),
                        QStringLiteral("-show_entries"),
                        QStringLiteral("packet=pts_time,dts_time,flags:format=start_time"),
                        QStringLiteral("-of"),
                        QStringLiteral("csv=p=1"),
                        QStringLiteral("-o"),
                        listing};
    // Without a start, ffprobe reads from where the file begins: a seek to 0 could land past the
    // first keyframe of a file whose timestamps begin below 0.
    if (interval)
        command << QStringLiteral("-read_intervals")
                << (interval->start > 0.0 ? number_text(interval->start) : QString()) + QStringLiteral("%+") +
                       number_text(interval->length);
    return command << path;
}

KeyframeIndex::KeyframeIndex(std::vector<Keyframe> keyframes, qint64 packet_count, double start_time,
                             qint64 last_discarded)
    : _keyframes(std::move(keyframes)), _packet_count(packet_count), _start_time(start_time),
      _last_discarded(last_discarded) {
    if (!std::ranges::is_sorted(_keyframes, {}, &Keyframe::time))
        std::ranges::stable_sort(_keyframes, {}, &Keyframe::time);
}

// ffprobe writes times in whole microseconds, and a keyframe's time is one of them less the
// file's start time: a time typed as the keyframe's own, or printed from it, is that keyframe's
// within far less than a microsecond, whatever the doubles' rounding made of either.
constexpr double SAME_KEYFRAME = 5e-7;

std::optional<Keyframe> KeyframeIndex::at_or_before(double time) const {
    const auto found = std::ranges::upper_bound(_keyframes, time + SAME_KEYFRAME, {}, &Keyframe::time);
    return found == _keyframes.begin() ? std::nullopt : std::optional(*std::prev(found));
}

std::optional<Keyframe> KeyframeIndex::lossless_start(double start, double seek_lead) const {
    if (_keyframes.empty())
        return std::nullopt;
    if (seek_lead > 0.0)
        return at_or_before(start - seek_lead).value_or(_keyframes.front());
    // A lag is far shorter than the stretch between keyframes: the search steps a few at most.
    const auto reaches = [start](const Keyframe& keyframe) {
        return keyframe.time + keyframe.seek_lag <= start + SAME_KEYFRAME;
    };
    auto reached = std::ranges::upper_bound(_keyframes, start + SAME_KEYFRAME, {}, &Keyframe::time);
    while (reached != _keyframes.end() && reaches(*reached))
        ++reached;
    while (reached != _keyframes.begin() && !reaches(*std::prev(reached)))
        --reached;
    return reached == _keyframes.begin() ? _keyframes.front() : *std::prev(reached);
}

std::optional<Keyframe> KeyframeIndex::at_or_after(double time) const {
    const auto found = std::ranges::lower_bound(_keyframes, time - SAME_KEYFRAME, {}, &Keyframe::time);
    return found == _keyframes.end() ? std::nullopt : std::optional(*found);
}

std::optional<Keyframe> KeyframeIndex::after(double time) const {
    const auto found = std::ranges::upper_bound(_keyframes, time + SAME_KEYFRAME, {}, &Keyframe::time);
    return found == _keyframes.end() ? std::nullopt : std::optional(*found);
}

std::optional<Keyframe> KeyframeIndex::before(double time) const {
    const auto found = std::ranges::lower_bound(_keyframes, time - SAME_KEYFRAME, {}, &Keyframe::time);
    return found == _keyframes.begin() ? std::nullopt : std::optional(*std::prev(found));
}

struct KeyframeListReader::State {
    detail::LineSplitter lines{MAX_ROW};
    std::vector<Keyframe> keyframes;
    // Each keyframe's decoding time, where it has one, for its seek_lag.
    std::vector<std::optional<double>> keyframe_dts;
    // How long after its decoding the first packet not skipped is shown.
    std::optional<double> shown_delay;
    std::vector<double> frame_times;
    bool frame_times_overflow = false;
    qint64 packets = 0;
    qint64 last_discarded = -1;
    qint64 line_number = 0;
    std::optional<double> start_time;
    bool format_seen = false;
    std::optional<QString> failure;

    bool fail(const QString& message) {
        failure = message;
        return false;
    }

    bool malformed() {
        return fail(QStringLiteral("FFprobe listed the video's packets in a form that cannot be read (line %1).")
                        .arg(line_number));
    }

    bool take(QByteArrayView line) {
        ++line_number;
        if (line.isEmpty())
            return true; // the row of a packet's side data, whose entries were not asked for
        if (format_seen)
            return malformed(); // the format row is the last one
        if (line.startsWith("packet,"))
            return take_packet(line.sliced(7));
        if (line.startsWith("format,"))
            return take_format(line.sliced(7));
        return malformed();
    }

    bool take_packet(QByteArrayView fields) {
        const std::optional<PacketRow> row = packet_row(fields);
        if (!row)
            return malformed();
        if (row->discard)
            last_discarded = packets;
        const std::optional<double> packet_time = keyframe_time(*row);
        // A packet the file marks to be skipped is decoded but never shown.
        const std::optional<double> dts = time_value(row->dts);
        if (!row->discard) {
            keep_frame_time(packet_time);
            if (!shown_delay && packet_time && dts)
                shown_delay = *packet_time - *dts;
        }
        const std::optional<double> time = row->key ? packet_time : std::nullopt;
        if (time) {
            if (qsizetype(keyframes.size()) == MAX_KEYFRAMES)
                return fail(QStringLiteral("The video has more keyframes than can be listed."));
            keyframes.push_back({*time, packets});
            keyframe_dts.push_back(dts);
        }
        ++packets;
        return true;
    }

    void keep_frame_time(std::optional<double> time) {
        if (!time || frame_times_overflow)
            return;
        if (qsizetype(frame_times.size()) == MAX_FRAME_TIMES) {
            frame_times_overflow = true;
            frame_times = {};
            return;
        }
        frame_times.push_back(*time);
    }

    bool take_format(QByteArrayView start) {
        if (!is_time_field(start))
            return malformed();
        start_time = time_value(start);
        format_seen = true;
        return true;
    }

    // A keyframe decoded earlier against its showing than the first frame (an open GOP's, shown
    // after frames that follow it) is reached from before its time; one decoded later (after
    // frames an edit list hides) only from after it. Without decoding times, from its time.
    void set_seek_lags() {
        if (!shown_delay)
            return;
        for (std::size_t i = 0; i < keyframes.size(); ++i) {
            if (const std::optional<double> dts = keyframe_dts[i])
                keyframes[i].seek_lag = *dts + *shown_delay - keyframes[i].time;
        }
    }
};

KeyframeListReader::KeyframeListReader() : _state(std::make_unique<State>()) {}
KeyframeListReader::~KeyframeListReader() = default;
KeyframeListReader::KeyframeListReader(KeyframeListReader&&) noexcept = default;
KeyframeListReader& KeyframeListReader::operator=(KeyframeListReader&&) noexcept = default;

void KeyframeListReader::feed(QByteArrayView chunk) {
    State& state = *_state;
    if (state.failure)
        return;
    const bool read = state.lines.feed(chunk, [&state](QByteArrayView line) { return state.take(line); });
    if (!read && !state.failure) {
        ++state.line_number; // a row longer than any ffprobe writes
        state.malformed();
    }
}

Result<KeyframeIndex> KeyframeListReader::finish() {
    State& state = *_state;
    if (state.failure)
        return Failure{*state.failure};
    if (!state.format_seen || state.lines.has_partial_line())
        return Failure{QStringLiteral("FFprobe's keyframe listing ended before the file's start time.")};
    const double start = state.start_time.value_or(0.0);
    state.set_seek_lags();
    for (Keyframe& keyframe : state.keyframes)
        keyframe.time -= start;
    for (double& time : state.frame_times)
        time -= start;
    std::ranges::sort(state.frame_times);
    KeyframeIndex index(std::move(state.keyframes), state.packets, start, state.last_discarded);
    index.set_frame_times(std::move(state.frame_times));
    return index;
}

Result<KeyframeIndex> parse_keyframe_list(QByteArrayView listing) {
    KeyframeListReader reader;
    reader.feed(listing);
    return reader.finish();
}

Result<KeyframeIndex> read_keyframe_listing(const QString& listing) {
    QFile file(listing);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read the keyframe listing %1: %2").arg(listing, file.errorString())};
    KeyframeListReader reader;
    QByteArray chunk(READ_CHUNK, Qt::Uninitialized);
    for (qint64 read = 0; (read = file.read(chunk.data(), chunk.size())) > 0;)
        reader.feed(QByteArrayView(chunk).first(read));
    return reader.finish();
}

ToolRead<KeyframeIndex> keyframes_read(const Tools& tools, const QString& path, std::optional<ReadInterval> interval) {
    const auto folder = std::make_shared<QTemporaryDir>();
    const QString listing = folder->filePath(QStringLiteral("keyframes.csv"));
    Result<ToolRequest> request = collecting_request(build_keyframe_command(tools, path, listing, interval));
    if (!folder->isValid())
        request =
            Failure{QStringLiteral("Cannot make a folder for the keyframe listing: %1").arg(folder->errorString())};
    return {std::move(request), [folder, listing](const Result<ToolExit>& outcome) -> Result<KeyframeIndex> {
                const Result<ToolExit> run =
                    clean_exit(outcome, QStringLiteral("FFprobe could not list the keyframes"));
                if (!run)
                    return Failure{run.error()};
                return read_keyframe_listing(listing);
            }};
}

Result<KeyframeIndex> read_keyframes(const Tools& tools, const QString& path, std::optional<ReadInterval> interval) {
    return read_and_wait(keyframes_read(tools, path, interval));
}

std::vector<ReadInterval> keyframe_stretches(double duration, double start, double end) {
    if (!(duration > QUICK_LISTING_SECONDS))
        return {};
    const auto around = [](double time) { return std::max(time - STRETCH_MARGIN, 0.0); };
    const double start_from = around(start);
    const double end_from = around(end);
    if (end_from <= start + STRETCH_MARGIN)
        return {{start_from, end + STRETCH_MARGIN - start_from}};
    return {{start_from, start + STRETCH_MARGIN - start_from}, {end_from, end + STRETCH_MARGIN - end_from}};
}

void KnownKeyframes::add_stretch(KeyframeIndex stretch, bool from_file_start) {
    if (!stretch.empty())
        _stretches.push_back({std::move(stretch), from_file_start});
}

void KnownKeyframes::set_whole(KeyframeIndex whole) {
    _whole = std::move(whole);
    _stretches.clear();
}

std::vector<double> KnownKeyframes::times() const {
    std::vector<double> times;
    const auto take = [&times](const KeyframeIndex& index) {
        for (const Keyframe& keyframe : index.keyframes())
            times.push_back(keyframe.time);
    };
    if (_whole)
        take(*_whole);
    else
        std::ranges::for_each(_stretches, take, &Stretch::index);
    std::ranges::sort(times);
    return times;
}

const KeyframeIndex* KnownKeyframes::around(double time) const {
    if (_whole)
        return &*_whole;
    for (const Stretch& stretch : _stretches) {
        const std::vector<Keyframe>& keyframes = stretch.index.keyframes();
        if ((stretch.from_file_start || keyframes.front().time <= time) && time <= keyframes.back().time)
            return &stretch.index;
    }
    return nullptr;
}

QString keyframe_note_text(const KnownKeyframes& known, double start, double seek_lead) {
    const KeyframeIndex* index = known.around(start - seek_lead);
    return index ? keyframe_note_text(*index, start, seek_lead) : QString();
}

std::optional<double> keyframe_step(const KnownKeyframes& known, double start, KeyframeStep step, bool frame_accurate,
                                    double seek_lead) {
    const KeyframeIndex* index = known.around(start);
    if (!index)
        return std::nullopt;
    // ffprobe's times are whole microseconds: a keyframe at 2.000000 s is at 2.000 in the field.
    constexpr double TICKS_OFF = 1e-3;
    // A plain lossless cut from the keyframe's time plus the lead starts at it.
    const double lead = frame_accurate ? 0.0 : seek_lead;
    const auto field_time = [frame_accurate, lead](const Keyframe& keyframe) {
        const double lag = frame_accurate || lead > 0.0 ? 0.0 : keyframe.seek_lag;
        const double milliseconds = (keyframe.time + lead + lag) * 1000.0;
        return (frame_accurate ? std::floor(milliseconds + TICKS_OFF) : std::ceil(milliseconds - TICKS_OFF)) / 1000.0;
    };
    // Within a millisecond of Start a keyframe may round to Start itself, and is passed over.
    const std::vector<Keyframe>& keyframes = index->keyframes();
    if (step == KeyframeStep::Next) {
        auto near = std::ranges::upper_bound(keyframes, start - lead - 0.001, {}, &Keyframe::time);
        // A keyframe whose seek lags may lie before Start and still be reached only after it (and
        // one whose seek leads may lie after Start and be reached before it).
        if (near != keyframes.begin() && field_time(*std::prev(near)) > start)
            --near;
        const auto next = std::find_if(near, keyframes.end(), [&](const Keyframe& k) { return field_time(k) > start; });
        return next == keyframes.end() ? std::nullopt : std::optional(field_time(*next));
    }
    auto near = std::ranges::lower_bound(keyframes, start - lead + 0.001, {}, &Keyframe::time);
    if (near != keyframes.end() && field_time(*near) < start)
        ++near;
    const auto previous = std::find_if(std::make_reverse_iterator(near), keyframes.rend(), [&](const Keyframe& k) {
        return field_time(k) < start && field_time(k) >= 0.0;
    });
    return previous == keyframes.rend() ? std::nullopt : std::optional(field_time(*previous));
}

QString keyframe_note_text(const KeyframeIndex& index, double start, double seek_lead) {
    if (index.empty())
        return {};
    // Differences below the field's millisecond would read as "0.000 s before Start".
    constexpr double SAME_TIME = 0.0005;
    // Before the first keyframe the cut starts there, after Start.
    const Keyframe cut = *index.lossless_start(start, seek_lead);
    const double gap = start - cut.time;
    if (std::abs(gap) < SAME_TIME)
        return QStringLiteral("Start is on a keyframe: the cut starts exactly there.");
    // The cut shows what the file's edit list hid.
    if (cut.time < -SAME_TIME)
        return QStringLiteral("A lossless cut starts at a keyframe the file hides, %1 s before its start and %2 s "
                              "before Start.")
            .arg(QString::number(-cut.time, 'f', 3), QString::number(gap, 'f', 3));
    return QStringLiteral("A lossless cut starts at the keyframe %1, %2 s %3 Start.")
        .arg(format_time(cut.time), QString::number(std::abs(gap), 'f', 3),
             gap > 0 ? QStringLiteral("before") : QStringLiteral("after"));
}

} // namespace velmora
