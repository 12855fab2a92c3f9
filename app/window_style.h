#pragma once

#include <QChar>
#include <QProxyStyle>

namespace kestrova {

// The window's style: the application's own, with two changes.
// - A password entry shows `password_mask` for every character, where the style would show its
//   own (often a bullet). A style sheet would do the same, but it brings in Qt's whole
//   style-sheet engine for one property.
// - Under Fusion, a titled frame's border is drawn here as Fusion draws it. Fusion reads it from
//   a PNG, and reading any image makes Qt load every image-format plugin it finds (JPEG, GIF, ICO
//   and more, each with its library), which the window has no other use for.
class WindowStyle final : public QProxyStyle {
  public:
    explicit WindowStyle(QChar password_mask);
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* return_data) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;

  private:
    void draw_titled_frame_border(const QStyleOption& option, QPainter& painter,
                                  const QWidget* widget) const;

    QChar password_mask_;
    bool draws_titled_frames_;
};

}  // namespace kestrova
