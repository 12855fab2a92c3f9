#pragma once

#include <functional>
#include <string>
#include <utility>

namespace kestrova {

// A text bound to a control: reading it reads the control, writing it changes what the control
// shows. Used on the UI thread only, like the control itself.
class TextVariable {
  public:
    using Getter = std::function<std::string()>;
    using Setter = std::function<void(const std::string&)>;

    void bind(Getter getter, Setter setter) {
        getter_ = std::move(getter);
        setter_ = std::move(setter);
    }
    std::string get() const { return getter_ ? getter_() : std::string(); }
    void set(const std::string& text) const {
        if (setter_) {
            setter_(text);
        }
    }

  private:
    Getter getter_;
    Setter setter_;
};

}  // namespace kestrova
