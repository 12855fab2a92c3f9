#include "app/window_style.h"

#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace kestrova {
namespace {

// Fusion's titled-frame border, as its image has it: a one-pixel grey line at 20 % opacity with
// rounded corners, a faint shade just inside it and a fainter one over the whole inside.
const QColor border_colour(117, 117, 117, 50);
const QColor inner_shade(0, 0, 0, 4);
const QColor inside_shade(0, 0, 0, 3);
constexpr qreal corner_radius = 1.5;
constexpr int fusion_frame_top_margin = 3;

QStyle* copy_of_application_style() {
    return QStyleFactory::create(QApplication::style()->name());
}

}  // namespace

WindowStyle::WindowStyle(QChar password_mask)
    : QProxyStyle(copy_of_application_style()),
      password_mask_(password_mask),
      draws_titled_frames_(
          baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {}

int WindowStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* return_data) const {
    if (hint == SH_LineEdit_PasswordCharacter) {
        return password_mask_.unicode();
    }
    return QProxyStyle::styleHint(hint, option, widget, return_data);
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    if (element == PE_FrameGroupBox && draws_titled_frames_ && option != nullptr &&
        painter != nullptr) {
        draw_titled_frame_border(*option, *painter, widget);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void WindowStyle::draw_titled_frame_border(const QStyleOption& option, QPainter& painter,
                                           const QWidget* widget) const {
    // Fusion starts the border below the title line, or just below the top without a title.
    int top = fusion_frame_top_margin;
    const auto* frame = qobject_cast<const QGroupBox*>(widget);
    if (frame == nullptr || frame->isCheckable() || !frame->title().isEmpty()) {
        top += qMax(pixelMetric(PM_ExclusiveIndicatorHeight, &option, widget),
                    option.fontMetrics.height());
    }
    // The image leaves its first column and row clear; the line is on the next ones.
    const QRect border = option.rect.adjusted(1, top + 1, 0, 0);
    if (border.width() < 3 || border.height() < 3) {
        return;
    }
    painter.save();
    painter.fillRect(border.adjusted(1, 1, -1, -1), inside_shade);
    painter.setPen(inner_shade);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(border.adjusted(1, 1, -2, -2));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(border_colour);
    painter.drawRoundedRect(QRectF(border).adjusted(0.5, 0.5, -0.5, -0.5), corner_radius,
                            corner_radius);
    painter.restore();
}

}  // namespace kestrova
