#include "app/log_view_geometry.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace kestrova::log_view {

int end_line(const QPlainTextEdit& view) {
    // The document's last block is the empty line after the final line feed of the text; the
    // view's own line feed comes after it.
    return view.document()->blockCount() + 1;
}

double visible_bottom_fraction(const QPlainTextEdit& view) {
    const QScrollBar* bar = view.verticalScrollBar();
    const double content = static_cast<double>(bar->maximum()) + bar->pageStep();
    if (content <= 0) {
        return 1.0;
    }
    const double bottom = static_cast<double>(bar->value()) + bar->pageStep();
    return bottom >= content ? 1.0 : bottom / content;
}

void delete_leading_lines(QPlainTextEdit& view, int line) {
    QTextDocument* document = view.document();
    const QTextBlock stop = document->findBlockByNumber(line - 1);
    if (!stop.isValid()) {
        return;
    }
    QTextCursor cursor(document);
    cursor.setPosition(0);
    cursor.setPosition(stop.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

}  // namespace kestrova::log_view
