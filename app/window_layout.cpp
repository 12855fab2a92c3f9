/*
 * Places widgets in a grid with no spacing between cells. Each child is wrapped in its own box
 * layout, whose margins carry the padding and whose alignment comes from Sticky.
 */
#include "app/window_layout.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QWidget>

namespace kestrova::layout {
namespace {

Qt::Alignment alignment_for(Sticky sticky) {
    switch (sticky) {
        case Sticky::none:
            // A non-empty alignment keeps the child at its natural size; an empty one lets it fill
            // the cell, which is why all returns no flags.
            return Qt::AlignCenter;
        case Sticky::left:
            return Qt::AlignLeft | Qt::AlignVCenter;
        case Sticky::left_right:
            // Only a vertical flag: the child keeps its natural height but stretches across the
            // cell's width.
            return Qt::AlignVCenter;
        case Sticky::all:
            return {};
    }
    // Reached only for a value outside the enum, which then fills the cell as all does.
    return {};
}

}  // namespace

QGridLayout* make_grid(QWidget* frame, int inner_padding) {
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(inner_padding, inner_padding, inner_padding, inner_padding);
    grid->setSpacing(0);
    return grid;
}

void place(QGridLayout* grid, QWidget* child, Cell cell, Sticky sticky, Padding horizontal,
           Padding vertical) {
    // The cell's own layout carries the padding, so the child keeps its place in the widget tree.
    auto* holder = new QVBoxLayout;
    // For example, horizontal {8, 4} and vertical {2, 0} give 8 px left, 2 px top, 4 px right and
    // 0 px bottom.
    holder->setContentsMargins(horizontal.before, vertical.before, horizontal.after,
                               vertical.after);
    holder->setSpacing(0);
    holder->addWidget(child, 0, alignment_for(sticky));
    // Always one row high; only the column span comes from the cell.
    grid->addLayout(holder, cell.row, cell.column, 1, cell.column_span);
}

}  // namespace kestrova::layout
