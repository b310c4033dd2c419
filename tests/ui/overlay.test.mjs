// The indicator page: pill, meter, countdown, notices, dragging, wheel and position memory.
import {describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {openPage, useBrowser} from './harness.mjs';

useBrowser();

const APP = {app_name: '  텍스트 편집기 ', app_icon: 'data:image/png;base64,iVBORw0KGgo=', opacity: 80};
const QUIET = {get_overlay_state: {ok: null}, get_overlay_notice: {ok: null}, get_update_state: {ok: null},
  get_notices: {ok: null}, overlay_set_visible: {ok: null}, open_settings: {ok: null},
  overlay_get_position: {ok: [40, 60]}, overlay_set_position: {ok: null}, overlay_drag_start: {ok: null},
  set_indicator_opacity: {ok: 50}};

const overlay = (replies = {}, options = {}) => openPage({overlay: true, replies: {...QUIET, ...replies}, ...options});
const scales = (p) => p.page.$$eval('#waveform i', (bars) => bars.map((b) => b.style.transform));
const opacityVar = (p) => p.page.$eval('#overlay_root', (r) => r.style.getPropertyValue('--overlay-opacity'));

describe('pill', () => {
  test('start-up state, application, countdown and label', async () => {
    const p = await overlay({get_overlay_state: {ok: APP}});
    assert.equal(await p.text('#app_name'), '텍스트 편집기');
    assert.ok(await p.visible('#app_icon'));
    assert.ok(!(await p.visible('#app_icon_fallback')));
    assert.equal(await opacityVar(p), '0.8');
    // No permission prompts on Linux; the page body is the overlay only.
    assert.ok(!(await p.names()).includes('permissions.request'));
    assert.equal(await p.page.$('#settings_app'), null);

    const labels = [
      [{state: 'counting', seconds_left: 7}, '7초 후 대기'],
      [{state: 'counting', seconds_left: 0}, '0초 후 대기'],
      [{state: 'waiting', seconds_left: 3}, '음성 입력 대기 중'],
      [{state: 'counting'}, '-1초 후 대기'],
      [{state: 'active', seconds_left: 5}, '텍스트 편집기'],
      [{state: 'weird'}, '텍스트 편집기'],
      [null, '텍스트 편집기'],
    ];
    for (const [payload, label] of labels) {
      await p.fire('overlay_silence', payload);
      assert.equal(await p.text('#app_name'), label, JSON.stringify(payload));
    }
    // A countdown ends with the next application state.
    await p.fire('overlay_silence', {state: 'counting', seconds_left: 7});
    await p.fire('overlay_state', {app_name: '', opacity: 300});
    assert.equal(await p.text('#app_name'), '받아쓰는 중');
    assert.ok(await p.visible('#app_icon_fallback'));
    assert.ok(!(await p.visible('#app_icon')));
    assert.equal(await opacityVar(p), '1');
    // overlay_app changes the application but keeps the silence state.
    await p.fire('overlay_silence', {state: 'waiting', seconds_left: 0});
    await p.fire('overlay_app', {app_name: 'Terminal', app_icon: null});
    assert.equal(await p.text('#app_name'), '음성 입력 대기 중');
    await p.fire('overlay_silence', {state: 'active'});
    assert.equal(await p.text('#app_name'), 'Terminal');
    await p.close();
  });

  test('level meter scales', async () => {
    const p = await overlay();
    const cases = [
      [0, [0.15, 0.15, 0.15, 0.15, 0.15]],
      [0.25, [0.7, 1, 1, 0.9, 0.65]],
      [0.1, [0.37, 0.49, 0.55, 0.45, 0.35]],
      [5, [1, 1, 1, 1, 1]],
    ];
    for (const [level, expected] of cases) {
      await p.fire('audio_level', level);
      const got = (await scales(p)).map((t) => Number(t.match(/scaleY\(([\d.]+)\)/)[1]));
      got.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-9, `level ${level} bar ${i}: ${v}`));
    }
    await p.close();
  });
});

describe('notices', () => {
  test('with and without action: duration, hint, click, hiding', async () => {
    const cases = [
      {action: 'open_settings', ms: 8000, hint: true, title: '설정 열기', clickable: true},
      {action: '', ms: 4000, hint: false, title: '', clickable: false},
      {action: 'other', ms: 8000, hint: false, title: '', clickable: true},
    ];
    for (const c of cases) {
      const p = await overlay({get_overlay_state: {ok: APP}});
      await p.fire('overlay_notice', {text: '마이크를 찾지 못했어요', action: c.action});
      assert.ok(await p.visible('#notice'));
      assert.ok(!(await p.visible('#pill')), 'the pill and the notice never show together');
      assert.equal(await p.text('#notice_text'), '마이크를 찾지 못했어요');
      assert.equal(await p.visible('#notice_hint'), c.hint);
      assert.equal(await p.page.getAttribute('#notice', 'title'), c.title);
      assert.equal(await p.page.$eval('#notice', (n) => getComputedStyle(n).cursor), c.clickable ? 'pointer' : 'auto');
      await p.advance(c.ms - 1);
      assert.ok(await p.visible('#notice'), `still showing just before ${c.ms} ms`);
      assert.deepEqual(await p.calls('overlay_set_visible'), []);
      await p.advance(1);
      assert.ok(!(await p.visible('#notice')));
      assert.ok(await p.visible('#pill'));
      assert.deepEqual((await p.calls('overlay_set_visible')).map((x) => x.args), [{visible: false}]);
      await p.close();
    }
  });

  test('a click opens the settings once; a new notice restarts the timer', async () => {
    const p = await overlay({get_overlay_notice: {ok: {text: '로그인이 필요해요', action: 'open_settings'}}});
    assert.ok(await p.visible('#notice'), 'the pending notice shows at start');
    await p.advance(5000);
    await p.fire('overlay_notice', {text: '두 번째', action: ''});
    await p.advance(3999);
    assert.equal(await p.text('#notice_text'), '두 번째');
    await p.advance(1);
    assert.ok(!(await p.visible('#notice')));
    await p.fire('overlay_notice', {text: '설정', action: 'open_settings'});
    await p.clearCalls();
    await p.page.click('#notice');
    await p.page.click('#pill');
    assert.deepEqual((await p.names()).filter((n) => n !== 'overlay_drag_start' && n !== 'overlay_get_position'),
      ['open_settings', 'overlay_set_visible']);
    await p.advance(10000);
    assert.equal((await p.calls('overlay_set_visible')).length, 1, 'the dismissed notice has no timer left');
    // A notice without action is not clickable.
    await p.fire('overlay_notice', {text: '그냥', action: ''});
    await p.clearCalls();
    await p.page.click('#notice');
    assert.deepEqual((await p.names()).filter((n) => n !== 'overlay_get_position'), []);
    // A new application state replaces the notice.
    await p.fire('overlay_state', APP);
    assert.ok(await p.visible('#pill'));
    assert.ok(!(await p.visible('#notice')));
    await p.close();
  });
});

describe('drag, position and wheel', () => {
  test('stored position is restored only when it is two numbers', async () => {
    const cases = [
      ['[100,200]', {x: 100, y: 200}], ['[10.4,-3]', {x: 10, y: -3}], ['[5]', null], ['"text"', null],
      ['[1,2,3]', null], ['[1,"2"]', null], ['{', null], [null, null],
    ];
    for (const [stored, expected] of cases) {
      const p = await overlay({}, {storage: stored === null ? {} : {overlay_pos: stored}});
      const calls = (await p.calls('overlay_set_position')).map((c) => c.args);
      assert.deepEqual(calls, expected ? [expected] : [], String(stored));
      await p.close();
    }
  });

  test('pressing the pill drags; releasing and moving save the position', async () => {
    const p = await overlay();
    await p.page.mouse.move(150, 20);
    await p.page.mouse.down();
    assert.deepEqual(await p.names(), [...(await p.names()).slice(0, -1), 'overlay_drag_start']);
    assert.match(await p.page.getAttribute('#pill', 'class'), /grabbing/);
    await p.page.mouse.up();
    assert.doesNotMatch(await p.page.getAttribute('#pill', 'class') || '', /grabbing/);
    assert.equal(await p.page.evaluate(() => localStorage.getItem('overlay_pos')), '[40,60]');

    // Moves restart a 300 ms timer; one save after the last.
    await p.reply('overlay_get_position', {ok: [300, 400]});
    await p.clearCalls();
    for (let i = 0; i < 3; i++) {
      await p.fire('__window_moved', {x: i, y: i});
      await p.advance(200);
    }
    assert.deepEqual(await p.calls('overlay_get_position'), []);
    await p.advance(100);
    assert.equal((await p.calls('overlay_get_position')).length, 1);
    assert.equal(await p.page.evaluate(() => localStorage.getItem('overlay_pos')), '[300,400]');

    // The settings button never drags.
    await p.clearCalls();
    await p.page.click('#btn_open_settings');
    assert.ok(!(await p.names()).includes('overlay_drag_start'));
    assert.ok((await p.names()).includes('open_settings'));
    await p.close();
  });

  test('a failed drag start restores the open hand', async () => {
    const p = await overlay({overlay_drag_start: {err: 'cannot drag window "overlay": it is not shown'}});
    await p.page.mouse.move(150, 20);
    await p.page.mouse.down();
    assert.doesNotMatch(await p.page.getAttribute('#pill', 'class') || '', /grabbing/);
    await p.close();
  });

  test('wheel steps change the opacity and save once', async () => {
    const cases = [
      {start: 100, deltas: [-100], expect: '1', saved: []},
      {start: 27, deltas: [100], expect: '0.25', saved: [25]},
      {start: 25, deltas: [100, 100], expect: '0.25', saved: []},
      {start: 50, deltas: [100, 100, -50, 100], expect: '0.4', saved: [40]},
      {start: 90, deltas: [0], expect: '0.95', saved: [95]},
    ];
    for (const c of cases) {
      const p = await overlay({get_overlay_state: {ok: {...APP, opacity: c.start}}});
      await p.page.mouse.move(150, 20);
      for (const dy of c.deltas) {
        await p.page.mouse.wheel(0, dy);
        await p.advance(100);
      }
      assert.equal(await opacityVar(p), c.expect, JSON.stringify(c));
      await p.advance(250);
      assert.deepEqual((await p.calls('set_indicator_opacity')).map((x) => x.args.percent), c.saved, JSON.stringify(c));
      await p.close();
    }
  });

  test('settings_changed applies the opacity and hides on show_indicator false', async () => {
    const p = await overlay();
    await p.fire('settings_changed', {show_indicator: true, indicator_opacity: 10});
    assert.equal(await opacityVar(p), '0.25');
    assert.deepEqual(await p.calls('overlay_set_visible'), []);
    await p.fire('settings_changed', {show_indicator: false, indicator_opacity: 'x'});
    assert.equal(await opacityVar(p), '1');
    assert.deepEqual((await p.calls('overlay_set_visible')).map((c) => c.args), [{visible: false}]);
    await p.close();
  });

  test('missing commands are failed calls, never page errors', async () => {
    const p = await openPage({overlay: true, replies: {}});
    await p.page.mouse.move(150, 20);
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.page.mouse.wheel(0, 100);
    await p.advance(1000);
    await p.fire('overlay_notice', {text: 'x', action: 'open_settings'});
    await p.page.click('#notice');
    assert.equal(await p.text('#app_name'), '받아쓰는 중');
    await p.close();
  });

  test('the indicator buttons are named for assistive technology', async () => {
    const p = await overlay();
    const snapshot = await p.page.locator('body').ariaSnapshot();
    assert.match(snapshot, /group "받아쓰기 인디케이터"/);
    assert.match(snapshot, /button "설정 열기"/);
    await p.fire('overlay_notice', {text: '알림 하나', action: 'open_settings'});
    assert.match(await p.page.locator('body').ariaSnapshot(), /button "! 알림 하나 설정 열기"|button "알림 하나 설정 열기"/);
    await p.close();
  });
});
