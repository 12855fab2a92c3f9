/*
 * Runs the agent test program as a child process for one AgentWorld. The world's password,
 * settings path and network plan, along with the start mode, reach it through its environment, and
 * the API base, ledger path and e-mail go as arguments. Merged stdout and stderr are collected
 * only as wait_for_output reads them, so output() holds what earlier waits gathered. Requests
 * travel through a file in the world's data folder that the program polls and removes; ask waits
 * for that removal, and screenshot builds on ask. start can run again after kill, each time with a
 * fresh QProcess and cleared output.
 */
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <memory>

#include "tests/agent/agent_world.h"

namespace kestrova::testing {

// The agent program of this world's owner, backend and ledger.
class AgentProcess {
  public:
    // `start_mode` and `extra` go to the program's environment (see agent_process_main.cpp).
    explicit AgentProcess(AgentWorld& world, QString start_mode = {},
                          QProcessEnvironment extra = {})
        : world_(world), start_mode_(std::move(start_mode)), extra_(std::move(extra)) {}
    // Killing on destruction keeps a failed test from leaving an agent running.
    ~AgentProcess() { kill(); }

    void start() {
        output_.clear();
        process_ = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTROVA_TEST_OWNER_PASSWORD", QString::fromStdString(world_.password));
        environment.insert("KESTROVA_TEST_SCREENSHOT_REQUEST", screenshot_request());
        environment.insert("KESTROVA_TEST_SETTINGS_PATH",
                           QString::fromStdString(world_.settings_path));
        const auto& plan = world_.network_plan;
        environment.insert(
            "KESTROVA_TEST_NETWORK_PLAN",
            QString::fromStdString(plan.network + "," + plan.bridge + "," + plan.chain));
        if (!start_mode_.isEmpty()) {
            environment.insert("KESTROVA_TEST_START", start_mode_);
        }
        // Extra variables are inserted after the standard ones, so a name in `extra_` overrides
        // them.
        for (const QString& name : extra_.keys()) {
            environment.insert(name, extra_.value(name));
        }
        // Removals come last, so a removed name is gone even when it was set above or inherited
        // from the system environment.
        for (const QString& name : removed_) {
            environment.remove(name);
        }
        process_->setProcessEnvironment(environment);
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->start(
            QStringLiteral(AGENT_PROCESS_PATH),
            {QString::fromStdString(world_.backend.api_base()),
             QString::fromStdString(world_.ledger_path), QString::fromStdString(world_.email)});
        // On failure QVERIFY records it and returns from start only.
        QVERIFY(process_->waitForStarted());
    }

    // SIGKILL: nothing of the program runs after it.
    void kill() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(10000);
        }
    }

    // Polls in 200 ms steps, appending what arrived, until `text` appears anywhere in the output
    // gathered since start. The limit is checked before each wait, so a call can run about 200 ms
    // past it. Text already seen by an earlier call returns true at once.
    bool wait_for_output(const QString& text, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (!output_.contains(text)) {
            if (timer.elapsed() > limit.count()) {
                return false;
            }
            process_->waitForReadyRead(200);
            output_ += QString::fromUtf8(process_->readAll());
        }
        return true;
    }

    const QString& output() const { return output_; }

    void set_start_mode(const QString& mode) { start_mode_ = mode; }
    // Variables the next start goes without.
    void set_removed_environment(QStringList names) { removed_ = std::move(names); }

    // Has the program save its window (or with `whole_screen` the screen) as the screenshot
    // `name` (see agent_process_main.cpp).
    void screenshot(const QString& name, bool whole_screen = false) {
        const QString path = screenshot_path(name);
        // An old file is removed first so the existence check below sees only the new screenshot.
        QFile::remove(path);
        ask(whole_screen ? QStringLiteral("screen ") + path : path);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        qInfo("screenshot: %s", qPrintable(path));
    }

    // Has the program do `what` (see agent_process_main.cpp) and waits until it took it.
    void ask(const QString& what) {
        QFile request(screenshot_request());
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.write(what.toUtf8());
        request.close();
        // The program deletes the request once handled, so its disappearance marks the request as
        // taken.
        QTRY_VERIFY_WITH_TIMEOUT(!request.exists(), 10000);
    }

  private:
    QString screenshot_request() const {
        return QString::fromStdString(world_.data_folder.path()) +
               QStringLiteral("/screenshot-request");
    }

    AgentWorld& world_;
    QString start_mode_;
    QProcessEnvironment extra_;
    QStringList removed_;
    std::unique_ptr<QProcess> process_;
    QString output_;
};

}  // namespace kestrova::testing
