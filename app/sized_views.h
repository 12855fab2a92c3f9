#pragma once

#include <QPlainTextEdit>
#include <QTreeWidget>

namespace kestrova {

// A multi-line text view whose natural size is given in characters and lines of its font, with
// its vertical scroll bar always at its right.
class TextView final : public QPlainTextEdit {
  public:
    TextView(int width_chars, int height_lines, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int width_chars_;
    int height_lines_;
};

// A list view whose natural height is a number of rows.
class RowsListView final : public QTreeWidget {
  public:
    explicit RowsListView(int height_rows, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  private:
    int height_rows_;
};

}  // namespace kestrova
