// The settings page against the recording fake bridge.
import {describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {openPage, SETTINGS_RECORD, useBrowser} from './harness.mjs';

useBrowser();

const record = (changes = {}) => ({...SETTINGS_RECORD, ...changes});
const DEVELOPMENT_CONTEXT = [
  {key: 'domain', value: 'Software engineering'},
  {key: 'topic', value: 'Software development, source code, technical documents'},
  {key: 'instructions', value: '개발 용어와 영어 기술 용어를 원어 그대로 유지하세요.'},
];
const ACCOUNT = JSON.stringify({email: 'jiwoo@example.com', sub: '1234567890abcdefXYZ'});

async function settings(changes = {}, replies = {}, options = {}) {
  return openPage({replies: {get_config: {ok: record(changes)}, save_config: {ok: null}, ...replies}, ...options});
}

async function checkedLanguages(p) {
  return p.page.$$eval('input[name="language_hint"]', (boxes) =>
    boxes.map((b) => `${b.value}:${b.parentElement.textContent}:${b.checked ? 1 : 0}`));
}

async function savedRecord(p) {
  await p.page.click('#save');
  const saves = await p.calls('save_config');
  assert.equal(saves.length, 1);
  return saves[0];
}

describe('load', () => {
  test('odd records load into the controls', async () => {
    const cases = [
      {name: 'empty hints fall back to language', rec: {language_hints: [], language: 'en'},
        langs: ['ko:0', 'en:1'], opacity: '30%', visible: true},
      {name: 'no hints and no language', rec: {language_hints: [], language: ''}, langs: ['ko:1', 'en:0']},
      {name: 'unknown language becomes an eighth chip', rec: {language_hints: ['ko', 'pt']},
        langs: ['ko:1', 'en:0', 'ja:0', 'zh:0', 'es:0', 'fr:0', 'de:0', 'pt:1'], chipLabel: 'pt'},
      {name: 'hints compared without case', rec: {language_hints: ['EN', 'Ja']}, langs: ['ko:0', 'en:1', 'ja:1']},
      {name: 'opacity 300 shows 100', rec: {indicator_opacity: 300}, opacity: '100%'},
      {name: 'opacity 3 shows 25', rec: {indicator_opacity: 3}, opacity: '25%'},
      {name: 'opacity 10 shows 25', rec: {indicator_opacity: 10}, opacity: '25%'},
      {name: 'opacity 67.6 is rounded', rec: {indicator_opacity: 67.6}, opacity: '68%'},
      {name: 'text opacity shows 100', rec: {indicator_opacity: 'half'}, opacity: '100%'},
      {name: 'show_indicator absent keeps the switch on', rec: {show_indicator: undefined}, visible: true},
      {name: 'show_indicator null keeps the switch on', rec: {show_indicator: null}, visible: true},
      {name: 'only false turns the switch off', rec: {show_indicator: false}, visible: false},
    ];
    for (const c of cases) {
      const p = await settings(c.rec);
      const langs = (await checkedLanguages(p)).map((s) => s.split(':')[0] + ':' + s.split(':')[2]);
      if (c.langs) assert.deepEqual(langs.slice(0, c.langs.length), c.langs, c.name);
      if (c.langs) assert.equal(langs.length, Math.max(7, c.langs.length), c.name);
      if (c.chipLabel) assert.match((await checkedLanguages(p))[7], /^pt:pt:1$/, c.name);
      if (c.opacity) assert.equal(await p.text('#indicator_opacity_value'), c.opacity, c.name);
      if (c.visible !== undefined) assert.equal(await p.page.isChecked('#indicator_visible'), c.visible, c.name);
      await p.close();
    }
  });

  test('header, tabs and panels at load', async () => {
    const p = await settings({terms: ['a', 'b', 'a']});
    assert.equal(await p.page.title(), '퀼렛 설정');
    assert.equal(await p.page.getAttribute('html', 'lang'), 'ko');
    assert.equal(await p.text('#app_version'), 'v0.9.15');
    assert.equal(await p.text('#footer_year'), '2026');
    assert.equal(await p.text('#terms_count_badge'), '3개');
    const panelOf = (id) => p.page.$eval('#' + id, (el) => el.parentElement.id);
    for (const [section, panel] of [['section-account', 'tab-general'], ['section-language', 'tab-general'],
      ['section-purpose', 'tab-general'], ['section-terms', 'tab-general'],
      ['section-indicator', 'tab-indicator'], ['section-hotkey', 'tab-hotkey']]) {
      assert.equal(await panelOf(section), panel);
    }
    assert.deepEqual(await p.page.$$eval('#tab-general > section', (s) => s.map((e) => e.id)),
      ['section-account', 'section-language', 'section-purpose', 'section-terms']);
    assert.ok(await p.visible('#section-account'));
    assert.ok(!(await p.visible('#section-hotkey')));
    await p.page.click('[data-tab="hotkey"]');
    assert.ok(await p.visible('#section-hotkey'));
    assert.ok(!(await p.visible('#section-account')));
    assert.equal(await p.page.getAttribute('[data-tab="hotkey"]', 'aria-selected'), 'true');
    const colours = await p.page.$eval('[data-tab="hotkey"]', (b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
    assert.deepEqual(colours, ['rgb(23, 21, 15)', 'rgb(246, 243, 236)']);
    // No permission prompts on Linux.
    assert.ok(!(await p.names()).includes('permissions.request'));
    await p.close();
  });

  test('a failing get_config shows the mapped error and keeps the defaults', async () => {
    const p = await openPage({replies: {get_config: {err: 'IO 오류: permission denied'}}});
    assert.equal(await p.text('#msg .msg-text'), '설정을 불러오지 못했어요. 앱을 다시 열어 주세요.');
    assert.equal(await p.page.inputValue('#hotkey'), 'CmdOrCtrl+Shift+Space');
    await p.close();
  });

  test('macOS asks for microphone, then accessibility permission', async () => {
    const p = await settings({}, {}, {platform: 'macos'});
    assert.deepEqual((await p.calls('permissions.request')).map((c) => c.args.kind), ['microphone', 'accessibility']);
    await p.close();
  });
});

describe('save', () => {
  test('payloads are the whole record, byte for byte', async () => {
    const cases = [
      {name: 'unchanged defaults', act: async () => {},
        expect: record({context_general: DEVELOPMENT_CONTEXT})},
      {name: 'two languages, business, hotkey, opacity, switch off', rec: {auth_token: 'tok', extra: 1},
        act: async (p) => {
          await p.page.check('input[value="en"]');
          await p.page.click('.purpose-card[data-value="business"]');
          await p.tab('hotkey');
          await p.page.fill('#hotkey', '  Alt+K  ');
          await p.tab('indicator');
          await p.page.fill('#indicator_opacity', '55');
          await p.page.uncheck('#indicator_visible');
        },
        expect: record({auth_token: 'tok', extra: 1, language: 'ko', language_hints: ['ko', 'en'],
          language_hints_strict: false, purpose: 'business', hotkey: 'Alt+K',
          context_general: [{key: 'domain', value: 'Business'}, {key: 'topic', value: 'Business planning, meetings, strategy'}],
          show_indicator: false, indicator_opacity: 55})},
      {name: 'first selected language in chip order, empty hotkey gets the default', rec: {language_hints: ['de', 'ja']},
        act: async (p) => {
          await p.tab('hotkey');
          await p.page.fill('#hotkey', '   ');
        },
        expect: record({language: 'ja', language_hints: ['ja', 'de'], language_hints_strict: false,
          hotkey: 'CmdOrCtrl+Shift+Space', context_general: DEVELOPMENT_CONTEXT})},
      {name: 'unknown purpose writes an empty context', rec: {purpose: 'legal', language_hints: ['ko'], indicator_opacity: 3},
        act: async () => {},
        expect: record({purpose: 'legal', context_general: [], indicator_opacity: 25})},
      {name: 'medical and cleaned terms', act: async (p) => {
        await p.page.click('.purpose-card[data-value="medical"]');
        await p.page.fill('#terms', 'a\n  a  \n\nb\n');
      }, expect: record({purpose: 'medical', terms: ['a', 'b'], context_general: [
        {key: 'domain', value: 'Healthcare'}, {key: 'topic', value: 'Medical consultation, hospital services'}]})},
    ];
    for (const c of cases) {
      const p = await settings(c.rec || {});
      await c.act(p);
      const saved = await savedRecord(p);
      assert.equal(saved.json, JSON.stringify({cfg: c.expect}), c.name);
      await p.close();
    }
  });

  test('success hides the window at once; the button is disabled while saving', async () => {
    const p = await settings({}, {save_config: {hold: true}});
    await p.page.click('#save');
    assert.equal(await p.text('#save_btn_text'), '저장 중...');
    assert.ok(await p.page.isDisabled('#save'));
    await p.release('save_config', {ok: null});
    assert.equal(await p.text('#save_btn_text'), '저장');
    assert.ok(await p.page.isEnabled('#save'));
    assert.equal(await p.text('#msg .msg-text'), '저장했어요. 다음 말하기부터 바로 적용돼요.');
    assert.equal(await p.page.getAttribute('#msg', 'data-kind'), 'success');
    assert.ok(!(await p.names()).includes('window.hide'));
    await p.advance(0);
    assert.ok((await p.names()).includes('window.hide'));
    await p.close();
  });

  test('no language selected: nothing is saved', async () => {
    const p = await settings();
    await p.page.uncheck('input[value="ko"]');
    assert.equal(await p.text('#strict_text'), '언어를 하나 이상 선택해 주세요.');
    await p.page.click('#save');
    assert.deepEqual(await p.calls('save_config'), []);
    assert.equal(await p.text('#msg .msg-text'), '언어를 하나 이상 선택해 주세요.');
    assert.equal(await p.page.getAttribute('#msg', 'data-kind'), 'error');
    await p.close();
  });

  test('a failed save keeps the window and the new values; a retry sends them again', async () => {
    const p = await settings({}, {save_config: {err: '단축키 등록 실패: failed to register global shortcut'}});
    await p.tab('hotkey');
    await p.page.fill('#hotkey', 'Ctrl+Alt+D');
    await p.page.click('#save');
    assert.equal(await p.text('#msg .msg-text'), '이 단축키는 다른 앱이 쓰고 있어요. 다른 단축키로 바꿔 주세요.');
    await p.advance(10);
    assert.ok(!(await p.names()).includes('window.hide'));
    await p.reply('save_config', {ok: null});
    await p.page.click('#save');
    const saves = await p.calls('save_config');
    assert.equal(saves[1].args.cfg.hotkey, 'Ctrl+Alt+D');
    await p.close();
  });

  test('status message hides 3500 ms after the last one was shown', async () => {
    const p = await settings();
    await p.tab('hotkey');
    await p.page.click('#btn_reset_hotkey');
    assert.equal(await p.text('#msg .msg-text'), '기본 단축키로 돌아갔어요.');
    await p.advance(3000);
    await p.tab('general');
    await p.page.click('#btn_clean_terms');
    assert.equal(await p.text('#msg .msg-text'), '단어 목록을 정리했어요.');
    await p.advance(3000);
    assert.ok(await p.visible('#msg'), 'the new message restarted the timer');
    await p.advance(500);
    assert.ok(!(await p.visible('#msg')));
    await p.close();
  });
});

describe('languages, hotkey and terms', () => {
  test('banner follows the number of languages', async () => {
    const p = await settings({language_hints: []});
    const order = ['en', 'ja', 'zh', 'es'];
    const expected = [
      ['ok', '인식이 제일 잘 됩니다.'],
      ['neutral', '발음이 정확해야 돼요.'],
      ['brand', '자신 있으세요?'],
      ['brand', '4개 언어나 섞으시다니… 정말 잘하시네요. 인식이 꽤 어려울 수 있어요.'],
      ['brand', '5개 언어나 섞으시다니… 정말 잘하시네요. 인식이 꽤 어려울 수 있어요.'],
    ];
    assert.equal(await p.text('#strict_text'), expected[0][1]);
    for (let i = 0; i < order.length; i++) {
      await p.page.check(`input[value="${order[i]}"]`);
      assert.equal(await p.page.getAttribute('#strict_banner', 'data-tone'), expected[i + 1][0]);
      assert.equal(await p.text('#strict_text'), expected[i + 1][1]);
    }
    await p.close();
  });

  test('keycap preview on Linux and on macOS', async () => {
    const cases = [
      ['CmdOrCtrl+Shift+Space', '⌃ Ctrl|⇧ Shift|Space', '⌘ Cmd|⇧ Shift|Space'],
      ['cmd+opt+k', 'Super|Alt|K', '⌘ Cmd|⌥ Option|K'],
      [' Control + Option + f1 ', '⌃ Ctrl|Alt|F1', '⌃ Ctrl|⌥ Option|F1'],
      ['Command++Alt', 'Super|Alt', '⌘ Cmd|⌥ Option'],
      ['super+x', 'Super|X', 'SUPER|X'],
      ['   ', '지정된 단축키 없음', '지정된 단축키 없음'],
    ];
    for (const platform of ['linux', 'macos']) {
      const p = await settings({}, {}, {platform});
      await p.tab('hotkey');
      for (const [text, linux, mac] of cases) {
        await p.page.fill('#hotkey', text);
        const shown = await p.page.$$eval('#hotkey_visual_keys > .keycap, #hotkey_visual_keys > .keycap-none',
          (caps) => caps.map((c) => c.textContent).join('|'));
        assert.equal(shown, platform === 'linux' ? linux : mac, `${platform} ${text}`);
      }
      await p.page.click('#btn_reset_hotkey');
      assert.equal(await p.page.inputValue('#hotkey'), 'CmdOrCtrl+Shift+Space');
      await p.close();
    }
  });

  test('term cleaning, the 500 limit and the count badge', async () => {
    const p = await settings();
    await p.page.fill('#terms', ' a\n\na \nb\nB\n\u3000b\n');
    assert.equal(await p.text('#terms_count_badge'), '5개');
    assert.equal(await p.page.getAttribute('#terms_count_badge', 'data-level'), 'low');
    await p.page.click('#btn_clean_terms');
    assert.equal(await p.page.inputValue('#terms'), 'a\nb\nB');
    assert.equal(await p.text('#terms_count_badge'), '3개');

    // 600 distinct terms: the 500 longest stay, in their order; equal lengths keep the earlier.
    const many = Array.from({length: 600}, (_, i) => (i % 3 === 0 ? 'long-term-' : 't') + i);
    await p.page.fill('#terms', many.join('\n'));
    assert.equal(await p.page.getAttribute('#terms_count_badge', 'data-level'), 'full');
    await p.page.click('#btn_clean_terms');
    const kept = (await p.page.inputValue('#terms')).split('\n');
    const byLength = many.map((t, i) => ({t, i})).sort((a, b) => b.t.length - a.t.length || a.i - b.i).slice(0, 500);
    assert.deepEqual(kept, byLength.sort((a, b) => a.i - b.i).map((e) => e.t));
    await p.page.fill('#terms', many.slice(0, 300).join('\n'));
    assert.equal(await p.page.getAttribute('#terms_count_badge', 'data-level'), 'many');
    await p.page.fill('#terms', many.slice(0, 299).join('\n'));
    assert.equal(await p.page.getAttribute('#terms_count_badge', 'data-level'), 'low');
    await p.close();
  });

  test('purpose cards select one value', async () => {
    const p = await settings({purpose: 'medical'});
    const state = () => p.page.$$eval('.purpose-card', (cards) => cards.map((c) => c.dataset.selected).join(','));
    assert.equal(await state(), 'false,false,true,false');
    await p.page.click('.purpose-card[data-value="general"]');
    assert.equal(await state(), 'false,false,false,true');
    assert.equal(await p.page.inputValue('#purpose'), 'general');
    await p.close();
  });
});

describe('account', () => {
  test('load with and without a stored token', async () => {
    const cases = [
      {name: 'no token', rec: {}, status: 'Google 계정으로 로그인하세요', signedIn: false},
      {name: 'valid token', rec: {auth_token: 'tok'}, reply: {ok: ACCOUNT}, signedIn: true,
        email: 'jiwoo@example.com', sub: 'UID: 1234567890abcdef', avatar: 'J'},
      {name: 'email empty shows sub', rec: {auth_token: 'tok'}, reply: {ok: JSON.stringify({email: '', sub: 'zed-1'})},
        signedIn: true, email: 'zed-1', sub: 'UID: zed-1', avatar: 'Z'},
      {name: 'neither', rec: {auth_token: 'tok'}, reply: {ok: '{}'}, signedIn: true, email: '', sub: 'UID: ', avatar: 'U'},
      {name: 'rejected token', rec: {auth_token: 'tok'}, reply: {err: '서버 오류 401 Unauthorized: no'},
        status: '로그인이 풀렸어요. 다시 로그인해 주세요.', signedIn: false},
      {name: 'unknown command', rec: {auth_token: 'tok'}, status: '로그인이 풀렸어요. 다시 로그인해 주세요.', signedIn: false},
      {name: 'reply not JSON', rec: {auth_token: 'tok'}, reply: {ok: '<html>'}, status: '로그인이 풀렸어요. 다시 로그인해 주세요.', signedIn: false},
    ];
    for (const c of cases) {
      const p = await settings(c.rec, c.reply ? {check_connection: c.reply} : {});
      assert.equal(await p.visible('#account_logged_in'), c.signedIn, c.name);
      assert.equal(await p.visible('#account_logged_out'), !c.signedIn, c.name);
      assert.equal(await p.visible('#glogout'), c.signedIn, c.name);
      if (c.status) assert.equal(await p.text('#acctmsg'), c.status, c.name);
      if (c.signedIn) {
        assert.equal(await p.text('#user_email'), c.email, c.name);
        assert.equal(await p.text('#user_sub'), c.sub, c.name);
        assert.equal(await p.text('#user_avatar'), c.avatar, c.name);
        assert.equal(await p.page.$eval('#acctmsg', (e) => getComputedStyle(e).color), 'rgb(39, 107, 67)');
        assert.deepEqual((await p.calls('check_connection'))[0].args, {serverUrl: 'https://api.quillet.app', authToken: 'tok'});
      } else {
        assert.equal(await p.page.evaluate(() => document.activeElement.id), 'glogin', c.name);
      }
      await p.close();
    }
  });

  test('sign-in then sign-out, with Enter on the focused button', async () => {
    const p = await settings({}, {google_login: {hold: true}, check_connection: {ok: ACCOUNT}, logout: {ok: null}});
    await p.page.keyboard.press('Enter');
    assert.equal(await p.text('#acctmsg'), '브라우저에서 Google 로그인을 마쳐주세요...');
    assert.equal(await p.text('#msg .msg-text'), '로그인 창을 여는 중...');
    assert.deepEqual((await p.calls('google_login'))[0].args, {clientId: '', clientSecret: ''});
    await p.release('google_login', {ok: 'new-token'});
    assert.deepEqual((await p.calls('check_connection'))[0].args, {serverUrl: 'https://api.quillet.app', authToken: 'new-token'});
    assert.ok(await p.visible('#account_logged_in'));
    assert.equal(await p.text('#msg .msg-text'), '로그인했어요.');
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'glogout');
    // The held record follows the account: the next save carries the new token.
    await p.page.click('#save');
    assert.equal((await p.calls('save_config'))[0].args.cfg.auth_token, 'new-token');

    await p.page.focus('#glogout');
    await p.page.keyboard.press('Enter');
    assert.ok(await p.visible('#account_logged_out'));
    assert.equal(await p.text('#acctmsg'), '로그아웃했어요.');
    assert.equal(await p.text('#msg .msg-text'), '로그아웃했어요.');
    assert.equal(await p.page.getAttribute('#msg', 'data-kind'), 'info');
    await p.page.click('#save');
    assert.equal((await p.calls('save_config'))[1].args.cfg.auth_token, '');
    await p.close();
  });

  test('every error mapping, through sign-in', async () => {
    const fallback = '로그인하지 못했어요. 다시 시도해 주세요.';
    const cases = [
      ['단축키 등록 실패: x', '이 단축키는 다른 앱이 쓰고 있어요. 다른 단축키로 바꿔 주세요.'],
      ['HTTP 401', '로그인이 필요해요. 다시 로그인해 주세요.'],
      ['Unauthorized', '로그인이 필요해요. 다시 로그인해 주세요.'],
      ['token REVOKED', '로그인이 필요해요. 다시 로그인해 주세요.'],
      ['서버 오류 503 Service Unavailable: busy', '서버에 잠시 문제가 생겼어요. 잠시 후 다시 시도해 주세요.'],
      ['status 500', '서버에 잠시 문제가 생겼어요. 잠시 후 다시 시도해 주세요.'],
      ['bad gateway 502', '서버에 잠시 문제가 생겼어요. 잠시 후 다시 시도해 주세요.'],
      ['504', '서버에 잠시 문제가 생겼어요. 잠시 후 다시 시도해 주세요.'],
      ['Connection reset by peer', '서버와 연결이 끊겼어요. 다시 시도해 주세요.'],
      ['Broken pipe', '서버와 연결이 끊겼어요. 다시 시도해 주세요.'],
      ['unexpected EOF while reading', '서버와 연결이 끊겼어요. 다시 시도해 주세요.'],
      ['연결 실패: x', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['Could not connect', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['operation timed out', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['Timeout was reached', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['DNS failure', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['Connection refused', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['network down', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['host unreachable', '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
      ['로그인 시간이 초과됐어요', fallback],
      ['unknown command `google_login`', fallback],
      // The first rule wins: a hotkey text with a 500 in it is still a hotkey conflict.
      ['단축키 500', '이 단축키는 다른 앱이 쓰고 있어요. 다른 단축키로 바꿔 주세요.'],
      ['401 after reset', '로그인이 필요해요. 다시 로그인해 주세요.'],
    ];
    const p = await settings({}, {google_login: {err: ''}});
    for (const [error, shown] of cases) {
      await p.reply('google_login', {err: error});
      await p.page.click('#glogin');
      assert.equal(await p.text('#acctmsg'), shown, error);
      assert.equal(await p.text('#msg .msg-text'), shown, error);
      assert.equal(await p.page.getAttribute('#msg', 'data-kind'), 'error');
    }
    await p.close();
  });

  test('a failed account check after sign-in keeps the token; failed sign-out says so', async () => {
    const p = await settings({}, {google_login: {ok: 'kept'}, check_connection: {err: 'operation timed out'},
      logout: {err: 'connection refused'}});
    await p.page.click('#glogin');
    assert.equal(await p.text('#acctmsg'), '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.');
    await p.page.click('#save');
    assert.equal((await p.calls('save_config'))[0].args.cfg.auth_token, 'kept');
    await p.close();

    const q = await settings({auth_token: 't'}, {check_connection: {ok: ACCOUNT}, logout: {err: 'weird'}});
    await q.page.click('#glogout');
    assert.equal(await q.text('#msg .msg-text'), '로그아웃하지 못했어요. 잠시 후 다시 시도해 주세요.');
    assert.ok(await q.visible('#account_logged_in'));
    await q.close();
  });

  test('auth_expired signs the page out and clears the held token', async () => {
    const p = await settings({auth_token: 't'}, {check_connection: {ok: ACCOUNT}});
    assert.ok(await p.visible('#account_logged_in'));
    await p.fire('auth_expired', null);
    assert.ok(await p.visible('#account_logged_out'));
    assert.equal(await p.text('#acctmsg'), '로그인이 만료됐어요. 다시 로그인해 주세요.');
    assert.equal(await p.text('#msg .msg-text'), '로그인이 만료됐어요. 다시 로그인해 주세요.');
    assert.equal(await p.page.getAttribute('#msg', 'data-kind'), 'error');
    await p.page.click('#save');
    assert.equal((await p.calls('save_config'))[0].args.cfg.auth_token, '');
    await p.close();
  });
});

describe('site and demonstration', () => {
  test('logo and footer link open the web site', async () => {
    const p = await settings({}, {open_external: {ok: null}});
    await p.page.click('#site_logo');
    await p.page.click('#site_link');
    assert.deepEqual((await p.calls('open_external')).map((c) => c.args.url), ['https://quillet.app/', 'https://quillet.app/']);
    await p.close();
  });

  test('version badge double-clicks cycle five update states', async () => {
    const p = await settings({}, {overlay_ensure_visible: {ok: null}, get_overlay_state: {ok: null}, overlay_set_visible: {ok: null}});
    const payloads = [];
    for (let i = 0; i < 5; i++) {
      await p.clearCalls();
      await p.page.dblclick('#app_version');
      const now = await p.names();
      assert.deepEqual(now.slice(0, 2), ['overlay_ensure_visible', 'emit:update_state']);
      await p.advance(900);
      const emits = await p.calls('emit:update_state');
      assert.equal(emits.length, 2, 'once at once and again 900 ms later');
      payloads.push(emits[0].args);
      const hidden = (await p.calls('overlay_set_visible')).map((c) => c.args);
      assert.deepEqual(hidden, i === 4 ? [{visible: false}] : [], `step ${i}`);
    }
    assert.deepEqual(payloads, [
      {state: 'available', version: 'v0.9.14', size_mb: 43.7, notes: ['무음 자동 종료가 더 안정적으로 동작해요',
        '설정 창에서 저장하면 자동으로 닫혀요', '인디케이터가 더 가볍고 선명해졌어요']},
      {state: 'downloading', percent: 46}, {state: 'downloading', percent: 78}, {state: 'ready'}, {state: 'idle'}]);
    // A dictation running: the overlay stays; a failed ensure emits once.
    await p.reply('get_overlay_state', {ok: {app_name: 'x', app_icon: null, opacity: 50}});
    await p.reply('overlay_ensure_visible', {err: 'no main'});
    for (let i = 0; i < 5; i++) await p.page.dblclick('#app_version');
    await p.clearCalls();
    await p.advance(900);
    assert.deepEqual(await p.calls('emit:update_state'), []);
    assert.equal((await p.calls('overlay_set_visible')).length, 0);
    await p.close();
  });
});

describe('accessibility and look', () => {
  test('every control has a role and its visible label as name', async () => {
    const p = await settings({auth_token: 't'}, {check_connection: {ok: ACCOUNT}});
    const snapshot = await p.page.locator('body').ariaSnapshot();
    for (const line of [
      'button "quillet.app 열기"', 'tab "일반" [selected]', 'tab "인디케이터"', 'tab "단축키"',
      'button "로그아웃"', 'checkbox "한국어" [checked]', 'radio "개발 개발·기술 이야기로 알아들어요" [checked]',
      'button "저장"', 'button "중복 정리"', 'textbox "등록된 단어"',
    ]) {
      assert.ok(snapshot.includes(line), `${line} in\n${snapshot}`);
    }
    await p.page.click('[data-tab="indicator"]');
    const indicator = await p.page.locator('#tab-indicator').ariaSnapshot();
    assert.match(indicator, /switch "인디케이터 보이기" \[checked\]/);
    assert.match(indicator, /slider "인디케이터 불투명도"/);
    await p.page.click('[data-tab="hotkey"]');
    const hotkey = await p.page.locator('#tab-hotkey').ariaSnapshot();
    assert.match(hotkey, /textbox "직접 바꾸기"/);
    assert.match(hotkey, /button "초기화"/);
    await p.close();
  });

  test('palette, font, scrollbars and text selection', async () => {
    const p = await settings();
    const look = await p.page.evaluate(() => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        paper: style('body').backgroundColor, ink: style('body').color, font: style('body').fontFamily,
        bodySelect: style('body').userSelect, fieldSelect: style('#terms').userSelect,
        termsFont: style('#terms').fontFamily, card: style('.card').backgroundColor,
      };
    });
    assert.equal(look.paper, 'rgb(246, 243, 236)');
    assert.equal(look.ink, 'rgb(23, 21, 15)');
    assert.equal(look.card, 'rgb(255, 253, 248)');
    assert.match(look.font, /system-ui/);
    assert.equal(look.bodySelect, 'none');
    assert.equal(look.fieldSelect, 'text');
    assert.match(look.termsFont, /monospace/);
    const css = await p.page.evaluate(() => Array.from(document.styleSheets[0].cssRules).map((r) => r.cssText).join('\n'));
    assert.match(css, /::-webkit-scrollbar \{ width: 8px; height: 8px; \}/);
    assert.doesNotMatch(css, /@font-face|@import|url\(/, 'no external resource');
    await p.close();
  });
});

describe('unsaved edits', () => {
  // The native side keeps a hidden settings page while it says it holds unsaved edits.
  test('the page says when its form starts and stops differing from the saved settings', async () => {
    const p = await settings({}, {settings_edits: {ok: null}});
    const reported = async () => (await p.calls('settings_edits')).map((c) => c.args.unsaved);
    await p.tab('hotkey');
    await p.advance(1);
    assert.deepEqual(await reported(), [], 'switching tabs is no edit');
    await p.page.fill('#hotkey', 'Ctrl+Alt+D');
    await p.advance(1);
    assert.deepEqual(await reported(), [true]);
    await p.page.fill('#hotkey', 'Ctrl+Alt+E');
    await p.advance(1);
    assert.deepEqual(await reported(), [true], 'told once per change, not per key');
    await p.page.fill('#hotkey', SETTINGS_RECORD.hotkey);
    await p.advance(1);
    assert.deepEqual(await reported(), [true, false], 'typing the saved value back undoes the edit');
    await p.tab('general');
    await p.page.click('input[value="en"]');
    await p.advance(1);
    assert.deepEqual(await reported(), [true, false, true], 'a chip is an edit too');
    await p.page.click('#save');
    await p.advance(1);
    assert.deepEqual(await reported(), [true, false, true, false], 'saved: nothing left unsaved');
    await p.close();
  });

  test('a failed save leaves the edits unsaved', async () => {
    const p = await settings({}, {settings_edits: {ok: null}, save_config: {err: 'disk full'}});
    await p.tab('hotkey');
    await p.page.fill('#hotkey', 'Ctrl+Alt+D');
    await p.page.click('#save');
    await p.advance(10);
    assert.deepEqual((await p.calls('settings_edits')).map((c) => c.args.unsaved), [true]);
    await p.close();
  });
});
