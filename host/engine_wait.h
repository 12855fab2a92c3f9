#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include "core/background_threads.h"
#include "host/docker_commands.h"

namespace kestrova::host {

// Waits, on a thread of its own, until the container engine answers: a program started at login
// may be up before the engine is (Docker Desktop starts after the owner logs in). The engine is
// asked every `pause`; `waiting` comes once when the first ask finds it down, `engineUp` when it
// answers. Works from the thread the object lives on, whose event loop receives the signals.
class EngineWait : public QObject {
    Q_OBJECT

  public:
    struct Setup {
        ThreadStarter start_thread;
        std::chrono::milliseconds pause{3000};
        std::string client = docker::session_client;
    };

    explicit EngineWait(Setup setup, QObject* parent = nullptr);
    ~EngineWait() override;

    // Starts waiting; a wait under way is cancelled first.
    void start();
    // Nothing more is reported from a wait started before.
    void cancel();
    bool waiting_now() const { return stop_ != nullptr; }

  signals:
    void waiting(const QString& reason);
    void engineUp();

  private:
    Setup setup_;
    std::shared_ptr<StopSignal> stop_;  // of the wait under way; null when none
};

}  // namespace kestrova::host
