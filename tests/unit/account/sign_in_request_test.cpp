// The pieces of a sign-in request: encoding, the redirect's parameters, PKCE, the client.
#include <gtest/gtest.h>

#include <set>

#include "account/authorization_request.h"
#include "account/callback_listener.h"
#include "account/oauth_client.h"
#include "account/percent_encoding.h"
#include "account/pkce.h"
#include "account/sign_in_page.h"
#include "account/token_exchange.h"
#include "support/scoped_env.h"

namespace quillet::account {
namespace {

TEST(PercentEncoding, KeepsOnlyTheUnreservedCharactersAndEncodesEveryOtherByte) {
    // Encoding works on bytes, not characters: the one Hangul syllable is three bytes in UTF-8 and
    // becomes three escapes with upper-case digits. The case with a zero byte gives its length
    // explicitly, because a plain literal would end at that byte.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"openid email profile", "openid%20email%20profile"},
        {"http://127.0.0.1:5/callback", "http%3A%2F%2F127.0.0.1%3A5%2Fcallback"},
        {"a+b=c&d", "a%2Bb%3Dc%26d"},
        {"한", "%ED%95%9C"},
        {std::string_view("\x00\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(QueryParameter, TakesTheFirstMatchAndDecodesOnlySpaceSlashAndColon) {
    // Decoding is a single pass over %20, %2F and %3A, so %2B stays and %252F does not turn into a
    // slash. A name without "=" counts as absent, while "code=" is present and empty. Names must
    // match whole, so xcode is passed over, and the value runs from the first "=", as in "a=b".
    // Only the first "?" starts the query, which makes "1?code=2" the value of a.
    const struct {
        std::string_view target, name;
        std::optional<std::string> value;
    } cases[] = {
        {"/callback?code=4%2F0Ab%3Ac%20d&state=s", "code", "4/0Ab:c d"},
        {"/callback?code=a%2Bb%252F", "code", "a%2Bb%252F"},
        {"/callback?state=s&code=1&code=2", "code", "1"},
        {"/callback?error=access_denied", "error", "access_denied"},
        {"/callback?error=access_denied", "code", std::nullopt},
        {"/callback?code", "code", std::nullopt},
        {"/callback?code=", "code", ""},
        {"/callback?xcode=1&code=a=b", "code", "a=b"},
        {"/callback", "code", std::nullopt},
        {"/callback?a=1?code=2", "code", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_parameter(c.target, c.name), c.value) << c.target;
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
    // Worked out independently (Python's hashlib and base64.urlsafe_b64encode, padding dropped).
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWEo9OzM"),
              "Kjw2IqVYowThr1mjFCJ8JeTiHdJl8nYEdo_2LBAzWNk");
    EXPECT_EQ(pkce_challenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    // States and verifiers go into one set, so a repeat between rounds is caught, and so is a
    // state equal to a verifier: 20 rounds must give 40 different strings.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto secrets = make_sign_in_secrets();
        ASSERT_TRUE(secrets.has_value());
        // 43 characters are what 32 bytes take in base64url without padding: 256 bits at 6 bits
        // each, rounded up.
        EXPECT_EQ(secrets->state.size(), 43u);
        EXPECT_EQ(secrets->code_verifier.size(), 43u);
        EXPECT_EQ(secrets->code_challenge, pkce_challenge(secrets->code_verifier));
        // Encoding must change nothing, so the state comes back from the redirect exactly as it
        // was made and can be compared directly.
        EXPECT_EQ(percent_encode(secrets->state), secrets->state) << "needs no escaping anywhere";
        EXPECT_TRUE(seen.insert(secrets->state).second);
        EXPECT_TRUE(seen.insert(secrets->code_verifier).second);
    }
}

TEST(AuthorizationRequest, ParametersInTheirOrderAndTheFormBody) {
    // The space in the id and the slash in the secret are there to show that both values are
    // encoded.
    const OAuthClient client{"id 1.apps", "se/cret", "https://auth.test/o/oauth2/v2/auth",
                             "https://token.test/token"};
    // "chal" is not the hash of "ver", so the builders are seen to copy these fields without
    // working anything out.
    const SignInSecrets secrets{"st", "ver", "chal"};
    const std::string redirect = redirect_address(40123);
    EXPECT_EQ(redirect, "http://127.0.0.1:40123/callback");
    // The whole address is compared, which fixes the order of the parameters too. It carries the
    // challenge but neither the verifier nor the client secret.
    EXPECT_EQ(authorization_address(client, redirect, secrets),
              "https://auth.test/o/oauth2/v2/auth?client_id=id%201.apps"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123%2Fcallback&response_type=code"
              "&scope=openid%20email%20profile&prompt=select_account&state=st&code_challenge=chal"
              "&code_challenge_method=S256");
    // The verifier and the client secret travel only in this body. The redirect is the same string
    // as in the address above.
    EXPECT_EQ(
        code_exchange_body("4/0A", client, redirect, "ver"),
        "code=4%2F0A&client_id=id%201.apps&client_secret=se%2Fcret"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123%2Fcallback&grant_type=authorization_code"
        "&code_verifier=ver");
}

TEST(OAuthClientSettings, ArgumentsThenEnvironmentThenBuild) {
    testing::ScopedEnv env;
    env.set("QUILLET_GOOGLE_CLIENT_ID", " env-id ");
    env.set("QUILLET_GOOGLE_CLIENT_SECRET", "env-secret");
    env.set("QUILLET_GOOGLE_AUTH_URL", "http://127.0.0.1:9/auth");
    env.unset("QUILLET_GOOGLE_TOKEN_URL");

    // Blank arguments count as not given, so the environment decides, and the spaces around "
    // env-id " are trimmed. The unset token address falls back to the built-in constant,
    // independently of the other values.
    auto from_env = resolve_oauth_client("", "  ");
    ASSERT_TRUE(from_env.has_value());
    EXPECT_EQ(from_env->client_id, "env-id");
    EXPECT_EQ(from_env->client_secret, "env-secret");
    EXPECT_EQ(from_env->auth_url, "http://127.0.0.1:9/auth");
    EXPECT_EQ(from_env->token_url, GOOGLE_TOKEN_URL);

    // The environment is still set here, so this shows that arguments win over it. They are
    // trimmed in the same way.
    auto from_args = resolve_oauth_client(" arg-id", "arg-secret ");
    ASSERT_TRUE(from_args.has_value());
    EXPECT_EQ(from_args->client_id, "arg-id");
    EXPECT_EQ(from_args->client_secret, "arg-secret");

    // A blank variable counts as unset, which leaves only a secret set at build time.
    env.set("QUILLET_GOOGLE_CLIENT_SECRET", " ");
    // A build with its own secret would resolve successfully here, so the error can be tested only
    // when there is none.
    if (configured_oauth_client().client_secret.empty()) {
        auto missing = resolve_oauth_client("", "");
        ASSERT_TRUE(missing.is_error());
        EXPECT_EQ(missing.error().message(), "Google Client ID/Secret이 설정되지 않았습니다");
    }
}

TEST(CallbackTarget, OnlyTheCallbackPathWithTheFlowsState) {
    // The state must match as a whole, so S2 does not pass for S, and its place in the query is
    // free. The path has to be exactly /callback. The request line must be complete: a bare
    // newline is enough to end it, but the same line without any ending is not accepted.
    const struct {
        std::string_view request;
        std::optional<std::string> target;
    } cases[] = {
        {"GET /callback?code=c&state=S HTTP/1.1\r\nHost: x\r\n\r\n", "/callback?code=c&state=S"},
        {"GET /callback?state=S&error=access_denied HTTP/1.1\r\n",
         "/callback?state=S&error=access_denied"},
        {"GET /callback?state=S HTTP/1.1\n", "/callback?state=S"},
        {"GET /callback?code=c&state=T HTTP/1.1\r\n", std::nullopt},
        {"GET /callback?code=c&state=S2 HTTP/1.1\r\n", std::nullopt},
        {"GET /callback?code=c HTTP/1.1\r\n", std::nullopt},
        {"GET /callback?code=c&state= HTTP/1.1\r\n", std::nullopt},
        {"GET /favicon.ico?state=S HTTP/1.1\r\n", std::nullopt},
        {"GET /callback/x?state=S HTTP/1.1\r\n", std::nullopt},
        {"GET /callback?code=c&state=S", std::nullopt},
        {"\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(callback_target(c.request, "S"), c.target) << c.request;
    // Two empty states would compare as equal, so this case has to be refused separately.
    EXPECT_EQ(callback_target("GET /callback?state= HTTP/1.1\r\n", ""), std::nullopt)
        << "a flow always has a state";
    // The byte FF is not valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD. The
    // target is still accepted.
    EXPECT_EQ(callback_target("GET /callback?state=S&code=\xff HTTP/1.1\r\n", "S"),
              "/callback?state=S&code=\xEF\xBF\xBD");
}

TEST(SignInPage, ShowsTheHotkeyAsKeycapsAndIsAWholeReply) {
    // The hotkey goes in as ready-made markup and is not escaped, so the caller has to pass valid
    // HTML.
    const std::string page = sign_in_page_html("<kbd>⌃ Ctrl</kbd> + <kbd>Space</kbd>");
    EXPECT_NE(page.find("<title>퀼렛 — 로그인 완료</title>"), std::string::npos);
    EXPECT_NE(page.find("<li><kbd>⌃ Ctrl</kbd> + <kbd>Space</kbd> 를 눌러 받아쓰기를 시작해요."),
              std::string::npos);
    EXPECT_EQ(page.find("{HOTKEY}"), std::string::npos);
    const std::string reply = sign_in_reply(page);
    // There is no Content-Length; closing the connection marks the end of the page.
    EXPECT_TRUE(reply.starts_with(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
        "close\r\n\r\n<!doctype html>"));
}

TEST(BodyForMessage, MasksTokenValuesAtAnyDepth) {
    // Masking goes by the key and not by the type of the value, so the number 12345 is hidden like
    // a string. It reaches into nested objects and lists, while "error" stays readable and the
    // null comes through as it is.
    const auto body = json::Json::parse(
        R"({"session_token":12345,"detail":{"id_token":"eyJ","list":[{"access_token":"a"}]},"error":"bad","token":null})");
    EXPECT_EQ(
        body_for_message(body),
        R"({"detail":{"id_token":"***","list":[{"access_token":"***"}]},"error":"bad","session_token":"***","token":null})");
    EXPECT_EQ(body_for_message(json::Json::parse(R"(["한글"])")), R"(["한글"])");
}

}  // namespace
}  // namespace quillet::account
