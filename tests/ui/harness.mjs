// Opens ui/index.html in headless Chromium with a recording fake of window.quillet.
// The pages are served from a made-up origin; any other request fails the test, so a page that
// reaches for a web font or a CDN is caught.
import {after, before} from 'node:test';
import assert from 'node:assert/strict';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
export const ORIGIN = 'http://quillet.test';
const TYPES = {html: 'text/html', js: 'text/javascript', css: 'text/css', png: 'image/png'};

// Same contract as the shell's bridge; `replies` gives each command's outcome:
// {ok: value} resolves, {err: text} rejects, {hold: true} waits for __bridge.settle(). A command
// without a reply rejects like the native dispatcher does for one it does not know.
function installFakeBridge({platform, replies, version}) {
  const listeners = new Map();
  const held = new Map();
  const bridge = {calls: [], replies, errors: []};
  const record = (name, args) => {
    bridge.calls.push({name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)),
      json: args === undefined ? '' : JSON.stringify(args)});
  };
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = {handler};
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  };
  bridge.fire = (event, payload) => {
    for (const entry of Array.from(listeners.get(event) || [])) entry.handler(payload);
  };
  bridge.settle = (command, outcome) => {
    const waiting = held.get(command) || [];
    const call = waiting.shift();
    if (!call) throw new Error(`no held call of ${command}`);
    if ('err' in outcome) call.reject(outcome.err);
    else call.resolve(outcome.ok);
  };
  bridge.names = () => bridge.calls.map((c) => c.name);
  window.addEventListener('error', (e) => bridge.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => bridge.errors.push('unhandled: ' + String(e.reason)));
  window.__bridge = bridge;
  window.quillet = Object.freeze({
    platform,
    invoke(command, args) {
      record(command, args);
      const reply = bridge.replies[command];
      if (!reply) return Promise.reject(`unknown command \`${command}\``);
      if (reply.hold) {
        return new Promise((resolve, reject) => {
          if (!held.has(command)) held.set(command, []);
          held.get(command).push({resolve, reject});
        });
      }
      if ('err' in reply) return Promise.reject(reply.err);
      return Promise.resolve(JSON.parse(JSON.stringify(reply.ok === undefined ? null : reply.ok)));
    },
    listen,
    emit(event, payload) {
      record('emit:' + event, payload);
      return Promise.resolve(null);
    },
    window: Object.freeze({
      hide() { record('window.hide'); return Promise.resolve(null); },
      setSize(width, height) { record('window.setSize', {width, height}); return Promise.resolve(null); },
      onMoved(handler) { return listen('__window_moved', handler); },
    }),
    app: Object.freeze({version() { record('app.version'); return Promise.resolve(version); }}),
    permissions: Object.freeze({request(kind) { record('permissions.request', {kind}); return Promise.resolve(true); }}),
  });
}

let browser;
let profile;

export function useBrowser() {
  before(async () => {
    profile = mkdtempSync(path.join(tmpdir(), 'quillet-ui-'));
    browser = await chromium.launch({
      executablePath: process.env.QUILLET_CHROMIUM || '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        `--disk-cache-dir=${profile}`],
    });
  });
  after(async () => {
    await browser?.close();
    if (profile) rmSync(profile, {recursive: true, force: true});
  });
}

export const SETTINGS_RECORD = {
  server_url: 'https://api.quillet.app',
  auth_token: '',
  language: 'ko',
  language_hints: ['ko'],
  language_hints_strict: true,
  purpose: 'development',
  context_general: [],
  hotkey: 'CmdOrCtrl+Shift+Space',
  terms: [],
  show_indicator: true,
  indicator_opacity: 30,
  llm: {enabled: false, instruction: ''},
};

/**
 * Opens a page with a fresh context and a faked clock.
 * options: overlay (bool), platform ('linux'), replies (per command), storage (localStorage
 * entries set before the page runs), time (fake clock start).
 */
export async function openPage(options = {}) {
  const {overlay = false, platform = 'linux', replies = {}, storage = {}, version = '0.9.15',
    time = new Date('2026-12-15T10:00:00Z'), reducedMotion = 'no-preference'} = options;
  const context = await browser.newContext({
    viewport: overlay ? {width: 320, height: 72} : {width: 560, height: 800},
    locale: 'ko-KR', timezoneId: 'Asia/Seoul', reducedMotion,
  });
  const page = await context.newPage();
  const foreign = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      foreign.push(url.href);
      return route.abort();
    }
    const file = path.join(UI, path.normalize(url.pathname));
    const ext = path.extname(file).slice(1);
    try {
      return route.fulfill({status: 200, contentType: TYPES[ext] || 'application/octet-stream',
        body: readFileSync(file)});
    } catch (e) {
      return route.fulfill({status: 404, body: ''});
    }
  });
  const consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => consoleErrors.push('pageerror: ' + e.message));
  // Paused: timers fire only when a test advances the clock.
  await page.clock.install({time: new Date(time.getTime() - 1000)});
  await page.clock.pauseAt(time);
  await page.addInitScript(({storage}) => {
    for (const [k, v] of Object.entries(storage)) window.localStorage.setItem(k, v);
  }, {storage});
  await page.addInitScript(installFakeBridge, {platform, replies, version});
  await page.goto(`${ORIGIN}/index.html${overlay ? '?overlay=1' : ''}`);
  await settle(page);
  const handle = {
    page, context, foreign, consoleErrors,
    calls: (name) => page.evaluate((n) => window.__bridge.calls.filter((c) => !n || c.name === n), name),
    names: () => page.evaluate(() => window.__bridge.names()),
    clearCalls: () => page.evaluate(() => { window.__bridge.calls.length = 0; }),
    fire: async (event, payload) => { await page.evaluate(([e, p]) => window.__bridge.fire(e, p), [event, payload]); await settle(page); },
    reply: (command, outcome) => page.evaluate(([c, o]) => { window.__bridge.replies[c] = o; }, [command, outcome]),
    release: async (command, outcome) => { await page.evaluate(([c, o]) => window.__bridge.settle(c, o), [command, outcome]); await settle(page); },
    tab: (name) => page.click(`[data-tab="${name}"]`),
    text: (selector) => page.locator(selector).textContent(),
    visible: (selector) => page.locator(selector).isVisible(),
    advance: async (ms) => { await page.clock.runFor(ms); await settle(page); },
    close: async () => {
      const errors = await page.evaluate(() => window.__bridge.errors);
      await context.close();
      assert.deepEqual(errors, [], 'no script error on the page');
      assert.deepEqual(foreign, [], 'nothing loaded from outside the app');
    },
  };
  return handle;
}

// Lets pending promise callbacks run; timers stay frozen until advanced.
export async function settle(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}
