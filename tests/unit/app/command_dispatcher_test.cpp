/*
 * Drives a command dispatcher with small commands registered by the tests themselves and checks
 * the reply each call settles with. The fixture turns the callback-style dispatch into a blocking
 * call, so a test can read a reply like a return value. Arguments pass through the static decode
 * function of the argument struct before the command body sees them, and a counter in the fixture
 * tells whether a body ran at all. Commands have to be added before they are called, since an
 * unregistered name is itself an error reply.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/command_dispatcher.h"
#include "logging/log.h"

namespace quillet::app {
namespace {

struct PercentArgs {
    std::int64_t percent;
    static ErrorOr<PercentArgs> decode(const CommandArgs& args) { return PercentArgs{TRY(args.integer("percent", 0, 255))}; }
};

struct UrlArgs {
    std::string url;
    static ErrorOr<UrlArgs> decode(const CommandArgs& args) { return UrlArgs{TRY(args.string("url"))}; }
};

class Dispatcher : public ::testing::Test {
protected:
    // Dispatches and waits for the reply, wherever it is delivered.
    ErrorOr<json::OrderedJson> call(const std::string& command, json::Json args) {
        // The reply callback holds this promise by reference, which is sound because get() below
        // blocks until the reply has been set. A command that never replied would hang the test
        // here.
        std::promise<ErrorOr<json::OrderedJson>> settled;
        auto result = settled.get_future();
        m_dispatcher.dispatch({"main", command, std::move(args)},
                              [&settled](ErrorOr<json::OrderedJson> reply) { settled.set_value(std::move(reply)); });
        return result.get();
    }

    // Declared before the dispatcher, which takes it in its constructor and is destroyed before
    // it.
    Runtime m_runtime{log_line};
    CommandDispatcher m_dispatcher{m_runtime};
    int m_body_runs = 0;
};

TEST_F(Dispatcher, ArgumentErrorsComeBeforeTheBody) {
    m_dispatcher.add_sync<PercentArgs>("set_percent", [this](PercentArgs args) -> ErrorOr<json::OrderedJson> {
        ++m_body_runs;
        // Decoding accepts 0..255 and the body caps at 100, so 250 is accepted and becomes 100
        // while 300 never gets this far.
        return json::OrderedJson(std::min<std::int64_t>(args.percent, 100));
    });
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({})", "invalid args for command `set_percent`: missing required key `percent`"},
        {R"({"percent":300})",
         "invalid args for command `set_percent`: invalid value for `percent`: 300, expected an integer in 0..255"},
        {R"({"percent":"5"})",
         "invalid args for command `set_percent`: invalid type for `percent`: string, expected an integer in 0..255"},
        {R"({"percent":2.5})",
         "invalid args for command `set_percent`: invalid type for `percent`: floating-point number, expected an "
         "integer in 0..255"},
    };
    for (const auto& c : cases) {
        auto result = call("set_percent", json::Json::parse(c.args));
        ASSERT_TRUE(result.is_error()) << c.args;
        EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_EQ(call("set_percent", json::Json::array({5})).error().message(),
              "invalid args for command `set_percent`: arguments must be an object");
    // The four table cases and the array have all failed by now, and none of them may have entered
    // the body.
    EXPECT_EQ(m_body_runs, 0);
    EXPECT_EQ(call("set_percent", {{"percent", 250}}).value(), 100);
    EXPECT_EQ(m_body_runs, 1);
}

TEST_F(Dispatcher, AsyncBodiesRunOnTheRuntimeAndFailuresAreText) {
    m_dispatcher.add_async<UrlArgs>("fetch", [](UrlArgs args) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
        if (args.url.empty())
            co_return Error("연결 실패", Error("no address"));
        co_return json::OrderedJson(args.url + "!");
    });
    EXPECT_EQ(call("fetch", {{"url", "a"}}).value(), "a!");
    EXPECT_EQ(call("fetch", {{"url", ""}}).error().to_string(), "연결 실패: no address");
    EXPECT_EQ(call("fetch", json::Json::object()).error().message(),
              "invalid args for command `fetch`: missing required key `url`");
}

TEST_F(Dispatcher, UnknownCommandsAreRejected) {
    EXPECT_EQ(call("nope", json::Json::object()).error().message(), "unknown command `nope`");
}

TEST_F(Dispatcher, ResultsKeepTheirMemberOrder) {
    m_dispatcher.add_sync<NoArgs>("ordered", [](NoArgs) -> ErrorOr<json::OrderedJson> {
        json::OrderedJson object;
        // The keys are added in reverse alphabetical order on purpose: an object that sorted its
        // keys would print alpha first.
        object["zeta"] = 1;
        object["alpha"] = 2;
        return object;
    });
    EXPECT_EQ(call("ordered", json::Json::object()).value().dump(), R"({"zeta":1,"alpha":2})");
}

}  // namespace
}  // namespace quillet::app
