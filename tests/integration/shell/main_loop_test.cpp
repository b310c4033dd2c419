// The main loop and the hand-over to the main thread.
#include <glib.h>

#include "shell_fixture.h"

namespace quillet::test {
namespace {

class MainLoop : public ShellFixture {
  protected:
    // A loop that never ends would hang the suite: end it with a code no test expects.
    int run_guarded() {
        guint guard = g_timeout_add_seconds(
            20,
            [](gpointer shell) -> gboolean {
                (void)static_cast<platform::Shell*>(shell)->quit(-99);
                return G_SOURCE_REMOVE;
            },
            m_shell.get());
        int code = m_shell->run_main_loop();
        g_source_remove(guard);
        return code;
    }
};

TEST_F(MainLoop, WorkHandedOverBeforeQuitStillRuns) {
    const auto main_thread = std::this_thread::get_id();
    std::vector<int> order;
    bool ran_elsewhere = false;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            auto handed = m_shell->run_on_main([&, i] {
                ran_elsewhere = ran_elsewhere || std::this_thread::get_id() != main_thread;
                order.push_back(i);
            });
            EXPECT_TRUE(handed.has_value());
        }
        EXPECT_TRUE(m_shell->quit(7).has_value());
    });
    worker.join();
    EXPECT_EQ(run_guarded(), 7);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(ran_elsewhere);
}

TEST_F(MainLoop, QuitFromAnotherThreadWhileRunning) {
    std::thread worker;
    ASSERT_TRUE(m_shell
                    ->run_on_main([&] {
                        worker = std::thread([&] { EXPECT_TRUE(m_shell->quit(5).has_value()); });
                    })
                    .has_value());
    EXPECT_EQ(run_guarded(), 5);
    worker.join();
}

TEST_F(MainLoop, QuitBeforeTheLoopRunsStillEndsIt) {
    ASSERT_TRUE(m_shell->quit(3).has_value());
    EXPECT_EQ(run_guarded(), 3);

    // Handled while someone else drives the main context: the next run ends at once.
    ASSERT_TRUE(m_shell->quit(4).has_value());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(run_guarded(), 4);
}

TEST_F(MainLoop, HandOverFromTheMainThreadRunsLater) {
    bool ran = false;
    ASSERT_TRUE(m_shell->run_on_main([&] { ran = true; }).has_value());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(run_until([&] { return ran; }));
    EXPECT_TRUE(m_shell->run_on_main({}).is_error());
}

}  // namespace
}  // namespace quillet::test
