#pragma once

#include <string>
#include <vector>

namespace quillet::testing {

struct TypingCase {
    std::string text;
    std::string expected;  // empty: the text itself
};

// Every kind of text dictation produces, each line typed as one job.
inline std::vector<TypingCase> typing_cases() {
    std::string long_word;
    for (int i = 0; i < 30; ++i)
        long_word += "긴단어Long" + std::to_string(i);
    return {
        {"안녕하세요. 오늘 회의는 세 시에 시작합니다.", ""},
        {"Quillet 0.9.15 버전은 2026년 1월 2일에 나왔어요 (beta), 맞죠?", ""},
        {"!@#$%^&*()_+{}|:\"<>?~ `-=[]\\;',./", ""},
        {"café naïve Ærøskøbing Łódź straße ÑANDÚ", ""},
        {"emoji 😀 🎉 👍🏽 👩‍💻 and 🇰🇷", ""},
        {"tab\there\nnext line\r\nwindows line\rold mac\u0085nel",
         "tab\there\nnext line\nwindows line\nold mac\nnel"},
        {"e\u0301 a\u0308 한\u11AB ㄱㄴㄷ ᄀᄂᄃ", ""},
        {"עברית שלום and العربية مرحبا", ""},
        // More distinct characters off the layout in one run than there are spare keys.
        {"가나다라마바사아자차카타파하거너더러머버서어저처커터퍼허", ""},
        {"αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛМНОП", ""},
        {long_word, ""},
        {"  leading and trailing blanks  ", ""},
    };
}

// One long line as a new user dictates it: far more distinct characters off the layout than
// there are spare keys, so keys change their symbols within the line.
inline const std::string LONG_MIXED_LINE =
    "오늘 회의 정말 좋았어요! 이모지 😀 👍 ! 좋아요. Quillet 팀 meeting은 3시 15분(KST)에 "
    "시작해요; 참석자: 김민준, Anna & Lee. 가격은 $1,299.00 (~20% 할인) #42 @home {a|b} <ok> "
    "^_^ \"quote\" 'single' `tick`. café naïve Ærøskøbing Łódź Ñandú über. 漢字 ひらがな "
    "カタカナ Ελληνικά αβγ Русский язык ÀÉÎÕÜ ÇÑ ㄱㄴㄷㅍㅎ ᄀᄂᄃ 끝입니다.";

// The typing table, then the long line.
inline std::vector<TypingCase> typing_cases_and_long_line() {
    auto cases = typing_cases();
    cases.push_back({LONG_MIXED_LINE, ""});
    return cases;
}

}  // namespace quillet::testing
