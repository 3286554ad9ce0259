#pragma once

// One input for each reader that takes text from outside the program: what the reader must
// survive and what must hold of its result. The fuzz targets and the regression test both run
// inputs through these functions, so a case found once is checked the same way ever after.

#include "config.h"
#include "error.h"
#include "ffmpeg_service.h"
#include "updater.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

namespace velmora::fuzz {

// Empty when the input was handled soundly, otherwise what went wrong.
using Verdict = std::optional<QString>;
using Check = Verdict (*)(const QByteArray& input);

namespace detail {

inline const QByteArray BYTE_ORDER_MARK("\xEF\xBB\xBF");

// Any exception that reaches here is one the reader's callers do not expect.
template <typename Body>
Verdict guarded(Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return QStringLiteral("unexpected exception: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("unexpected exception of an unknown type");
    }
}

inline QString exact(double value) {
    return QString::number(value, 'g', std::numeric_limits<double>::max_digits10);
}

inline QString json_text(const Settings& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Settings::error_handler_t::replace));
}

inline bool is_file_text(const QByteArray& text) {
    for (const char c : text) {
        if ((c < ' ' || c > '~') && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

} // namespace detail

// Any text: a finite time or InvalidValue. A time from zero up has a time code that reads back
// to within the rounding to milliseconds.
inline Verdict check_time_text(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        double seconds = 0.0;
        try {
            seconds = parse_time(QString::fromUtf8(input));
        } catch (const InvalidValue&) {
            return std::nullopt;
        }
        if (!std::isfinite(seconds))
            return QStringLiteral("parse_time gave %1").arg(detail::exact(seconds));
        if (seconds < 0.0)
            return std::nullopt;
        static const QRegularExpression time_code(
            QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{2,}:)?[0-9]{2}:[0-9]{2}\\.[0-9]{3}")));
        const QString code = format_time(seconds);
        if (!time_code.match(code).hasMatch())
            return QStringLiteral("format_time(%1) wrote %2").arg(detail::exact(seconds), code);
        double again = 0.0;
        try {
            again = parse_time(code);
        } catch (const InvalidValue& e) {
            return QStringLiteral("the time code %1 does not read back: %2").arg(code, e.message());
        }
        // Adding up hours, minutes and seconds rounds a few times in the last bit.
        const double allowed = 0.0005 + 1e-9 + 8 * std::numeric_limits<double>::epsilon() * seconds;
        if (!(std::abs(again - seconds) <= allowed))
            return QStringLiteral("%1 s became %2, which reads back as %3 s")
                .arg(detail::exact(seconds), code, detail::exact(again));
        return std::nullopt;
    });
}

// Any file text reads as an object. What was read is written as printable ASCII, reads back
// equal with its keys in order, and is then written the same way again.
inline Verdict check_settings_text(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const Settings settings = parse_settings(input);
        if (!settings.is_object())
            return QStringLiteral("the settings read as %1").arg(detail::json_text(settings));
        if (input.startsWith(detail::BYTE_ORDER_MARK) && !settings.empty())
            return QStringLiteral("a file with a byte-order mark was read");
        const QByteArray text = serialize_settings(settings);
        if (!detail::is_file_text(text))
            return QStringLiteral("the settings were written with bytes outside printable ASCII");
        const Settings again = parse_settings(text);
        if (again != settings)
            return QStringLiteral("the settings changed on their way through the file:\n%1\nwas written as\n%2\nand read back as\n%3")
                .arg(detail::json_text(settings), QString::fromLatin1(text), detail::json_text(again));
        if (serialize_settings(again) != text)
            return QStringLiteral("writing the settings a second time gave another text:\n%1")
                .arg(QString::fromLatin1(text));
        return std::nullopt;
    });
}

// Any report: a MediaInfo or Error. A finite duration, since the sliders span it, and a summary
// that leads with the file name's format.
inline Verdict check_probe_report(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        MediaInfo info;
        try {
            info = parse_probe_report(QStringLiteral("clip.mp4"), input);
        } catch (const Error&) {
            return std::nullopt;
        }
        if (!std::isfinite(info.duration))
            return QStringLiteral("the duration read as %1").arg(detail::exact(info.duration));
        const QString summary = info.summary();
        if (!summary.startsWith(QStringLiteral("MP4")))
            return QStringLiteral("the summary reads %1").arg(summary);
        return std::nullopt;
    });
}

// Any manifest body: an UpdateInfo or Error, and never one from a body with a byte-order mark.
inline Verdict check_manifest(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        try {
            parse_manifest(input);
        } catch (const Error&) {
            return std::nullopt;
        }
        if (input.startsWith(detail::BYTE_ORDER_MARK))
            return QStringLiteral("a manifest with a byte-order mark was read");
        return std::nullopt;
    });
}

// Two versions, split at the first NUL or line feed (without one, the input against APP_VERSION):
// neither is newer than itself, and they are not both newer than each other.
inline Verdict check_version_pair(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        qsizetype cut = input.indexOf('\0');
        if (const qsizetype line_end = input.indexOf('\n'); line_end >= 0 && (cut < 0 || line_end < cut))
            cut = line_end;
        const QString latest = QString::fromUtf8(cut < 0 ? input : input.left(cut));
        const QString current = cut < 0 ? APP_VERSION : QString::fromUtf8(input.mid(cut + 1));
        if (is_newer(latest, latest))
            return QStringLiteral("\"%1\" is newer than itself").arg(latest);
        if (is_newer(latest, current) && is_newer(current, latest))
            return QStringLiteral("\"%1\" and \"%2\" are both newer than each other").arg(latest, current);
        return std::nullopt;
    });
}

struct Target {
    // The folder under fuzz/ that holds the target's corpus and regressions.
    const char* name;
    Check check;
};

// Any output: the same blocks however the pipe cuts it into chunks (here in pieces whose sizes
// the input's first byte sets), every time and speed finite and not negative.
inline Verdict check_progress_output(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const std::vector<ProgressBlock> whole = ProgressParser().feed(input);
        const qsizetype piece = input.isEmpty() ? 1 : 1 + static_cast<unsigned char>(input.front()) % 13;
        ProgressParser chunked;
        std::vector<ProgressBlock> pieces;
        for (qsizetype at = 0; at < input.size(); at += piece) {
            for (const ProgressBlock& block : chunked.feed(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at))))
                pieces.push_back(block);
        }
        if (pieces != whole)
            return QStringLiteral("read in pieces of %1 bytes, the output gave %2 blocks instead of %3")
                .arg(piece).arg(pieces.size()).arg(whole.size());
        for (const ProgressBlock& block : whole) {
            for (const std::optional<double>& value : {block.position, block.speed}) {
                if (value && !(std::isfinite(*value) && *value >= 0.0))
                    return QStringLiteral("a block holds %1").arg(detail::exact(*value));
            }
        }
        return std::nullopt;
    });
}

inline const std::vector<Target> TARGETS = {
    {"parse_time", check_time_text},
    {"settings", check_settings_text},
    {"probe_report", check_probe_report},
    {"manifest", check_manifest},
    {"is_newer", check_version_pair},
    {"progress", check_progress_output},
};

} // namespace velmora::fuzz
