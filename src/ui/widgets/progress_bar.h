#pragma once

#include <QColor>
#include <QProgressBar>

namespace velmora {

// A progress bar whose text stays readable across it: drawn in one colour over the filled part
// and in another over the rest, where a style sheet would give it one colour for both.
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    ProgressBar(const QColor& text_over_filled, const QColor& text_over_empty, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _over_filled;
    QColor _over_empty;
};

} // namespace velmora
