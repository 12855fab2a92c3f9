/*
 * Polls the container engine on a started thread until "info" succeeds, and reports back to the
 * object's own thread through posted calls. Each wait owns a StopSignal that is shared with its
 * thread. A posted report acts only while `stop_` still points at that same signal, so a cancelled
 * or restarted wait stays silent.
 */
#include "host/engine_wait.h"

#include <exception>

#include "core/post_to.h"
#include "host/process_runner.h"

namespace kestrova::host {
namespace {

// Empty when the engine answered; else why not, in a line.
std::string ask_engine(const std::string& client) {
    process::RunOptions options;
    options.time_limit = docker::engine_probe_time_limit;
    try {
        const auto result = process::run(docker::engine_info(client), options);
        if (result.exit_code == 0) {
            return {};
        }
        const std::string& said =
            result.standard_error.empty() ? result.standard_output : result.standard_error;
        // Only the first line is kept. When the text begins with a newline, that line is empty and
        // the fixed text takes its place.
        const std::string line = said.substr(0, said.find('\n'));
        return line.empty() ? "the engine does not answer" : line;
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace

EngineWait::EngineWait(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

EngineWait::~EngineWait() {
    cancel();
}

void EngineWait::start() {
    cancel();
    auto stop = std::make_shared<StopSignal>();
    stop_ = stop;
    // The client and pause are copied into the thread, so the loop never reads `setup_` again.
    setup_.start_thread([this, stop, client = setup_.client, pause = setup_.pause] {
        bool told = false;
        while (!stop->is_set()) {
            const std::string down = ask_engine(client);
            if (down.empty()) {
                post_to(this, [this, stop] {
                    // A start or cancel after this post has replaced or dropped `stop_`, and then
                    // the old wait emits nothing.
                    if (stop_ == stop) {
                        stop_.reset();
                        emit engineUp();
                    }
                });
                return;
            }
            // `told` keeps `waiting` to one report per wait, however many asks fail.
            if (!told) {
                told = true;
                post_to(this, [this, stop, reason = QString::fromStdString(down)] {
                    if (stop_ == stop) {
                        emit waiting(reason);
                    }
                });
            }
            stop->wait_for(pause);
        }
    });
}

void EngineWait::cancel() {
    if (stop_) {
        stop_->set();
        stop_.reset();
    }
}

}  // namespace kestrova::host
