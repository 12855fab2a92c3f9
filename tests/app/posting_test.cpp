// Changes posted to the UI thread from any thread: they run there, in posting order, after
// their delay, also when posted before the UI loop runs.
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <mutex>
#include <thread>
#include <vector>

#include "app/agent_gui.h"
#include "app/dialogs.h"

using kestrova::AgentGUI;
using kestrova::AgentGUIOptions;

// Each case gets a fresh controller without the start-up prerequisite check, built in init and
// destroyed in cleanup.
class PostingTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        AgentGUIOptions options;
        options.check_prerequisites_at_start = false;
        gui = std::make_unique<AgentGUI>(options);
    }
    void cleanup() { gui.reset(); }

    void posts_from_several_threads_run_on_the_ui_thread_in_posting_order() {
        std::mutex order_mutex;
        int next_ticket = 0;
        std::vector<int> ran;
        bool all_on_ui_thread = true;
        QThread* ui_thread = QThread::currentThread();

        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            // Four threads post 100 changes each, 400 in all. The shared mutex makes ticket order
            // and posting order the same.
            posters.emplace_back([&] {
                for (int i = 0; i < 100; ++i) {
                    // The ticket and the post are taken together, so tickets are posting order.
                    std::lock_guard lock(order_mutex);
                    const int ticket = next_ticket++;
                    gui->post([&, ticket] {
                        all_on_ui_thread =
                            all_on_ui_thread && QThread::currentThread() == ui_thread;
                        ran.push_back(ticket);
                    });
                }
            });
        }
        for (auto& poster : posters) {
            poster.join();
        }
        // Nothing runs until the UI loop does.
        QVERIFY(ran.empty());
        // The posts wait until QTRY_COMPARE spins the event loop. Then every change must have run
        // on the thread that created the controller, with tickets 0 to 399 in order.
        QTRY_COMPARE(ran.size(), std::size_t{400});
        QVERIFY(all_on_ui_thread);
        for (int i = 0; i < 400; ++i) {
            QCOMPARE(ran[static_cast<std::size_t>(i)], i);
        }
    }

    void a_delayed_post_waits_and_does_not_hold_up_later_ones() {
        std::vector<std::string> ran;
        QElapsedTimer clock;
        clock.start();
        qint64 delayed_at = -1;
        std::thread([&] {
            // The 300 ms post is made first and the immediate one second. The immediate one must
            // still run first, and the delayed one no earlier than 290 ms after the clock started,
            // which allows for coarse timers.
            gui->post(
                [&] {
                    ran.push_back("delayed");
                    delayed_at = clock.elapsed();
                },
                300);
            gui->post([&] { ran.push_back("at once"); });
        }).join();
        QTRY_COMPARE(ran.size(), std::size_t{2});
        QCOMPARE(ran[0], std::string("at once"));
        QCOMPARE(ran[1], std::string("delayed"));
        QVERIFY(delayed_at >= 290);
    }

    void a_failing_change_does_not_stop_later_ones() {
        bool later_ran = false;
        // The thrown exception must not stop the queue: the next posted change still runs.
        gui->post([] { throw std::runtime_error("broken change"); });
        gui->post([&] { later_ran = true; });
        QTRY_VERIFY(later_ran);
    }

    void dialogs_are_answered_by_the_responder() {
        std::vector<kestrova::dialogs::Request> asked;
        // The responder stands in for every dialog and records each request. It answers 150 to
        // integer input and 0 to anything else.
        kestrova::dialogs::set_responder([&](const kestrova::dialogs::Request& request) {
            asked.push_back(request);
            return std::optional<int>(request.kind == kestrova::dialogs::Kind::integer_input ? 150
                                                                                             : 0);
        });
        kestrova::dialogs::show_error(gui->window(), "Error", "Please login first");
        kestrova::dialogs::show_warning(gui->window(), "Warning", "Agent is already running");
        const auto price = kestrova::dialogs::ask_integer(gui->window(), "GPU Price",
                                                          "Enter price per hour (NPR):", 1, 10000);
        // The empty responder is restored before the checks, so a failing comparison cannot leave
        // the recording one in place.
        kestrova::dialogs::set_responder({});
        QCOMPARE(asked.size(), std::size_t{3});
        QVERIFY(asked[0].kind == kestrova::dialogs::Kind::error);
        QCOMPARE(asked[0].title, std::string("Error"));
        QCOMPARE(asked[1].text, std::string("Agent is already running"));
        QCOMPARE(asked[2].minimum, 1);
        QCOMPARE(asked[2].maximum, 10000);
        QCOMPARE(price, std::optional<int>(150));
    }

    void an_out_of_bounds_answer_never_comes_back() {
        // 0 is below the minimum of 1, so ask_integer must return no value instead of the answer.
        kestrova::dialogs::set_responder(
            [](const kestrova::dialogs::Request&) { return std::optional<int>(0); });
        const auto price =
            kestrova::dialogs::ask_integer(gui->window(), "GPU Price", "p", 1, 10000);
        kestrova::dialogs::set_responder({});
        QVERIFY(!price.has_value());
    }

  private:
    std::unique_ptr<AgentGUI> gui;
};

QTEST_MAIN(PostingTest)
#include "posting_test.moc"
