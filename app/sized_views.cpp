/*
 * Sets the natural size of a plain text view from characters and lines of its font, and of a tree
 * list from a row count, so layouts size them by content rather than by Qt's defaults.
 */
#include "app/sized_views.h"

#include <QHeaderView>
#include <QScrollBar>

namespace kestrova {

TextView::TextView(int width_chars, int height_lines, QWidget* parent)
    : QPlainTextEdit(parent), width_chars_(width_chars), height_lines_(height_lines) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The natural height is kept: extra height in the window goes to other rows.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize TextView::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int document_margin = 2 * static_cast<int>(document()->documentMargin());
    // With 100 characters at 7 px, a document margin of 4 (8 for both sides), frame margins of 1
    // each and a 17 px scroll bar, the width is 700 + 8 + 2 + 17 = 727 px.
    const int width = width_chars_ * metrics.horizontalAdvance(QLatin1Char('0')) + document_margin +
                      margins.left() + margins.right() + verticalScrollBar()->sizeHint().width();
    const int height =
        height_lines_ * metrics.lineSpacing() + document_margin + margins.top() + margins.bottom();
    return {width, height};
}

QSize TextView::minimumSizeHint() const {
    const QSize natural = sizeHint();
    // The layout may narrow the view to a quarter of its natural width but never make it shorter
    // than its natural height.
    return {natural.width() / 4, natural.height()};
}

RowsListView::RowsListView(int height_rows, QWidget* parent)
    : QTreeWidget(parent), height_rows_(height_rows) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
}

QSize RowsListView::sizeHint() const {
    const QSize base = QTreeWidget::sizeHint();
    // Each row is taken as the font height plus 4 px; the width comes from QTreeWidget unchanged.
    const int row_height = fontMetrics().height() + 4;
    const QMargins margins = contentsMargins();
    const int height = header()->sizeHint().height() + height_rows_ * row_height + margins.top() +
                       margins.bottom();
    return {base.width(), height};
}

}  // namespace kestrova
