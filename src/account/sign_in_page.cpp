/*
 * Joins a fixed HTML page around the hotkey's markup and puts HTTP response headers in front of
 * it. The page is cut into two constants at the single place that varies, inside the first list
 * item. Nothing is escaped on the way, so the hotkey text must already be valid HTML when it is
 * passed in.
 */
#include "account/sign_in_page.h"

namespace quillet::account {

namespace {

// Stops inside an open list item so that the hotkey follows directly. The styles are inline and
// the markup names no other file to fetch. Neither constant holds a kbd element, so that rule
// matters only for the inserted text.
constexpr std::string_view PAGE_HEAD = R"(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>퀼렛 — 로그인 완료</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         padding: 24px; background: #F6F3EC; color: #17150F;
         font-family: system-ui, "Noto Sans KR", "Noto Sans CJK KR", "NanumGothic", sans-serif;
         word-break: keep-all; }
  main { width: 100%; max-width: 520px; background: #FFFDF8; border: 1px solid #E3DDD0; border-radius: 20px;
         padding: 32px; }
  .badge { display: inline-block; padding: 4px 12px; border-radius: 999px; background: #E3F1E7; color: #276B43;
           font-size: 13px; font-weight: 700; }
  h1 { margin: 16px 0 8px; font-size: 24px; }
  .lead { margin: 0 0 20px; color: #4A453D; line-height: 1.6; }
  ol { list-style: none; counter-reset: step; margin: 0; padding: 0; }
  li { counter-increment: step; position: relative; padding-left: 36px; margin: 0 0 14px; color: #4A453D;
       line-height: 1.7; }
  li::before { content: counter(step); position: absolute; left: 0; top: 1px; width: 24px; height: 24px;
               border-radius: 7px; background: #EFEAE0; color: #17150F; font-size: 13px; font-weight: 700;
               display: flex; align-items: center; justify-content: center; }
  kbd { display: inline-block; padding: 1px 7px; border: 1px solid #C9BFA9; border-bottom-width: 3px;
        border-radius: 7px; background: linear-gradient(#FBF9F4, #F1ECE1); color: #17150F; font: inherit;
        font-size: 13px; font-weight: 700; white-space: nowrap; }
  hr { border: 0; border-top: 1px solid #E3DDD0; margin: 20px 0 16px; }
  .note { margin: 0; color: #6B655C; font-size: 13px; line-height: 1.6; }
  strong { color: #17150F; }
</style>
</head>
<body>
<main>
  <span class="badge">✓ 로그인 완료</span>
  <h1>이제 말로 쓰면 돼요</h1>
  <p class="lead">이 브라우저 창은 <strong>닫아도 괜찮아요.</strong> 퀼렛는 트레이에서 실행 중이에요.</p>
  <ol>
    <li>)";

// Starts with the space and particle that follow the hotkey in the sentence, then closes the
// elements left open by PAGE_HEAD; a change to the nesting there needs its match here.
constexpr std::string_view PAGE_TAIL =
    R"( 를 눌러 받아쓰기를 시작해요. <strong>다시 누르면 종료</strong>돼요.</li>
    <li>말이 끝나면 커서가 있던 자리에 그대로 타이핑돼요.</li>
  </ol>
  <hr>
  <p class="note">단축키는 퀼렛 설정의 <strong>단축키</strong> 탭에서 바꿀 수 있어요. 문제가 있으면 트레이의 퀼렛 아이콘을 눌러 설정을 열어 주세요.</p>
</main>
</body>
</html>
)";

}  // namespace

std::string sign_in_page_html(std::string_view hotkey_html) {
    std::string page;
    page.reserve(PAGE_HEAD.size() + hotkey_html.size() + PAGE_TAIL.size());
    page.append(PAGE_HEAD).append(hotkey_html).append(PAGE_TAIL);
    return page;
}

std::string sign_in_reply(std::string_view page_html) {
    // The empty line ends the headers. There is no Content-Length, so the browser learns where the
    // body ends from the connection closing, and whoever sends this reply has to close it
    // afterwards.
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n";
    reply.append(page_html);
    return reply;
}

}  // namespace quillet::account
