#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova {
class AgentGUI;
}

namespace kestrova::testing {

// One owner action that waits on something slow, set up and ready to be started: the window
// must keep answering while it runs.
class SlowFlow {
  public:
    virtual ~SlowFlow() = default;
    virtual AgentGUI& gui() = 0;
    // Presses the flow's button.
    virtual void start() = 0;
    virtual bool finished() = 0;
    // The flow waits at least this long, so a run that ended sooner did not meet the stall.
    virtual std::chrono::milliseconds least_duration() const = 0;
};

struct SlowFlowKind {
    const char* name;
    std::function<std::unique_ptr<SlowFlow>()> make;
};

// The slow flows this platform can set up: all four on Linux; under Windows (Wine) the ones
// that need no development backend, relay or Docker engine.
std::vector<SlowFlowKind> slow_flows();

}  // namespace kestrova::testing
