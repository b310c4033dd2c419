#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "app/command_dispatcher.h"
#include "app/commands.h"
#include "settings/config_store.h"
#include "support/app_fixture.h"
#include "support/local_http_peer.h"

namespace quillet::testing {

enum class Transport { Plain, Tls };

inline std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Plain ? "Plain" : "Tls";
}

// The application's context in a private home, its commands registered, and scripted
// peers over plain HTTP or TLS with a test CA.
class ServiceFixture : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        app::register_commands(m_dispatcher, m_context);
    }

    // A peer over `transport`; a TLS peer is trusted through SSL_CERT_FILE.
    std::unique_ptr<LocalHttpPeer> make_peer(Transport transport = Transport::Plain) {
        if (transport == Transport::Plain)
            return std::make_unique<LocalHttpPeer>();
        static TempFolder folder;
        static const TestCertificates certificates = TestCertificates::make(folder.path());
        m_env.set("SSL_CERT_FILE", certificates.ca.string());
        return std::make_unique<LocalHttpPeer>(&certificates.server);
    }

    // The address of a port nobody listens on any more.
    static std::string closed_url() {
        LocalHttpPeer gone;
        return gone.base_url();
    }

    static void write_settings(const std::string& server_url, const std::string& token) {
        settings::Config config;
        config.server_url = server_url;
        config.auth_token = token;
        ASSERT_TRUE(settings::write_config(config).has_value());
    }

    // Calls a command as a page would and waits for its answer.
    ErrorOr<json::OrderedJson> call(const std::string& command,
                                    json::Json args = json::Json::object()) {
        auto settled = std::make_shared<std::promise<ErrorOr<json::OrderedJson>>>();
        auto result = settled->get_future();
        m_dispatcher.dispatch(
            {"main", command, std::move(args)},
            [settled](ErrorOr<json::OrderedJson> reply) { settled->set_value(std::move(reply)); });
        // Only a broken command takes this long; the bound keeps it from hanging the suite.
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " never answered";
            return Error("no answer");
        }
        return result.get();
    }

    // app.log with each line's time stamp replaced by "[T] ".
    std::string app_log() const {
        std::ifstream in(m_home.path() / ".local" / "state" / "quillet" / "app.log");
        std::stringstream content;
        content << in.rdbuf();
        static const std::regex stamp(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )");
        return std::regex_replace(content.str(), stamp, "[T] ");
    }

    app::CommandDispatcher m_dispatcher{m_runtime};
};

}  // namespace quillet::testing
