/*
 * Builds the JSON objects that describe an update's progress, told apart by their "state" member,
 * and publishes them through a slot that remembers the last one.
 */
#include "services/update/update_state.h"

namespace quillet::services::update {

void UpdateStateSlot::publish(json::OrderedJson state, platform::Shell& shell) {
    // Stored before the event goes out, so a page that calls for the current state on receiving it
    // does not find the older one.
    m_state.set(state);
    (void)shell.emit("update_state", state);
}

json::OrderedJson available_state(const std::string& version, const std::vector<std::string>& notes,
                                  bool urgent, InstalledBy installed_by) {
    json::OrderedJson state;
    state["state"] = "available";
    state["version"] = "v" + version;
    state["notes"] = notes;
    state["urgent"] = urgent;
    // Left out rather than set to false when the program installs itself.
    if (installed_by == InstalledBy::PackageManager)
        state["package_managed"] = true;
    return state;
}

json::OrderedJson downloading_state(int percent) {
    json::OrderedJson state;
    state["state"] = "downloading";
    state["percent"] = percent;
    return state;
}

json::OrderedJson ready_state() {
    json::OrderedJson state;
    state["state"] = "ready";
    state["percent"] = 100;
    return state;
}

json::OrderedJson restarting_state() {
    json::OrderedJson state;
    state["state"] = "restarting";
    return state;
}

}  // namespace quillet::services::update
