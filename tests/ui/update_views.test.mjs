// The indicator's update card and notice tab, with sizing and the collapse timer.
import {describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {openPage, useBrowser} from './harness.mjs';

useBrowser();

const NOW = new Date('2026-12-15T10:00:00Z');
const DAY = 86400000;
const ago = (days) => new Date(NOW.getTime() - days * DAY).toISOString();
const BASE = {get_overlay_state: {ok: {app_name: 'Editor', app_icon: null, opacity: 100}}, get_overlay_notice: {ok: null},
  get_update_state: {ok: null}, get_notices: {ok: null}, overlay_set_visible: {ok: null}, open_external: {ok: null}};

const overlay = (replies = {}, options = {}) =>
  openPage({overlay: true, time: NOW, replies: {...BASE, ...replies}, ...options});
const heights = async (p) => (await p.calls('window.setSize')).map((c) => c.args.height);
const attr = (p, sel, name) => p.page.getAttribute(sel, name);

describe('update card', () => {
  test('every state draws its card', async () => {
    const p = await overlay();
    assert.ok(!(await p.visible('#upd_tabrow')), 'idle: no tab');
    const cases = [
      {payload: {state: 'available', version: 'v1.0.0', size_mb: 43.7, notes: ['하나', '<b>둘</b>']},
        title: '새 버전 v1.0.0', chip: 'NEW', meta: '43.7MB · 1분 안에 끝나요', notes: ['하나', '<b>둘</b>'],
        install: '지금 설치하고 다시 시작', disabled: false, prog: false, later: true, tone: 'new'},
      {payload: {state: 'downloading', percent: 46}, title: '새 버전 v1.0.0', chip: 'NEW', pct: '46',
        install: '내려받는 중…', disabled: true, prog: true, later: true, tone: 'new'},
      {payload: {state: 'downloading', percent: 250}, pct: '100', prog: true},
      {payload: {state: 'downloading', percent: -5}, pct: '0', prog: true},
      {payload: {state: 'ready'}, chip: '준비 완료', pct: '100', install: '지금 다시 시작', disabled: false,
        prog: false, tone: 'ok'},
      {payload: {state: 'restarting'}, prog: true, pct: '0', install: '지금 설치하고 다시 시작'},
      {payload: {state: 'available', urgent: true}, chip: '필수', later: false, tone: 'danger'},
    ];
    for (const c of cases) {
      await p.fire('update_state', c.payload);
      const what = JSON.stringify(c.payload);
      assert.ok(await p.visible('#upd_tab'), what);
      assert.equal(await p.text('#upd_ver'), 'v1.0.0', what);
      if (c.title) assert.equal(await p.text('#upd_title'), c.title, what);
      if (c.chip) assert.equal(await p.text('#upd_chip'), c.chip, what);
      if (c.meta) assert.equal(await p.text('#upd_meta'), c.meta, what);
      if (c.notes) assert.deepEqual(await p.page.$$eval('#upd_notes li', (l) => l.map((i) => i.textContent)), c.notes);
      if (c.pct) assert.equal(await p.text('#upd_pct'), c.pct, what);
      if (c.install) assert.equal(await p.text('#upd_install'), c.install, what);
      if (c.disabled !== undefined) assert.equal(await p.page.$eval('#upd_install', (b) => b.disabled), c.disabled, what);
      if (c.prog !== undefined) assert.equal(await p.page.$eval('#upd_prog', (e) => !e.hidden), c.prog, what);
      if (c.later !== undefined) assert.equal(await p.page.$eval('#upd_later', (e) => !e.hidden), c.later, what);
      if (c.tone) assert.equal(await attr(p, '#upd_tab', 'data-tone'), c.tone, what);
    }
    await p.close();
  });

  test('urgent opens by itself and cannot be folded from its tab; idle closes and collapses', async () => {
    const p = await overlay({get_update_state: {ok: {state: 'available', version: 'v2', urgent: true}}});
    assert.ok(await p.visible('#upd_card'));
    await p.advance(16);
    assert.equal(await attr(p, '#overlay_root', 'data-updopen'), '1');
    assert.equal(await attr(p, '#overlay_root', 'data-updtone'), 'danger');
    assert.equal(await attr(p, '#upd_tab', 'aria-expanded'), 'true');
    await p.page.click('#upd_tab');
    assert.equal(await attr(p, '#overlay_root', 'data-updopen'), '1', 'urgent stays open');
    const [open] = await heights(p);
    assert.ok(open > 72, `the window grew for the card: ${open}`);
    assert.equal((await p.calls('window.setSize'))[0].args.width, 320);

    await p.clearCalls();
    await p.fire('update_state', {state: 'idle'});
    assert.ok(!(await p.visible('#upd_tabrow')));
    assert.equal(await attr(p, '#overlay_root', 'data-updopen'), null);
    assert.deepEqual(await heights(p), [72]);
    await p.close();
  });

  test('tab opens and closes a plain update; the window returns to 72 after 620 ms unless reopened', async () => {
    const p = await overlay();
    await p.fire('update_state', {state: 'available', version: 'v3', notes: ['a']});
    assert.ok(!(await p.visible('#upd_card')), 'not urgent: stays folded');
    await p.page.click('#upd_tab');
    assert.ok(await p.visible('#upd_card'));
    await p.clearCalls();
    await p.page.click('#upd_later');
    await p.advance(619);
    assert.deepEqual(await heights(p), []);
    await p.advance(1);
    assert.deepEqual(await heights(p), [72]);

    await p.page.click('#upd_tab');
    await p.page.click('#upd_tab');
    await p.advance(300);
    await p.page.click('#upd_tab');
    await p.clearCalls();
    await p.advance(1000);
    assert.deepEqual(await heights(p), [], 'reopened in between: no collapse');
    await p.close();
  });

  test('install, restart and the local progress after a failed install', async () => {
    const p = await overlay({update_install: {err: 'unknown command `update_install`'},
      update_restart: {err: 'failed'}});
    await p.fire('update_state', {state: 'available', version: 'v4'});
    await p.page.click('#upd_tab');
    await p.page.click('#upd_install');
    assert.equal(await p.text('#upd_pct'), '0');
    assert.equal(await attr(p, '#overlay_root', 'data-update'), 'downloading');
    await p.advance(220);
    assert.equal(await p.text('#upd_pct'), '7');
    await p.advance(220 * 13);
    assert.equal(await p.text('#upd_pct'), '98');
    await p.advance(220);
    assert.equal(await attr(p, '#overlay_root', 'data-update'), 'ready');
    assert.equal(await p.text('#upd_install'), '지금 다시 시작');
    await p.advance(2000);
    assert.equal(await attr(p, '#overlay_root', 'data-update'), 'ready', 'the timer stopped');
    await p.page.click('#upd_install');
    assert.deepEqual((await p.names()).filter((n) => n.startsWith('update_')), ['update_install', 'update_restart']);
    assert.ok(!(await p.visible('#upd_tabrow')), 'a failed restart returns to idle');
    await p.close();
  });

  test('a copy the package manager owns announces the version and points to the package manager', async () => {
    const p = await overlay({update_install: {ok: null}});
    const shown = async () => ({
      note: await p.visible('#upd_pkg'), install: await p.visible('#upd_install'), later: await p.visible('#upd_later')});
    const cases = [
      {payload: {state: 'available', version: 'v5', notes: ['더 빨라졌어요'], urgent: false, package_managed: true},
        shown: {note: true, install: false, later: true}},
      {payload: {state: 'available', version: 'v5', urgent: true, package_managed: true},
        shown: {note: true, install: false, later: false}},
      // The flag belongs to each state: the self-updating copy's card is as before.
      {payload: {state: 'available', version: 'v5'}, shown: {note: false, install: true, later: true}},
      {payload: {state: 'available', version: 'v5', package_managed: 'yes'}, shown: {note: false, install: true, later: true}},
    ];
    for (const c of cases) {
      await p.fire('update_state', c.payload);
      if (!(await p.visible('#upd_card'))) await p.page.click('#upd_tab');
      const what = JSON.stringify(c.payload);
      assert.deepEqual(await shown(), c.shown, what);
      assert.equal(await p.text('#upd_title'), '새 버전 v5', what);
    }
    await p.fire('update_state', {state: 'available', version: 'v5', package_managed: true});
    assert.equal(await p.text('#upd_pkg'), '시스템의 패키지 관리자로 업데이트해 주세요');
    assert.deepEqual(await p.page.$$eval('#upd_notes li', (l) => l.map((i) => i.textContent)), ['더 빨라졌어요']);
    // Even a click that reaches the hidden button starts nothing.
    await p.page.$eval('#upd_install', (b) => b.click());
    await p.advance(1000);
    assert.deepEqual((await p.names()).filter((n) => n.startsWith('update_')), []);
    assert.equal(await attr(p, '#overlay_root', 'data-update'), 'available');
    // The note stays within the card, not cut off at its edge.
    const [note, card] = await Promise.all(['#upd_pkg', '#upd_card'].map((s) => p.page.locator(s).boundingBox()));
    assert.ok(note.x >= card.x && note.x + note.width <= card.x + card.width + 0.5, JSON.stringify({note, card}));
    await p.close();
  });
});

describe('notices tab', () => {
  const posts = [
    {id: 13, title: '새 소식', body: '본문 13', published_at: ago(1)},
    {id: 12, title: '지난 소식', body: '본문 12', published_at: ago(2)},
    {id: 14, title: '오래된 소식', body: 'old', published_at: ago(8)},
    {id: 9, title: '날짜 없음', body: 'no date'},
  ];

  test('last-seen mark, unread dot, acknowledgement and reopening', async () => {
    const p = await overlay({get_notices: {ok: {posts}}}, {storage: {notice_last_seen_id: '12'}});
    assert.ok(await p.visible('#ntc_tab'));
    assert.equal(await attr(p, '#ntc_tab', 'data-unread'), '1');
    await p.page.click('#ntc_tab');
    assert.equal(await p.text('#ntc_title'), '새 소식');
    assert.equal(await p.text('#ntc_ack'), '확인');
    assert.equal(await p.text('#ntc_date'), '2026년 12월 14일');
    assert.equal(await attr(p, '#overlay_root', 'data-updtone'), 'notice');
    await p.page.click('#ntc_ack');
    assert.equal(await p.page.evaluate(() => localStorage.getItem('notice_last_seen_id')), '13');
    assert.ok(!(await p.visible('#ntc_card')) || (await attr(p, '#overlay_root', 'data-updopen')) === null);
    assert.equal(await attr(p, '#ntc_tab', 'data-unread'), '0');
    await p.page.click('#ntc_tab');
    assert.equal(await p.text('#ntc_title'), '새 소식');
    assert.equal(await p.text('#ntc_ack'), '닫기');
    await p.close();
  });

  test('acknowledging walks through unread posts; an old post never lowers the mark', async () => {
    const p = await overlay({get_notices: {ok: {posts}}}, {storage: {notice_last_seen_id: 'garbage'}});
    await p.page.click('#ntc_tab');
    assert.equal(await p.text('#ntc_title'), '새 소식');
    await p.page.click('#ntc_ack');
    // Mark 13: 12 and 9 are read now; the view closes.
    assert.equal(await attr(p, '#overlay_root', 'data-updopen'), null);
    await p.page.evaluate(() => localStorage.setItem('notice_last_seen_id', '20'));
    await p.fire('notices_update', {posts: [{id: 5, title: 'five', body: ''}]});
    await p.page.click('#ntc_tab');
    await p.page.click('#ntc_ack');
    assert.equal(await p.page.evaluate(() => localStorage.getItem('notice_last_seen_id')), '20');
    await p.close();
  });

  test('old posts are neither shown nor counted; a body is cut at 180 characters', async () => {
    const p = await overlay({get_notices: {ok: {posts: [{id: 1, title: 'old', published_at: ago(7.01)}]}}});
    assert.ok(!(await p.visible('#upd_tabrow')));
    const cases = [
      ['가'.repeat(180), '가'.repeat(180), false],
      ['가'.repeat(179) + ' 나', '가'.repeat(179) + ' …', true],
      ['나'.repeat(181), '나'.repeat(180) + ' …', true],
      ['줄\n바꿈', '줄\n바꿈', false],
    ];
    for (const [body, shown, cut] of cases) {
      await p.fire('notices_update', {posts: [{id: 30, title: 't', body, created_at: ago(6.9)}]});
      await p.page.click('#ntc_tab');
      assert.equal(await p.text('#ntc_body'), shown);
      assert.equal(await p.visible('#ntc_site'), cut);
      if (cut) {
        await p.page.click('#ntc_site');
        const urls = (await p.calls('open_external')).map((c) => c.args.url);
        assert.equal(urls.at(-1), 'https://quillet.app/notice/30?utm_source=app&utm_medium=indicator');
      }
      await p.page.click('#ntc_tab');
    }
    await p.close();
  });

  test('a feed notice hides both tabs and closes the open view; overlay_state refetches', async () => {
    const p = await overlay({get_notices: {ok: {posts}}});
    await p.fire('update_state', {state: 'available', version: 'v5'});
    await p.page.click('#ntc_tab');
    await p.fire('overlay_notice', {text: '마이크 없음', action: ''});
    assert.ok(!(await p.visible('#upd_tabrow')));
    assert.equal(await attr(p, '#overlay_root', 'data-updopen'), null);
    await p.clearCalls();
    await p.fire('overlay_state', {app_name: 'Editor', app_icon: null, opacity: 100});
    assert.ok(await p.visible('#upd_tab'));
    assert.ok(await p.visible('#ntc_tab'));
    assert.ok((await p.names()).includes('get_notices'));
    await p.close();
  });
});
