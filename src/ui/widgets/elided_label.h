#pragma once

#include <QLabel>

namespace velmora {

struct FontStyle;

// A label for outside text (file names, folders, ffmpeg's messages) that never grows its window
// or wraps: each line shows what fits, with "…" in the middle, and while any line is cut short
// its tooltip holds the whole text. text() stays the whole text; shown_text() is what is drawn.
class ElidedLabel : public QLabel {
public:
    enum class Lines { Kept, Joined };

    // Lines::Joined shows a text of several lines on one, its line breaks as spaces.
    ElidedLabel(const QString& text, const FontStyle& font, QWidget* parent, Lines lines = Lines::Kept);

    QString shown_text() const;
    bool is_elided() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList _lines() const;
    QSize _size_for(int text_width) const;

    Lines _line_mode;
};

} // namespace velmora
