#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/command_args.h"
#include "core/runtime.h"
#include "platform/shell.h"

namespace quillet::app {

enum class CommandKind { Sync, Async };

// Routes the pages' command calls to their bodies. Arguments are decoded before a body
// runs, and a decoding failure is the call's error. Synchronous bodies run on the main
// thread inside the dispatch; asynchronous ones run as tasks on the runtime.
class CommandDispatcher {
public:
    using SyncBody = std::function<ErrorOr<json::OrderedJson>(const CommandArgs&)>;
    using AsyncBody = std::function<boost::asio::awaitable<ErrorOr<json::OrderedJson>>(json::Json args)>;

    explicit CommandDispatcher(Runtime& runtime) : m_runtime(runtime) {}

    // `Args` has `static ErrorOr<Args> decode(const CommandArgs&)`.
    template <typename Args, typename Body>
    void add_sync(std::string name, Body body) {
        m_commands[name] = Command{CommandKind::Sync,
                                   [name, body = std::move(body)](const CommandArgs& raw) -> ErrorOr<json::OrderedJson> {
                                       auto args = Args::decode(raw);
                                       if (args.is_error())
                                           return argument_error(name, args.error());
                                       return body(args.release_value());
                                   },
                                   {}};
    }

    template <typename Args, typename Body>
    void add_async(std::string name, Body body) {
        m_commands[name] = Command{
            CommandKind::Async, {}, [name, body = std::move(body)](json::Json raw) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
                auto args = Args::decode(CommandArgs(raw));
                if (args.is_error())
                    co_return argument_error(name, args.error());
                co_return co_await body(args.release_value());
            }};
    }

    // Main thread. `reply` settles the page's promise.
    void dispatch(platform::CommandRequest request, platform::CommandReply reply);

    [[nodiscard]] bool has(const std::string& name) const { return m_commands.contains(name); }

    static Error argument_error(const std::string& command, const Error& detail);

private:
    struct Command {
        CommandKind kind;
        SyncBody sync;
        AsyncBody async;
    };

    Runtime& m_runtime;
    std::map<std::string, Command> m_commands;
};

}  // namespace quillet::app
