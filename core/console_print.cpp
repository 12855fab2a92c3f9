/*
 * Points std::cout and std::cerr at one stream buffer, which cuts output into lines and hands each
 * line to the installed routine. When no routine is installed, lines go to the real standard
 * output instead. The routine is kept in a shared pointer under a mutex and copied out before each
 * call, so a running call keeps its routine alive even if uninstall drops it. install saves the
 * real buffers only when none are saved, so repeated installs only swap the routine.
 */
#include "core/console_print.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>

namespace kestrova::console {
namespace {

std::mutex routine_mutex;
std::shared_ptr<const Routine> current_routine;

std::shared_ptr<const Routine> routine_copy() {
    std::lock_guard lock(routine_mutex);
    return current_routine;
}

// Collects what a thread writes to std::cout or std::cerr and hands over each finished line.
// The pending text is per thread so that lines of two threads never mix.
class LineForwardingBuffer final : public std::streambuf {
  protected:
    // Handles a single character. End-of-file is answered with a non-eof value, meaning success,
    // and nothing is written.
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        put_char(traits_type::to_char_type(ch));
        return ch;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) {
            put_char(text[i]);
        }
        return count;
    }

    // Runs on a flush. Text written without a trailing newline is sent as a message of its own.
    int sync() override {
        std::string& pending = pending_text();
        if (!pending.empty()) {
            std::string message;
            message.swap(pending);
            write_message(message);
        }
        return 0;
    }

  private:
    static std::string& pending_text() {
        thread_local std::string pending;
        return pending;
    }

    // A newline ends the message and is not part of it. An empty line still sends an empty
    // message.
    static void put_char(char ch) {
        std::string& pending = pending_text();
        if (ch == '\n') {
            std::string message;
            message.swap(pending);
            write_message(message);
        } else {
            pending += ch;
        }
    }
};

LineForwardingBuffer forwarding_buffer;
std::streambuf* original_cout = nullptr;
std::streambuf* original_cerr = nullptr;

}  // namespace

void install(Routine routine) {
    {
        std::lock_guard lock(routine_mutex);
        current_routine = std::make_shared<const Routine>(std::move(routine));
        if (original_cout == nullptr) {
            original_cout = std::cout.rdbuf(&forwarding_buffer);
            original_cerr = std::cerr.rdbuf(&forwarding_buffer);
        }
    }
}

void uninstall() {
    std::lock_guard lock(routine_mutex);
    current_routine.reset();
    if (original_cout != nullptr) {
        std::cout.rdbuf(original_cout);
        std::cerr.rdbuf(original_cerr);
        original_cout = nullptr;
        original_cerr = nullptr;
    }
}

void write_message(const std::string& message) {
    // The routine is copied under the lock but called outside it, so a routine that prints or
    // installs again does not block on routine_mutex.
    if (const auto routine = routine_copy()) {
        (*routine)(message);
        return;
    }
    // The fallback writes to C stdout rather than std::cout, so it never passes back through the
    // forwarding buffer.
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace kestrova::console
