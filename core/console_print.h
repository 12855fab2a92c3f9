#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <type_traits>

namespace kestrova::console {

// Options a console print may carry (separator, line end, target stream, flushing). The log
// routine ignores all of them: every print is exactly one log message.
struct PrintOptions {
    std::string sep = " ";
    std::string end = "\n";
    bool to_stderr = false;
    bool flush = false;
};

using Routine = std::function<void(const std::string& message)>;

// From now on std::cout and std::cerr hand every line they receive to `routine`, and print()
// calls it directly; nothing reaches the real console. Child processes keep the real streams.
void install(Routine routine);
// Puts the real console back (used when a controller goes away, in tests).
void uninstall();
// Hands one message to the installed routine, or writes it to the real standard output.
void write_message(const std::string& message);

namespace detail {
template <typename T>
void append_value(std::ostringstream& out, bool& first, const T& value) {
    if constexpr (!std::is_same_v<std::decay_t<T>, PrintOptions>) {
        if (!first) {
            out << ' ';
        }
        first = false;
        if constexpr (std::is_same_v<std::decay_t<T>, bool>) {
            out << (value ? "True" : "False");
        } else {
            out << value;
        }
    }
}
}  // namespace detail

// The program's console print: values in their text form joined by single blanks; a
// PrintOptions argument anywhere among them is ignored.
template <typename... Values>
void print(const Values&... values) {
    std::ostringstream out;
    [[maybe_unused]] bool first = true;
    (detail::append_value(out, first, values), ...);
    write_message(out.str());
}

}  // namespace kestrova::console
