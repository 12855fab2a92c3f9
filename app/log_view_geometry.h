#pragma once

class QPlainTextEdit;

// The log view addressed the way the log pipeline speaks of it: lines counted from 1, the end
// position on the line after the view's own final line feed.
namespace kestrova::log_view {

// Line number of the end position: the number of line feeds in the view plus one, counting the
// view's own final line feed.
int end_line(const QPlainTextEdit& view);

// Bottom edge of the visible part over the height of the whole content; 1 when all of it fits.
double visible_bottom_fraction(const QPlainTextEdit& view);

// Deletes from the start of line 1 up to the start of line `line` (lines 1 to line - 1).
void delete_leading_lines(QPlainTextEdit& view, int line);

}  // namespace kestrova::log_view
