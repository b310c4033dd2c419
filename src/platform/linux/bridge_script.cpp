/*
 * Builds the JavaScript that gives a page its `window.quillet` object and keeps the finished text
 * for later calls. In the page, a call takes the next id, parks its promise in `pending` and posts
 * JSON text; the answer comes in through `__quilletReceive`, which finds the promise by that id,
 * removes it and settles it. A message without a numeric id but with an event name goes to the
 * listeners registered for that name. The promise is stored before posting, and a post that throws
 * takes it out again. A second run in the same page returns at once, because `window.quillet` is
 * already there.
 */
#include "platform/linux/bridge_script.h"

#include "platform/linux/bridge_protocol.h"

namespace quillet::platform::linux_desktop {

namespace {

// Names shared with the native side are filled in from bridge_protocol.h.
constexpr const char* SCRIPT_TEMPLATE = R"JS((() => {
  'use strict';
  if (window.quillet) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers['@CHANNEL@'] : undefined;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const errorText = (e) => (e && typeof e.message === 'string') ? e.message : String(e);

  function request(command, args) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('the native bridge is not available');
        return;
      }
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({
          id,
          command: String(command),
          args: (args === undefined || args === null) ? {} : args,
        });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      pending.set(id, {resolve, reject});
      try {
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(errorText(e));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('the handler must be a function');
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    // One entry per registration, so the same function listening twice is removed once per call.
    const entry = {handler};
    entries.add(entry);
    return () => {
      entries.delete(entry);
    };
  }

  function deliver(name, payload) {
    const entries = listeners.get(name);
    if (!entries) return;
    for (const entry of Array.from(entries)) {
      try {
        entry.handler(payload);
      } catch (e) {
        // One failing listener must not keep the event from the others; the error still surfaces.
        setTimeout(() => { throw e; });
      }
    }
  }

  function receive(text) {
    const message = JSON.parse(text);
    if (typeof message !== 'object' || message === null) return;
    if (typeof message.id === 'number') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (Object.prototype.hasOwnProperty.call(message, 'error')) call.reject(message.error);
      else call.resolve(message.result === undefined ? null : message.result);
      return;
    }
    if (typeof message.event === 'string') deliver(message.event, message.payload);
  }

  Object.defineProperty(window, '__quilletReceive', {value: receive});
  Object.defineProperty(window, 'quillet', {
    enumerable: true,
    value: Object.freeze({
      platform: 'linux',
      invoke: (command, args) => request(command, args),
      listen,
      emit: (event, payload) => request('@EMIT@', {
        event: String(event),
        payload: payload === undefined ? null : payload,
      }),
      window: Object.freeze({
        hide: () => request('@WINDOW_HIDE@', {}),
        setSize: (width, height) => request('@WINDOW_SET_SIZE@', {width, height}),
        onMoved: (handler) => listen('@WINDOW_MOVED@', handler),
      }),
      app: Object.freeze({
        version: () => request('@APP_VERSION@', {}),
      }),
      permissions: Object.freeze({
        request: (kind) => request('@PERMISSIONS_REQUEST@', {kind}),
      }),
    }),
  });
})();
)JS";

// Replaces every occurrence in place. The search resumes after the inserted text, at + to.size(),
// so a replacement that contained its own placeholder would not be expanded again and the loop
// still ends. `from` must not be empty, since an empty string is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The placeholders stand inside single-quoted JavaScript strings and the values go in unescaped,
// so a constant with a quote, a backslash or a line break would break the script. None of the
// present values contains '@', so the order of the replacements does not matter. A new placeholder
// in the template needs its own line here.
std::string build_script() {
    std::string script = SCRIPT_TEMPLATE;
    replace_all(script, "@CHANNEL@", BRIDGE_CHANNEL);
    replace_all(script, "@EMIT@", COMMAND_EMIT);
    replace_all(script, "@WINDOW_HIDE@", COMMAND_WINDOW_HIDE);
    replace_all(script, "@WINDOW_SET_SIZE@", COMMAND_WINDOW_SET_SIZE);
    replace_all(script, "@WINDOW_MOVED@", EVENT_WINDOW_MOVED);
    replace_all(script, "@APP_VERSION@", COMMAND_APP_VERSION);
    replace_all(script, "@PERMISSIONS_REQUEST@", COMMAND_PERMISSIONS_REQUEST);
    return script;
}

}  // namespace

const std::string& bridge_script() {
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid between calls. The language makes this initialisation happen once even when threads
    // race to it.
    static const std::string script = build_script();
    return script;
}

}  // namespace quillet::platform::linux_desktop
