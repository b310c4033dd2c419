#include "app/command_dispatcher.h"

namespace quillet::app {

namespace {

// Parameters, not lambda captures: the coroutine frame must own what it uses.
boost::asio::awaitable<void> run_async(CommandDispatcher::AsyncBody body, json::Json args,
                                       platform::CommandReply reply) {
    reply(co_await body(std::move(args)));
}

}  // namespace

namespace {

// "`cfg`: duplicate field `hotkey`", as a decoding error of that argument reads; a repeated
// argument name is named on its own.
Error duplicate_error(const json::DuplicateKey& duplicate) {
    if (duplicate.path.empty())
        return json::duplicate_key_error(duplicate.key);
    return Error("`" + duplicate.path.front() + "`", json::duplicate_key_error(duplicate.key));
}

}  // namespace

Error CommandDispatcher::argument_error(const std::string& command, const Error& detail) {
    return Error("invalid args for command `" + command + "`: " + detail.to_string());
}

void CommandDispatcher::dispatch(platform::CommandRequest request, platform::CommandReply reply) {
    auto found = m_commands.find(request.command);
    if (found == m_commands.end()) {
        reply(Error("unknown command `" + request.command + "`"));
        return;
    }
    if (request.args.is_null())
        request.args = json::Json::object();
    if (!request.args.is_object()) {
        reply(argument_error(request.command, Error("arguments must be an object")));
        return;
    }
    // A key named twice leaves the argument ambiguous; the settings file refuses the same.
    if (!request.duplicates_in_args.empty()) {
        reply(argument_error(request.command, duplicate_error(request.duplicates_in_args.front())));
        return;
    }
    const Command& command = found->second;
    if (command.kind == CommandKind::Sync) {
        reply(command.sync(CommandArgs(request.args)));
        return;
    }
    m_runtime.spawn(run_async(command.async, std::move(request.args), std::move(reply)));
}

}  // namespace quillet::app
