/*
 * Defines window scenarios whose action takes seconds, made slow by a delayed scripted program, a
 * stalling proxy, a socket that never answers or a tunnel restart in a live agent world. Each flow
 * builds its own window in its constructor, clicks one button in start(), and reports through
 * finished() when the slow work is over. least_duration() gives a time just under the delay it
 * sets up. slow_flows lists them as titled factories, adding the socket, signal and process-based
 * flows only off Windows.
 */
#include "tests/freeze/slow_flows.h"

#include <QDialog>
#include <QPushButton>

#include "app/agent_gui.h"
#include "tests/support/fake_programs.h"
#include "tests/support/window_controls.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "tests/agent/agent_world.h"
#include "tests/support/process_table.h"
#include "tests/support/stalling_proxy.h"
#endif

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* nvidia_card = "NVIDIA GeForce RTX 3070, 8188 MiB, 546.33\n";

// Shared base options; each flow changes only what its slow step needs.
AgentGUIOptions window_options() {
    AgentGUIOptions options;
    options.check_prerequisites_at_start = false;
    options.api_base = "http://127.0.0.1:9/api";  // nothing answers there
    return options;
}

// Sets a token and host id 1, then emits signedIn so the window reacts as after a login, without
// any request.
void show_signed_in(AgentGUI& gui) {
    gui.account().set_credentials_for_testing("access-token", 1);
    emit gui.account().signedIn();
}

// Detect GPU with an nvidia-smi that takes 3 s to answer.
class SlowDetection : public SlowFlow {
  public:
    SlowDetection() : gui_(window_options()) {
        // The scripted GPU tool exits 0 with the card line after a 3 s delay; least_duration is
        // 2500 ms, just under that.
        fakes_.add_scripted("nvidia-smi", {}, {0, nvidia_card, "", 3.0});
        show_signed_in(gui_);
    }
    AgentGUI& gui() override { return gui_; }
    void start() override { control<QPushButton>(gui_, "detect_gpu_button")->click(); }
    bool finished() override { return !gui_.registration().busy(); }
    std::chrono::milliseconds least_duration() const override { return 2500ms; }

  private:
    // Declared before gui_, so the fake programs are built first and outlive the window on
    // destruction.
    FakePrograms fakes_;
    AgentGUI gui_;
};

// Settings... with an engine that takes 3 s to say it cannot tell its size: the dialog opens once
// it has answered.
class SlowSettings : public SlowFlow {
  public:
    SlowSettings() : gui_(options()) {
        // The scripted engine program exits 1 with "engine busy" after 3 s. finished() becomes
        // true only once the settings dialog exists.
        fakes_.add_scripted("docker", {}, {1, "", "engine busy", 3.0});
    }
    AgentGUI& gui() override { return gui_; }
    void start() override { control<QPushButton>(gui_, "settings_button")->click(); }
    bool finished() override { return control<QDialog>(gui_, "settings_dialog") != nullptr; }
    std::chrono::milliseconds least_duration() const override { return 2500ms; }

  private:
    AgentGUIOptions options() const {
        AgentGUIOptions options = window_options();
        options.settings_path = folder_.path() + "/settings.ini";
        return options;
    }

    FakePrograms fakes_;
    // folder_ must stay declared before gui_: members are built in declaration order, and the gui_
    // initializer calls options(), which reads folder_'s path.
    TemporaryDirectory folder_;
    AgentGUI gui_;
};

#ifndef _WIN32

// Login through a proxy that holds the sign-in request for 4 s.
class StalledSignIn : public SlowFlow {
  public:
    // backend_ is declared before proxy_, so its port is valid when the proxy is built in front of
    // it.
    StalledSignIn() : proxy_(backend_.port()) {
        backend_.create_owner("owner@kestrova.test", "owner-password");
        AgentGUIOptions options = window_options();
        options.api_base = "http://127.0.0.1:" + std::to_string(proxy_.port()) + "/api";
        gui_ = std::make_unique<AgentGUI>(options);
        set_entry_text(*gui_, "email_entry", "owner@kestrova.test");
        set_entry_text(*gui_, "password_entry", "owner-password");
        // Only the next login POST is held, for 4 s; the least duration of 3.5 s stays below that.
        proxy_.stall_next("POST /api/auth/login/", 4000ms);
    }
    AgentGUI& gui() override { return *gui_; }
    void start() override { control<QPushButton>(*gui_, "login_button")->click(); }
    bool finished() override { return !gui_->account().signing_in(); }
    std::chrono::milliseconds least_duration() const override { return 3500ms; }

  private:
    DevBackend backend_;
    StallingProxy proxy_;
    std::unique_ptr<AgentGUI> gui_;
};

// Register GPU whose first geolocation service accepts the connection and never answers.
class StalledGeolocation : public SlowFlow {
  public:
    StalledGeolocation() {
        // The socket listens but never accepts, so connections complete in the backlog and the
        // window's request gets no answer at all.
        silent_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(silent_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(silent_, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(silent_, 8);  // connections complete in the backlog; nothing is ever read

        fakes_.add_scripted("nvidia-smi", {}, {0, nvidia_card, "", 0});
        AgentGUIOptions options = window_options();
        const std::string refused = "https://127.0.0.1:1";
        options.geo_service_urls = {"https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                    refused, refused};
        gui_ = std::make_unique<AgentGUI>(options);
        show_signed_in(*gui_);
    }
    ~StalledGeolocation() override {
        gui_.reset();
        ::close(silent_);
    }
    AgentGUI& gui() override { return *gui_; }
    void start() override { control<QPushButton>(*gui_, "register_gpu_button")->click(); }
    bool finished() override { return !gui_->registration().busy(); }
    std::chrono::milliseconds least_duration() const override { return 5000ms; }

  private:
    int silent_ = -1;
    FakePrograms fakes_;
    std::unique_ptr<AgentGUI> gui_;
};

// Stop while the tunnel of a served session is being restarted by an ssh that never reports its
// forward: ending that tunnel waits for the restart to give up.
class StopDuringTunnelRestart : public SlowFlow {
  public:
    StopDuringTunnelRestart() {
        // Serves a booked session on a fresh relay port. An empty result leaves ready_ false, and
        // start() then clicks nothing.
        const int relay_port = free_loopback_port();
        ready_ = !world_.serve_booked_session(relay_port).empty();
        const std::string tunnel = "-R " + std::to_string(relay_port) + ":127.0.0.1:";
        // From here on ssh is a fake that only sleeps, so the restarted tunnel never reports its
        // forward.
        world_.fakes.add("ssh", "exec sleep 60\n");
        // Killing each ssh whose command line carries this -R forward ends the live tunnel, and
        // the window restarts it with the sleeping fake.
        for (const pid_t ssh : processes_with(tunnel)) {
            ::kill(ssh, SIGKILL);
        }
        ready_ = ready_ && world_.wait_for_log(QStringLiteral("has ended; restarting it"), 20s);
        run_until([] { return false; }, 2000);  // the restart is under way after its 1 s delay
    }
    AgentGUI& gui() override { return *world_.gui; }
    void start() override {
        if (ready_) {
            control<QPushButton>(*world_.gui, "stop_agent_button")->click();
        }
    }
    bool finished() override { return !world_.gui->runtime().is_stopping(); }
    // When setup failed, the least duration becomes an hour instead of 3 s, far more than any run
    // of this flow can take.
    std::chrono::milliseconds least_duration() const override { return ready_ ? 3000ms : 1h; }

  private:
    AgentWorld world_;
    bool ready_ = false;
};

#endif

}  // namespace

// Each entry pairs a title with a factory, so every use gets a freshly built flow.
std::vector<SlowFlowKind> slow_flows() {
    std::vector<SlowFlowKind> flows = {
        {"Detect GPU with a slow nvidia-smi", [] { return std::make_unique<SlowDetection>(); }},
        {"Settings with a slow engine", [] { return std::make_unique<SlowSettings>(); }},
    };
#ifndef _WIN32
    flows.push_back(
        {"Login with a stalled sign-in", [] { return std::make_unique<StalledSignIn>(); }});
    flows.push_back({"Register GPU with a stalled geolocation service",
                     [] { return std::make_unique<StalledGeolocation>(); }});
    flows.push_back({"Stop with a tunnel being restarted",
                     [] { return std::make_unique<StopDuringTunnelRestart>(); }});
#endif
    return flows;
}

}  // namespace kestrova::testing
