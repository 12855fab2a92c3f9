#pragma once

#include <QObject>
#include <cstddef>
#include <functional>

class QWidget;

namespace kestrova {

// Asks before the main window closes while sessions are served: closing ends their tunnels, so
// their renters are cut off until the agent runs again. Owned by the window.
class CloseGuard : public QObject {
    Q_OBJECT

  public:
    CloseGuard(QWidget* window, std::function<std::size_t()> served_sessions);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    std::function<std::size_t()> served_sessions_;
};

}  // namespace kestrova
