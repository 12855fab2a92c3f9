#pragma once

class QGridLayout;
class QWidget;

// Grid placement in the terms the window is laid out in: cells, the edges a child sticks to and
// outer padding as (before, after) pairs.
namespace kestrova::layout {

enum class Sticky {
    none,        // natural size, centred in the cell
    left,        // natural size, at the left of the cell
    left_right,  // as wide as the cell, natural height
    all,         // fills the cell
};

struct Cell {
    int row = 0;
    int column = 0;
    int column_span = 1;
};

struct Padding {
    int before = 0;
    int after = 0;
};

// A grid with no spacing between cells and `inner_padding` pixels inside the frame's edges.
QGridLayout* make_grid(QWidget* frame, int inner_padding);

void place(QGridLayout* grid, QWidget* child, Cell cell, Sticky sticky, Padding horizontal,
           Padding vertical);

}  // namespace kestrova::layout
