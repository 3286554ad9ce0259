// Draws Velmora's icon — a gold play mark between two trim brackets on a dark rounded square —
// and writes every file the program ships it as. Usage: make_icons <assets folder>
//
// The drawing is vector work on a 1024-unit canvas, rendered anew for each size rather than
// scaled down, so the small task-bar sizes get strokes that stay at least about two pixels wide.

#include "theme.h"

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr double CANVAS = 1024.0;

using velmora::SURFACE;
using velmora::SURFACE_ELEVATED;
const QColor GOLD = velmora::ACCENT;
const QColor GOLD_LIGHT = velmora::ACCENT_HOVER;
// One deeper gold than the theme has, for the shaded side of the mark.
const QColor GOLD_DEEP(0xB0, 0x8D, 0x2A);

const std::vector<int> ICO_SIZES = {16, 24, 32, 48, 64, 128, 256};

// Canvas units that make one device pixel at the given output size.
double units_per_pixel(int size) {
    return CANVAS / size;
}

QBrush gold_brush() {
    QLinearGradient gradient(QPointF(0, 240), QPointF(0, 784));
    gradient.setColorAt(0.0, GOLD_LIGHT);
    gradient.setColorAt(0.55, GOLD);
    gradient.setColorAt(1.0, GOLD_DEEP);
    return gradient;
}

void draw_background(QPainter& painter, int size) {
    QLinearGradient fill(QPointF(0, 0), QPointF(0, CANVAS));
    fill.setColorAt(0.0, SURFACE_ELEVATED.lighter(115));
    fill.setColorAt(1.0, SURFACE);
    const QRectF square(0, 0, CANVAS, CANVAS);
    const double radius = 224;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(square, radius, radius);

    // A faint gold rim lifts the square off a dark task bar; below 32 px it would only blur.
    if (size >= 32) {
        const double rim = std::max(14.0, units_per_pixel(size));
        QColor rim_colour = GOLD;
        rim_colour.setAlphaF(0.35);
        painter.setPen(QPen(rim_colour, rim));
        painter.setBrush(Qt::NoBrush);
        const double inset = rim / 2;
        painter.drawRoundedRect(square.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }
}

void draw_brackets(QPainter& painter, int size) {
    const double stroke = std::max(76.0, 2.0 * units_per_pixel(size));
    const double arm = std::max(120.0, 3.0 * units_per_pixel(size));
    const double top = 236;
    const double bottom = CANVAS - top;
    // Thicker small-size strokes grow outwards, so the gap beside the play mark stays open.
    const double outer = 196 - (stroke - 76.0) / 2;

    painter.setPen(QPen(gold_brush(), stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    for (const double side : {1.0, -1.0}) {
        const double edge = side > 0 ? outer : CANVAS - outer;
        QPainterPath bracket;
        bracket.moveTo(edge + side * arm, top);
        bracket.lineTo(edge, top);
        bracket.lineTo(edge, bottom);
        bracket.lineTo(edge + side * arm, bottom);
        painter.drawPath(bracket);
    }
}

void draw_play_mark(QPainter& painter, int size) {
    // Optical centre: a triangle looks centred when its centroid, not its box, is in the middle.
    const double half_height = 176;
    const double width = 300;
    const double left = CANVAS / 2 - width / 3;
    QPainterPath triangle;
    triangle.moveTo(left, CANVAS / 2 - half_height);
    triangle.lineTo(left + width, CANVAS / 2);
    triangle.lineTo(left, CANVAS / 2 + half_height);
    triangle.closeSubpath();

    const double rounding = std::max(48.0, 1.2 * units_per_pixel(size));
    painter.setPen(QPen(gold_brush(), rounding, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(gold_brush());
    painter.drawPath(triangle);
}

QImage draw_icon(int size, QImage::Format format, const QColor& backdrop) {
    QImage image(size, size, format);
    image.fill(backdrop);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / CANVAS, size / CANVAS);
    draw_background(painter, size);
    draw_brackets(painter, size);
    draw_play_mark(painter, size);
    return image;
}

QImage draw_transparent_icon(int size) {
    return draw_icon(size, QImage::Format_ARGB32_Premultiplied, Qt::transparent);
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void append_png_chunk(QDataStream& png, const char* type, const QByteArray& data) {
    const QByteArray typed = QByteArray(type, 4) + data;
    png << static_cast<quint32>(data.size());
    png.writeRawData(typed.constData(), static_cast<int>(typed.size()));
    png << crc32(typed);
}

// Qt's PNG writer leaves the row filters to libpng, which picks Paeth for most rows: the slowest
// filter to undo, and the program decodes these files while its window starts. Unfiltered rows
// decode about three times as fast and, for this flat artwork, also compress best.
QByteArray encode_png(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray rows;
    for (int y = 0; y < rgba.height(); ++y) {
        rows.append('\0'); // filter: none
        rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    }
    // Width, height; 8 bits a sample, RGBA, deflate, the standard filters, not interlaced.
    QByteArray header;
    QDataStream(&header, QIODevice::WriteOnly)
        << static_cast<quint32>(rgba.width()) << static_cast<quint32>(rgba.height()) << quint8(8) << quint8(6)
        << quint8(0) << quint8(0) << quint8(0);
    QByteArray bytes;
    QDataStream png(&bytes, QIODevice::WriteOnly); // big-endian, as PNG wants
    png.writeRawData("\x89PNG\r\n\x1a\n", 8);
    append_png_chunk(png, "IHDR", header);
    append_png_chunk(png, "IDAT", qCompress(rows, 9).mid(4)); // qCompress puts the length first
    append_png_chunk(png, "IEND", {});
    return bytes;
}

// An ICO file is a six-byte header, one sixteen-byte entry per image, then the images; since
// Windows Vista each image may be a complete PNG file, which keeps the 256 px entry small.
QByteArray build_ico(const std::vector<int>& sizes) {
    constexpr quint32 header_bytes = 6;
    constexpr quint32 entry_bytes = 16;
    std::vector<QByteArray> images;
    for (const int size : sizes)
        images.push_back(encode_png(draw_transparent_icon(size)));

    QByteArray ico;
    QDataStream out(&ico, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << static_cast<quint16>(sizes.size()); // reserved, icon, count
    quint32 offset = header_bytes + entry_bytes * static_cast<quint32>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto dimension = static_cast<quint8>(sizes[i] >= 256 ? 0 : sizes[i]); // 0 means 256
        out << dimension << dimension << quint8(0) << quint8(0)                     // palette size: none; reserved
            << quint16(1) << quint16(32)                                            // colour planes, bits per pixel
            << static_cast<quint32>(images[i].size()) << offset;
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& image : images)
        out.writeRawData(image.constData(), static_cast<int>(image.size()));
    return ico;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Reads the written icon back, so a container the image readers reject is caught here.
bool ico_reads_back(const QString& path, std::size_t expected_images) {
    QImageReader reader(path, "ico");
    if (reader.imageCount() != static_cast<int>(expected_images))
        return false;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i) || reader.read().isNull())
            return false;
    }
    return true;
}

bool png_reads_back(const QString& path, const QImage& drawn) {
    return QImage(path).convertToFormat(QImage::Format_RGBA8888) == drawn.convertToFormat(QImage::Format_RGBA8888);
}

bool fail(const QString& what) {
    std::fprintf(stderr, "make_icons: %s\n", qPrintable(what));
    return false;
}

bool write_all(const QDir& assets) {
    for (const auto& [name, size] : {std::pair{"icon.png", 256}, std::pair{"icon-128.png", 128}}) {
        const QImage icon = draw_transparent_icon(size);
        const QString path = assets.filePath(QLatin1String(name));
        if (!write_file(path, encode_png(icon)))
            return fail(QStringLiteral("cannot write ") + name);
        if (!png_reads_back(path, icon))
            return fail(QLatin1String(name) + QStringLiteral(" does not read back as the drawn image"));
    }
    // JPEG has no transparency, so the corners outside the rounded square take the window colour.
    const QImage source = draw_icon(1024, QImage::Format_RGB32, SURFACE);
    if (!source.save(assets.filePath("icon-source.jpg"), "JPEG", 95))
        return fail("cannot write icon-source.jpg");
    const QString ico_path = assets.filePath("icon.ico");
    if (!write_file(ico_path, build_ico(ICO_SIZES)))
        return fail("cannot write icon.ico");
    if (!ico_reads_back(ico_path, ICO_SIZES.size()))
        return fail("icon.ico does not read back as an icon with every size");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <assets folder>\n");
        return 2;
    }
    const QDir assets(QString::fromLocal8Bit(argv[1]));
    if (!assets.exists() && !QDir().mkpath(assets.path())) {
        std::fprintf(stderr, "make_icons: cannot create %s\n", argv[1]);
        return 1;
    }
    return write_all(assets) ? 0 : 1;
}
