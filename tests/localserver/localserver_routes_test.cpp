// The stand-in's own pieces: sign-in codes and sessions, its HTTP operations, the speech frames
// and its text services.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts.h"
#include "routes.h"
#include "speech_protocol.h"
#include "text_services.h"

namespace quillet::localserver {
namespace {

using Json = nlohmann::json;

class LocalRoutes : public ::testing::Test {
  protected:
    // Hands the request straight to the routes, with no socket in between. An empty token leaves
    // the authorization header out altogether, which is how the calls before sign-in are made.
    HttpReplyData call(const std::string& method, const std::string& target,
                       const std::string& body = {}, const std::string& token = {}) {
        HttpRequestData request{method, target, {}, body};
        if (!token.empty())
            request.headers["authorization"] = "Bearer " + token;
        return m_routes.handle(request);
    }

    // The whole sign-in as a client and its browser make it; the session token.
    std::string sign_in(const std::string& verifier = "verifier-1") {
        // Already percent-encoded, because it is pasted unchanged into both the query and the form
        // body. The exchange has to name the same redirect as the authorization request.
        const std::string redirect = "http%3A%2F%2F127.0.0.1%3A4567%2Fcallback";
        auto page =
            call("GET", "/o/oauth2/v2/auth?client_id=c&redirect_uri=" + redirect +
                            "&response_type=code&scope=openid&prompt=select_account&state=st%2F1"
                            "&code_challenge=" +
                            s256(verifier) + "&code_challenge_method=S256");
        // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("로컬 사용자로 로그인"), std::string::npos);
        // 22 is the length of the marker searched for, so the position lands on the first
        // character of the id. The id then runs up to the next quote.
        const auto at = page.body.find("name=\"request\" value=\"") + 22;
        const std::string request_id = page.body.substr(at, page.body.find('"', at) - at);
        auto back = call("POST", "/o/oauth2/v2/auth/approve", "request=" + request_id);
        EXPECT_EQ(back.status, 302);
        // Relies on Location being the first header of the reply.
        const std::string location = back.headers.at(0).second;
        // The state was sent as st%2F1 and has to come back in the same encoded form, so a client
        // can compare it with what it sent.
        EXPECT_TRUE(location.starts_with("http://127.0.0.1:4567/callback?state=st%2F1&code="))
            << location;
        const std::string code = decode_form(location.substr(location.find('?') + 1))["code"];
        // The page was given only s256(verifier). The verifier itself is first sent here, and the
        // exchange succeeds only if the two belong together.
        auto token = call("POST", "/token",
                          "grant_type=authorization_code&code=" + code +
                              "&client_id=c&redirect_uri=" + redirect +
                              "&client_secret=x&code_verifier=" + verifier);
        EXPECT_EQ(token.status, 200) << token.body;
        // The ID token is no session yet: it is traded here for the session token that the other
        // operations take.
        auto session = call("POST", "/auth/google",
                            Json{{"id_token", Json::parse(token.body)["id_token"]}}.dump());
        EXPECT_EQ(session.status, 200) << session.body;
        return Json::parse(session.body)["session_token"].get<std::string>();
    }

    // Declared before m_routes, which is built from it. Sessions opened or closed through the
    // routes are visible here, so tests can check both sides.
    Accounts m_accounts;
    Routes m_routes{m_accounts, ServiceOptions{std::nullopt, false}};
};

TEST_F(LocalRoutes, SignInGivesASessionThatTheOperationsAcceptUntilLogout) {
    const std::string token = sign_in();
    EXPECT_TRUE(m_accounts.is_session(token));
    auto me = call("GET", "/me", {}, token);
    EXPECT_EQ(me.status, 200);
    // Compared as parsed JSON, so the order of the keys in the reply does not matter.
    EXPECT_EQ(Json::parse(me.body),
              (Json{{"email", "local-user@quillet.localhost"}, {"sub", "local-user-0001"}}));
    // Runs of spaces shrink to one, each sentence gets a capital, and the missing final period is
    // added.
    auto polished = call("POST", "/polish",
                         R"({"system_prompt":"x","text":"hello   world. this is it"})", token);
    EXPECT_EQ(Json::parse(polished.body)["text"], "Hello world. This is it.");
    // Words are counted without regard to case: beast occurs three times and Quillet twice, so
    // Beast comes first although Quillet appears earlier.
    auto terms = call("POST", "/terms",
                      R"({"document":"Quillet uses Beast. Quillet types. beast beast"})", token);
    EXPECT_EQ(Json::parse(terms.body)["terms"], (Json{"Beast", "Quillet"}));
    EXPECT_EQ(call("POST", "/auth/logout", {}, token).status, 200);
    // Logout ends the session in the shared accounts, and from then on the same token gets 401
    // from the operations.
    EXPECT_FALSE(m_accounts.is_session(token));
    EXPECT_EQ(call("GET", "/me", {}, token).status, 401);
    EXPECT_EQ(call("POST", "/polish", R"({"text":"a"})", token).status, 401);
}

TEST_F(LocalRoutes, BadSignInsAreRefused) {
    // The rest of the query is well formed, so the redirect is the only reason left for the 400.
    const std::string good =
        "&response_type=code&state=s&code_challenge=abc&code_challenge_method=S256&client_id=c";
    // In turn: a foreign host, a path other than /callback, https in place of http, and no address
    // at all.
    for (const std::string redirect :
         {"http%3A%2F%2Fevil.example%2Fcallback", "http%3A%2F%2F127.0.0.1%3A80%2Fother",
          "https%3A%2F%2F127.0.0.1%3A80%2Fcallback", ""})
        EXPECT_EQ(call("GET", "/o/oauth2/v2/auth?redirect_uri=" + redirect + good).status, 400)
            << redirect;
    EXPECT_EQ(call("POST", "/o/oauth2/v2/auth/approve", "request=req-unknown").status, 400);
    EXPECT_EQ(call("POST", "/token", "grant_type=authorization_code&code=4/nope").status, 400);
    // Readable JSON with an unknown ID token is a failed sign-in, 401. A body that cannot be
    // parsed is a bad request, 400, as the next line shows.
    EXPECT_EQ(call("POST", "/auth/google", R"({"id_token":"forged"})").status, 401);
    EXPECT_EQ(call("POST", "/auth/google", "not json").status, 400);
}

TEST(LocalAccounts, ACodeIsGoodOnceAndOnlyWithItsVerifierClientAndRedirect) {
    Accounts accounts;
    // The last field is the challenge, the S256 of the verifier "right". Redeeming takes the plain
    // verifier.
    const AuthorizationRequest request{"client", "http://127.0.0.1:1/callback", "s", s256("right")};
    const std::string code = accounts.issue_code(request);
    // A failed attempt uses the code up as well, so the right verifier no longer helps on the next
    // line. That is why each later case issues a fresh code.
    EXPECT_FALSE(accounts.redeem_code(code, "client", "http://127.0.0.1:1/callback", "wrong"));
    EXPECT_FALSE(accounts.redeem_code(code, "client", "http://127.0.0.1:1/callback", "right"))
        << "used up";
    const std::string second = accounts.issue_code(request);
    // Everything but the client matches here, so the refusal can only come from the client.
    EXPECT_FALSE(accounts.redeem_code(second, "other", "http://127.0.0.1:1/callback", "right"));
    const std::string third = accounts.issue_code(request);
    auto id_token = accounts.redeem_code(third, "client", "http://127.0.0.1:1/callback", "right");
    ASSERT_TRUE(id_token);
    EXPECT_TRUE(accounts.open_session(*id_token));
    EXPECT_FALSE(accounts.open_session(*id_token)) << "an ID token opens one session";
}

TEST(LocalSpeechProtocol, ConfigurationFramesAndTokenFrames) {
    const auto good = parse_speech_config(
        R"({"audio_format":"pcm_s16le","context":{"general":[],"terms":["Quillet","kubernetes"]},"enable_endpoint_detection":true,"language_hints":["en","ko"],"language_hints_strict":false,"max_endpoint_delay_ms":800,"num_channels":1,"sample_rate":16000})");
    ASSERT_TRUE(good.config);
    EXPECT_EQ(good.config->terms, (std::vector<std::string>{"Quillet", "kubernetes"}));
    EXPECT_EQ(good.config->language_hints, (std::vector<std::string>{"en", "ko"}));
    // The sample rate must be the number 16000: another rate is refused, and so is the same value
    // written as a string. Valid JSON that is not an object fails too.
    for (const char* bad : {"not json", "[]", R"({"sample_rate":8000})",
                            R"({"sample_rate":"16000"})", R"({"audio_format":"opus"})"})
        EXPECT_FALSE(parse_speech_config(bad).config) << bad;

    // No hints means no restriction. Otherwise English has to be somewhere in the list, in any
    // position.
    EXPECT_TRUE(hints_allow_english({}));
    EXPECT_TRUE(hints_allow_english({"ko", "en"}));
    EXPECT_FALSE(hints_allow_english({"ko"}));
    EXPECT_FALSE(hints_allow_english({"ja", "zh"}));

    // The flag tells whether text came before. Without it the first word has no leading space;
    // later words have one, and the last word gets the period. The exact string also relies on
    // nlohmann's objects keeping their keys sorted.
    EXPECT_EQ(final_tokens_frame({{"hello", 120, 480}, {"world", 510, 900}}, false),
              R"({"tokens":[{"end_ms":480,"is_final":true,"start_ms":120,"text":"hello"},)"
              R"({"end_ms":900,"is_final":true,"start_ms":510,"text":" world."}]})");
    // With earlier text, even the first word starts with a space, so a client can simply append
    // what it receives.
    EXPECT_EQ(final_tokens_frame({{"again", 2000, 2400}}, true),
              R"({"tokens":[{"end_ms":2400,"is_final":true,"start_ms":2000,"text":" again."}]})");
    // Interim text gets the joining space too, but no period and no times, because it may still
    // change.
    EXPECT_EQ(interim_tokens_frame("hel", true),
              R"({"tokens":[{"is_final":false,"text":" hel"}]})");
    EXPECT_EQ(Json::parse(error_frame("busy", "바빠요")),
              (Json{{"error_code", "busy"}, {"error_message", "바빠요"}}));
}

TEST(LocalTextServices, PolishAndTerms) {
    // Covers the edges: surrounding and repeated spaces go, an existing end mark is not doubled,
    // Hangul has no capital and stays as it is, and empty text gets no period.
    const struct {
        const char* in;
        const char* out;
    } polish[] = {
        {"hello   world", "Hello world."},
        {"  one. two? three! four", "One. Two? Three! Four."},
        {"already done.", "Already done."},
        {"안녕 quillet", "안녕 quillet."},
        {"", ""},
    };
    for (const auto& c : polish)
        EXPECT_EQ(polish_locally(c.in), c.out) << c.in;
    // Quillet and Rust both count three, and Quillet appears earlier; Beast counts two. Lower-case
    // words that occur once, such as "runs", are left out.
    EXPECT_EQ(extract_terms(
                  "Quillet and Beast. the beast runs; Quillet types with Quillet. Rust rust rust"),
              (std::vector<std::string>{"Quillet", "Rust", "Beast"}));
    EXPECT_EQ(extract_terms("plain words only once"), std::vector<std::string>{});
    // A single capitalised occurrence is enough for a term. The second argument limits the list,
    // so Gamma and Delta are dropped.
    EXPECT_EQ(extract_terms("Alpha Beta Gamma Delta", 2),
              (std::vector<std::string>{"Alpha", "Beta"}));
}

}  // namespace
}  // namespace quillet::localserver
