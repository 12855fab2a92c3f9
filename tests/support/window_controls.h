#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <string>
#include <thread>

#include "agent/agent_runtime.h"
#include "app/agent_gui.h"
#include "app/sized_views.h"
#include "backend/account.h"
#include "backend/gpu_registration.h"
#include "readiness/readiness_service.h"

// Window tests reach the controls as the owner does: by their object names.
namespace kestrova::testing {

// Null when the window has no such control (yet).
template <typename Control>
Control* control(const AgentGUI& gui, const char* name) {
    return gui.window()->findChild<Control*>(QString::fromUtf8(name));
}

inline std::string progress_text(const AgentGUI& gui) {
    return control<QLabel>(gui, "progress_label")->text().toStdString();
}

inline void set_progress_text(const AgentGUI& gui, const std::string& text) {
    control<QLabel>(gui, "progress_label")->setText(QString::fromStdString(text));
}

inline std::string entry_text(const AgentGUI& gui, const char* name) {
    return control<QLineEdit>(gui, name)->text().toStdString();
}

inline void set_entry_text(const AgentGUI& gui, const char* name, const std::string& text) {
    control<QLineEdit>(gui, name)->setText(QString::fromStdString(text));
}

// Runs the UI loop until `done` holds or `limit_ms` has passed; true when it holds.
template <typename Condition>
bool run_until(Condition done, int limit_ms = 60000) {
    const QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    return true;
}

// Waits until no flow that a button started is still under way: sign-in, detection or
// registration, and a Stop's ending of tunnels.
inline bool settle_flows(AgentGUI& gui, int limit_ms = 120000) {
    return run_until(
        [&gui] {
            return !gui.account().signing_in() && !gui.registration().busy() &&
                   !gui.runtime().is_stopping();
        },
        limit_ms);
}

}  // namespace kestrova::testing
