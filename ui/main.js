// The settings page, and with "?overlay=1" the indicator with its update and notice views.
// Everything native goes through window.quillet; a missing command rejects like any failed call.
(() => {
  'use strict';

  const bridge = window.quillet;
  const IS_LINUX = !!bridge && bridge.platform === 'linux';
  const SITE_BASE = 'https://quillet.app/';
  const DEFAULT_HOTKEY = 'CmdOrCtrl+Shift+Space';
  const MAX_TERMS = 500;
  const MESSAGE_MS = 3500;

  const $ = (id) => document.getElementById(id);
  const ignore = () => {};

  function call(command, args) {
    if (!bridge) return Promise.reject('the native bridge is not available');
    try {
      return Promise.resolve(bridge.invoke(command, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Shell operations that are not commands fail the same quiet way when absent.
  function shell(fn) {
    try {
      return Promise.resolve(fn()).catch(ignore);
    } catch (e) {
      return Promise.resolve();
    }
  }

  function listen(event, handler) {
    if (bridge) bridge.listen(event, handler);
  }

  // Rounded, non-numbers become 100, then held to 25..100.
  function clampOpacity(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return 100;
    return Math.min(100, Math.max(25, Math.round(value)));
  }

  // Linux has no permission prompts; the checks report granted there.
  function requestPermissions() {
    if (!bridge || IS_LINUX || !bridge.permissions) return;
    shell(() => bridge.permissions.request('microphone')).then(() =>
      shell(() => bridge.permissions.request('accessibility')));
  }

  function storageGet(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function storageSet(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (e) {
      // Storage may be unavailable; the value is simply not remembered.
    }
  }

  const isOverlay = new URLSearchParams(window.location.search).get('overlay') === '1';

  // ---------------------------------------------------------------- settings page

  const LANGUAGES = [
    ['ko', '한국어'], ['en', 'English'], ['ja', '日本語'], ['zh', '中文'],
    ['es', 'Español'], ['fr', 'Français'], ['de', 'Deutsch'],
  ];

  const PURPOSE_CONTEXT = {
    development: [
      {key: 'domain', value: 'Software engineering'},
      {key: 'topic', value: 'Software development, source code, technical documents'},
      {key: 'instructions', value: '개발 용어와 영어 기술 용어를 원어 그대로 유지하세요.'},
    ],
    business: [
      {key: 'domain', value: 'Business'},
      {key: 'topic', value: 'Business planning, meetings, strategy'},
    ],
    medical: [
      {key: 'domain', value: 'Healthcare'},
      {key: 'topic', value: 'Medical consultation, hospital services'},
    ],
    general: [],
  };

  const SIGNED_OUT_TEXT = 'Google 계정으로 로그인하세요';

  function errorText(error) {
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // One wording for every error the page shows; the native texts are recognised by content.
  function friendlyError(error, fallback) {
    const text = errorText(error);
    console.error('[quillet] error:', text);
    if (text.includes('단축키')) return '이 단축키는 다른 앱이 쓰고 있어요. 다른 단축키로 바꿔 주세요.';
    const lower = text.toLowerCase();
    const has = (...parts) => parts.some((p) => lower.includes(p));
    if (has('401', 'unauthorized', 'revoked')) return '로그인이 필요해요. 다시 로그인해 주세요.';
    if (has('500', '502', '503', '504', '서버 오류')) return '서버에 잠시 문제가 생겼어요. 잠시 후 다시 시도해 주세요.';
    if (has('reset', 'broken pipe', 'unexpected eof')) return '서버와 연결이 끊겼어요. 다시 시도해 주세요.';
    if (has('연결 실패', 'connect', 'timed out', 'timeout', 'dns', 'refused', 'network', 'unreachable')) {
      return '서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.';
    }
    return fallback;
  }

  // Trimmed, empty lines and later duplicates dropped; past the limit the longest terms stay,
  // in the order they had.
  function cleanTerms(text) {
    const seen = new Set();
    const terms = [];
    for (const line of String(text).split(/\r\n|\r|\n/)) {
      const term = line.trim();
      if (!term || seen.has(term)) continue;
      seen.add(term);
      terms.push(term);
    }
    if (terms.length <= MAX_TERMS) return terms;
    return terms
      .map((term, index) => ({term, index, length: Array.from(term).length}))
      .sort((a, b) => b.length - a.length || a.index - b.index)
      .slice(0, MAX_TERMS)
      .sort((a, b) => a.index - b.index)
      .map((entry) => entry.term);
  }

  // The key that really acts on Linux is shown: Control for CmdOrCtrl, Super for Cmd, Alt.
  const KEYCAPS = IS_LINUX
    ? {cmdorctrl: '⌃ Ctrl', cmd: 'Super', command: 'Super', super: 'Super', ctrl: '⌃ Ctrl',
      control: '⌃ Ctrl', shift: '⇧ Shift', alt: 'Alt', option: 'Alt', opt: 'Alt', space: 'Space'}
    : {cmdorctrl: '⌘ Cmd', cmd: '⌘ Cmd', command: '⌘ Cmd', ctrl: '⌃ Ctrl', control: '⌃ Ctrl',
      shift: '⇧ Shift', alt: '⌥ Option', option: '⌥ Option', opt: '⌥ Option', space: 'Space'};

  function keycapLabels(text) {
    return String(text).trim().split('+').map((part) => part.trim()).filter(Boolean)
      .map((part) => KEYCAPS[part.toLowerCase()] || part.toUpperCase());
  }

  function bannerFor(count) {
    if (count === 0) return ['danger', '언어를 하나 이상 선택해 주세요.'];
    if (count === 1) return ['ok', '인식이 제일 잘 됩니다.'];
    if (count === 2) return ['neutral', '발음이 정확해야 돼요.'];
    if (count === 3) return ['brand', '자신 있으세요?'];
    return ['brand', `${count}개 언어나 섞으시다니… 정말 잘하시네요. 인식이 꽤 어려울 수 있어요.`];
  }

  const DEMO_STATES = [
    {state: 'available', version: 'v0.9.14', size_mb: 43.7, notes: [
      '무음 자동 종료가 더 안정적으로 동작해요',
      '설정 창에서 저장하면 자동으로 닫혀요',
      '인디케이터가 더 가볍고 선명해졌어요',
    ]},
    {state: 'downloading', percent: 46},
    {state: 'downloading', percent: 78},
    {state: 'ready'},
    {state: 'idle'},
  ];

  function startSettings() {
    let config = null;
    let messageTimer = null;
    let signingIn = false;
    let demoIndex = 0;

    function showMessage(kind, text) {
      const box = $('msg');
      box.replaceChildren();
      const icon = document.createElement('span');
      icon.className = 'msg-icon';
      icon.setAttribute('aria-hidden', 'true');
      icon.textContent = kind === 'success' ? '✓' : kind === 'error' ? '⊘' : 'i';
      const label = document.createElement('span');
      label.className = 'msg-text';
      label.textContent = text;
      box.append(icon, label);
      box.dataset.kind = kind;
      box.hidden = false;
      // Restart the fade for a message that replaces another.
      box.classList.remove('showing');
      void box.offsetWidth;
      box.classList.add('showing');
      clearTimeout(messageTimer);
      messageTimer = setTimeout(() => {
        box.hidden = true;
        box.replaceChildren();
      }, MESSAGE_MS);
    }

    // -- tabs
    const PANELS = {
      general: ['section-account', 'section-language', 'section-purpose', 'section-terms'],
      indicator: ['section-indicator'],
      hotkey: ['section-hotkey'],
    };
    function selectTab(name) {
      for (const button of $('settings_tabs').querySelectorAll('[data-tab]')) {
        const selected = button.dataset.tab === name;
        button.setAttribute('aria-selected', String(selected));
        button.tabIndex = selected ? 0 : -1;
        $('tab-' + button.dataset.tab).hidden = !selected;
      }
    }
    function buildTabs() {
      for (const [tab, sections] of Object.entries(PANELS)) {
        for (const id of sections) $('tab-' + tab).append($(id));
      }
      const buttons = Array.from($('settings_tabs').querySelectorAll('[data-tab]'));
      for (const button of buttons) {
        button.addEventListener('click', () => selectTab(button.dataset.tab));
        button.addEventListener('keydown', (event) => {
          const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
          if (!step) return;
          const next = buttons[(buttons.indexOf(button) + step + buttons.length) % buttons.length];
          selectTab(next.dataset.tab);
          next.focus();
        });
      }
      selectTab('general');
    }

    // -- languages
    function buildLanguageChips(hints) {
      const wanted = hints.map((h) => String(h).trim().toLowerCase());
      const chips = LANGUAGES.map(([code, label]) => ({code, label}));
      for (const hint of hints) {
        const code = String(hint).trim().toLowerCase();
        if (code && !chips.some((c) => c.code === code)) chips.push({code, label: String(hint).trim()});
      }
      const container = $('language_hints_container');
      container.replaceChildren();
      for (const {code, label} of chips) {
        const chip = document.createElement('label');
        chip.className = 'chip';
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.name = 'language_hint';
        box.value = code;
        box.checked = wanted.includes(code);
        box.addEventListener('change', drawBanner);
        const text = document.createElement('span');
        text.textContent = label;
        chip.append(box, text);
        container.append(chip);
      }
      drawBanner();
    }
    function selectedLanguages() {
      return Array.from(document.querySelectorAll('input[name="language_hint"]'))
        .filter((box) => box.checked)
        .map((box) => box.value.trim().toLowerCase());
    }
    function drawBanner() {
      const [tone, text] = bannerFor(selectedLanguages().length);
      $('strict_banner').dataset.tone = tone;
      $('strict_text').textContent = text;
    }

    // -- purpose
    function selectPurpose(value) {
      const select = $('purpose');
      // A purpose this page has no card for is kept as it was loaded.
      if (!Array.from(select.options).some((option) => option.value === value)) select.add(new Option(value, value));
      select.value = value;
      for (const card of document.querySelectorAll('.purpose-card')) {
        const selected = card.dataset.value === value;
        card.dataset.selected = String(selected);
        card.setAttribute('aria-checked', String(selected));
        card.tabIndex = selected ? 0 : -1;
      }
    }

    // -- hotkey
    function drawKeycaps() {
      const box = $('hotkey_visual_keys');
      box.replaceChildren();
      const labels = keycapLabels($('hotkey').value);
      if (labels.length === 0) {
        const none = document.createElement('span');
        none.className = 'keycap-none';
        none.textContent = '지정된 단축키 없음';
        box.append(none);
        box.setAttribute('aria-label', '지정된 단축키 없음');
        return;
      }
      labels.forEach((label, index) => {
        if (index > 0) {
          const plus = document.createElement('span');
          plus.className = 'keycap-plus';
          plus.textContent = '+';
          box.append(plus);
        }
        const cap = document.createElement('kbd');
        cap.className = 'keycap';
        cap.textContent = label;
        box.append(cap);
      });
      box.setAttribute('aria-label', labels.join(' + '));
    }

    // -- terms
    function countTerms() {
      const count = $('terms').value.split(/\r\n|\r|\n/).filter((line) => line.trim()).length;
      const badge = $('terms_count_badge');
      badge.textContent = `${count}개`;
      badge.dataset.level = count >= MAX_TERMS ? 'full' : count >= MAX_TERMS * 0.6 ? 'many' : 'low';
    }

    // -- indicator
    function setOpacityControl(value) {
      const percent = clampOpacity(value);
      $('indicator_opacity').value = String(percent);
      $('indicator_opacity_value').textContent = `${percent}%`;
    }

    // -- account
    function showSignedOut(status = SIGNED_OUT_TEXT) {
      $('account_logged_out').hidden = false;
      $('account_logged_in').hidden = true;
      $('glogout').hidden = true;
      $('acctmsg').textContent = status;
      $('acctmsg').dataset.tone = 'muted';
    }
    function showSignedIn(account) {
      const info = account && typeof account === 'object' ? account : {};
      const sub = typeof info.sub === 'string' ? info.sub : info.sub == null ? '' : String(info.sub);
      const email = typeof info.email === 'string' ? info.email : '';
      const name = email || sub;
      $('account_logged_out').hidden = true;
      $('account_logged_in').hidden = false;
      $('glogout').hidden = false;
      $('user_email').textContent = name;
      $('user_sub').textContent = 'UID: ' + Array.from(sub).slice(0, 16).join('');
      const first = Array.from(name.trim())[0];
      $('user_avatar').textContent = first ? first.toUpperCase() : 'U';
      $('acctmsg').textContent = '로그인되어 있어요';
      $('acctmsg').dataset.tone = 'ok';
    }
    async function checkAccount(token) {
      const reply = await call('check_connection', {serverUrl: config.server_url, authToken: token});
      return typeof reply === 'string' ? JSON.parse(reply) : reply;
    }

    async function signIn() {
      if (signingIn) return;
      signingIn = true;
      $('acctmsg').textContent = '브라우저에서 Google 로그인을 마쳐주세요...';
      $('acctmsg').dataset.tone = 'muted';
      showMessage('info', '로그인 창을 여는 중...');
      try {
        const token = await call('google_login', {clientId: '', clientSecret: ''});
        if (!config) config = {};
        config.auth_token = token;
        showSignedIn(await checkAccount(token));
        showMessage('success', '로그인했어요.');
        $('glogout').focus();
      } catch (error) {
        const text = friendlyError(error, '로그인하지 못했어요. 다시 시도해 주세요.');
        $('acctmsg').textContent = text;
        $('acctmsg').dataset.tone = 'danger';
        showMessage('error', text);
      } finally {
        signingIn = false;
      }
    }

    async function signOut() {
      try {
        await call('logout');
        if (config) config.auth_token = '';
        showSignedOut('로그아웃했어요.');
        showMessage('info', '로그아웃했어요.');
        $('glogin').focus();
      } catch (error) {
        showMessage('error', friendlyError(error, '로그아웃하지 못했어요. 잠시 후 다시 시도해 주세요.'));
      }
    }

    // -- unsaved edits
    // The native side may give back the page of a hidden window; it keeps the page while the
    // form differs from what was loaded or last saved.
    let savedForm = null;
    let reportedUnsaved = false;

    function formSnapshot() {
      return JSON.stringify([selectedLanguages(), $('purpose').value, $('hotkey').value.trim(),
        $('terms').value, $('indicator_visible').checked, $('indicator_opacity').value]);
    }

    function reportEdits() {
      if (savedForm === null) return;
      const unsaved = formSnapshot() !== savedForm;
      if (unsaved === reportedUnsaved) return;
      reportedUnsaved = unsaved;
      call('settings_edits', {unsaved}).catch(ignore);
    }

    // Saving also tells the native side that the window is about to hide.
    function markSaved(announce) {
      savedForm = formSnapshot();
      if (!announce && !reportedUnsaved) return;
      reportedUnsaved = false;
      call('settings_edits', {unsaved: false}).catch(ignore);
    }

    // After the element's own handlers, which change the form.
    const reportEditsLater = () => setTimeout(reportEdits, 0);

    // -- save
    async function save() {
      const languages = selectedLanguages();
      if (languages.length === 0) {
        showMessage('error', '언어를 하나 이상 선택해 주세요.');
        return;
      }
      if (!config) config = {};
      const purpose = $('purpose').value;
      const hotkey = $('hotkey').value.trim();
      config.language = languages[0];
      config.language_hints = languages;
      config.language_hints_strict = languages.length === 1;
      config.purpose = purpose;
      config.hotkey = hotkey || DEFAULT_HOTKEY;
      config.terms = cleanTerms($('terms').value);
      config.context_general = (PURPOSE_CONTEXT[purpose] || []).map((entry) => ({...entry}));
      config.show_indicator = $('indicator_visible').checked;
      config.indicator_opacity = clampOpacity(Number($('indicator_opacity').value));
      const button = $('save');
      $('save_btn_text').textContent = '저장 중...';
      button.disabled = true;
      try {
        await call('save_config', {cfg: config});
        markSaved(true);
        showMessage('success', '저장했어요. 다음 말하기부터 바로 적용돼요.');
        setTimeout(() => shell(() => bridge.window.hide()), 0);
      } catch (error) {
        showMessage('error', friendlyError(error, '저장하지 못했어요. 잠시 후 다시 시도해 주세요.'));
      } finally {
        $('save_btn_text').textContent = '저장';
        button.disabled = false;
      }
    }

    // -- demonstration of the indicator's update card
    async function demoStep() {
      const payload = DEMO_STATES[demoIndex];
      demoIndex = (demoIndex + 1) % DEMO_STATES.length;
      const wrapped = demoIndex === 0;
      const emit = () => shell(() => bridge.emit('update_state', payload));
      try {
        await call('overlay_ensure_visible');
        emit();
        setTimeout(emit, 900);
      } catch (error) {
        emit();
      }
      if (!wrapped) return;
      try {
        const state = await call('get_overlay_state');
        if (state == null) await call('overlay_set_visible', {visible: false});
      } catch (error) {
        // The demonstration is a convenience; its failures do not matter.
      }
    }

    function openSite() {
      call('open_external', {url: SITE_BASE}).catch(ignore);
    }

    function applyConfig(record) {
      config = record && typeof record === 'object' ? record : {};
      const hints = Array.isArray(config.language_hints) && config.language_hints.length > 0
        ? config.language_hints
        : [config.language || 'ko'];
      buildLanguageChips(hints);
      selectPurpose(typeof config.purpose === 'string' && config.purpose ? config.purpose : 'development');
      $('hotkey').value = typeof config.hotkey === 'string' && config.hotkey ? config.hotkey : DEFAULT_HOTKEY;
      drawKeycaps();
      $('terms').value = Array.isArray(config.terms) ? config.terms.join('\n') : '';
      countTerms();
      $('indicator_visible').checked = config.show_indicator !== false;
      setOpacityControl(config.indicator_opacity);
    }

    async function load() {
      try {
        applyConfig(await call('get_config'));
        markSaved(false);
        const token = typeof config.auth_token === 'string' ? config.auth_token : '';
        if (token) {
          try {
            showSignedIn(await checkAccount(token));
          } catch (error) {
            showSignedOut('로그인이 풀렸어요. 다시 로그인해 주세요.');
          }
        } else {
          showSignedOut();
        }
      } catch (error) {
        showMessage('error', friendlyError(error, '설정을 불러오지 못했어요. 앱을 다시 열어 주세요.'));
      }
      // Enter in a freshly opened window acts on the account button.
      if (!$('account_logged_out').hidden) $('glogin').focus();
      requestPermissions();
    }

    buildTabs();
    buildLanguageChips(['ko']);
    selectPurpose('development');
    $('hotkey').value = DEFAULT_HOTKEY;
    drawKeycaps();
    $('footer_year').textContent = String(new Date().getFullYear());
    if (bridge && bridge.app) {
      shell(() => bridge.app.version().then((version) => {
        $('app_version').textContent = 'v' + version;
      }));
    }
    $('site_logo').addEventListener('click', openSite);
    $('site_link').addEventListener('click', openSite);
    $('app_version').addEventListener('dblclick', demoStep);
    for (const card of document.querySelectorAll('.purpose-card')) {
      card.addEventListener('click', () => selectPurpose(card.dataset.value));
    }
    $('hotkey').addEventListener('input', drawKeycaps);
    $('btn_reset_hotkey').addEventListener('click', () => {
      $('hotkey').value = DEFAULT_HOTKEY;
      drawKeycaps();
      showMessage('info', '기본 단축키로 돌아갔어요.');
    });
    $('terms').addEventListener('input', countTerms);
    $('btn_clean_terms').addEventListener('click', () => {
      $('terms').value = cleanTerms($('terms').value).join('\n');
      countTerms();
      showMessage('info', '단어 목록을 정리했어요.');
    });
    $('indicator_opacity').addEventListener('input', () => {
      $('indicator_opacity_value').textContent = `${clampOpacity(Number($('indicator_opacity').value))}%`;
    });
    $('glogin').addEventListener('click', signIn);
    $('glogout').addEventListener('click', signOut);
    $('save').addEventListener('click', save);
    for (const type of ['input', 'change', 'click']) document.addEventListener(type, reportEditsLater);
    listen('auth_expired', () => {
      if (config) config.auth_token = '';
      const text = '로그인이 만료됐어요. 다시 로그인해 주세요.';
      showSignedOut(text);
      showMessage('error', text);
      $('glogin').focus();
    });
    load();
  }

  // ---------------------------------------------------------------- indicator

  const BAR_WEIGHTS = [0.55, 0.85, 1, 0.75, 0.5];
  const MIN_BAR_SCALE = 0.15;
  const LEVEL_GAIN = 4;
  const DEFAULT_APP_LABEL = '받아쓰는 중';
  const WINDOW_WIDTH = 320;
  const COLLAPSED_HEIGHT = 72;
  const RECENT_MS = 604800000;
  const NOTICE_BODY_LIMIT = 180;

  function startOverlay() {
    document.documentElement.classList.add('overlay-mode');
    document.body.replaceChildren($('overlay_layout').content.cloneNode(true));

    const root = $('overlay_root');
    const pill = $('pill');
    const noticeBox = $('notice');
    const bars = Array.from($('waveform').children);

    let appLabel = DEFAULT_APP_LABEL;
    let silence = 'active';
    let secondsLeft = -1;
    let opacity = 100;
    let noticeShowing = false;
    let noticeAction = null;
    let noticeTimer = null;
    let positionTimer = null;
    let opacityTimer = null;

    // Update and notice views.
    let updateState = 'idle';
    let urgent = false;
    let packageManaged = false;
    let version = '';
    let notes = [];
    let sizeMb = null;
    let tone = 'new';
    let openView = null;
    let posts = [];
    let shownId = null;
    let collapseTimer = null;
    let remeasureTimer = null;
    let progressTimer = null;

    function setWindowHeight(height) {
      shell(() => bridge.window.setSize(WINDOW_WIDTH, Math.max(COLLAPSED_HEIGHT, Math.ceil(height))));
    }

    // -- label, meter, opacity
    function drawLabel() {
      let text = appLabel;
      if (silence === 'waiting') text = '음성 입력 대기 중';
      else if (silence === 'counting') text = `${secondsLeft}초 후 대기`;
      $('app_name').textContent = text;
    }

    function applyOpacity(percent) {
      opacity = percent;
      root.style.setProperty('--overlay-opacity', String(percent / 100));
    }

    function drawLevel(level) {
      const value = Number(level) || 0;
      bars.forEach((bar, i) => {
        const weight = BAR_WEIGHTS[i] === undefined ? 1 : BAR_WEIGHTS[i];
        const scale = Math.min(1, Math.max(MIN_BAR_SCALE, MIN_BAR_SCALE + value * weight * LEVEL_GAIN));
        bar.style.transform = `scaleY(${scale})`;
      });
    }

    // -- notices of the feed
    function endNotice() {
      clearTimeout(noticeTimer);
      noticeTimer = null;
      noticeBox.hidden = true;
      pill.hidden = false;
      noticeShowing = false;
      refreshTabs();
    }

    function setNoticeAction(action) {
      noticeAction = action || null;
      noticeBox.dataset.actionable = noticeAction ? '1' : '0';
      const opensSettings = noticeAction === 'open_settings';
      noticeBox.title = opensSettings ? '설정 열기' : '';
      $('notice_hint').hidden = !opensSettings;
      if (noticeAction) {
        noticeBox.setAttribute('role', 'button');
        noticeBox.tabIndex = 0;
      } else {
        noticeBox.setAttribute('role', 'alert');
        noticeBox.removeAttribute('tabindex');
      }
    }

    function showNotice(notice) {
      if (!notice || typeof notice !== 'object') return;
      setNoticeAction(typeof notice.action === 'string' ? notice.action : '');
      $('notice_text').textContent = notice.text == null ? '' : String(notice.text);
      pill.hidden = true;
      noticeBox.hidden = false;
      noticeShowing = true;
      refreshTabs();
      clearTimeout(noticeTimer);
      noticeTimer = setTimeout(() => {
        setNoticeAction('');
        endNotice();
        call('overlay_set_visible', {visible: false}).catch(ignore);
      }, noticeAction ? 8000 : 4000);
    }

    function takeNoticeAction() {
      const action = noticeAction;
      if (!action) return;
      setNoticeAction('');
      endNotice();
      const done = action === 'open_settings' ? call('open_settings').catch(ignore) : Promise.resolve();
      done.then(() => call('overlay_set_visible', {visible: false}).catch(ignore));
    }

    // -- application
    function applyApp(state) {
      if (noticeShowing) endNotice();
      const name = typeof state.app_name === 'string' ? state.app_name.trim() : '';
      appLabel = name || DEFAULT_APP_LABEL;
      drawLabel();
      const icon = $('app_icon');
      if (typeof state.app_icon === 'string' && state.app_icon) {
        icon.src = state.app_icon;
        icon.hidden = false;
        $('app_icon_fallback').hidden = true;
      } else {
        icon.removeAttribute('src');
        icon.hidden = true;
        $('app_icon_fallback').hidden = false;
      }
    }

    function applyState(state) {
      if (!state || typeof state !== 'object') return;
      silence = 'active';
      secondsLeft = -1;
      applyOpacity(clampOpacity(state.opacity));
      applyApp(state);
    }

    // -- position
    function savePosition() {
      call('overlay_get_position').then((position) => {
        if (Array.isArray(position) && position.length === 2) {
          storageSet('overlay_pos', JSON.stringify([Number(position[0]), Number(position[1])]));
        }
      }, ignore);
    }

    function restorePosition() {
      let position;
      try {
        position = JSON.parse(storageGet('overlay_pos'));
      } catch (e) {
        return;
      }
      if (!Array.isArray(position) || position.length !== 2) return;
      if (!position.every((n) => typeof n === 'number' && Number.isFinite(n))) return;
      call('overlay_set_position', {x: Math.round(position[0]), y: Math.round(position[1])}).catch(ignore);
    }

    // -- update and notice views
    function recentPosts() {
      const now = Date.now();
      return posts.filter((post) => {
        if (!post || typeof post !== 'object') return false;
        const stamp = post.published_at != null ? post.published_at : post.created_at;
        const time = stamp == null ? NaN : new Date(stamp).getTime();
        return !Number.isFinite(time) || now - time <= RECENT_MS;
      });
    }

    function lastSeen() {
      const value = Number(storageGet('notice_last_seen_id'));
      return Number.isFinite(value) ? value : 0;
    }

    const isUnread = (post) => Number(post.id) > lastSeen();

    function viewHeight() {
      const card = openView === 'notice' ? $('ntc_card') : $('upd_card');
      const pillHeight = pill.hidden ? 34 : pill.offsetHeight;
      const tabHeight = $('upd_tabrow').hidden ? 0 : $('upd_tabrow').offsetHeight;
      return 12 + pillHeight + tabHeight + 12 + card.offsetHeight + 18 + 4;
    }

    function sizeForView() {
      if (openView) setWindowHeight(viewHeight());
    }

    function refreshTabs() {
      const showUpdate = updateState !== 'idle' && !noticeShowing;
      const recent = recentPosts();
      const showNotices = recent.length > 0 && !noticeShowing;
      $('upd_tab').hidden = !showUpdate;
      $('ntc_tab').hidden = !showNotices;
      $('ntc_tab').dataset.unread = recent.some(isUnread) ? '1' : '0';
      $('upd_tabrow').hidden = !(showUpdate || showNotices);
      if ((openView === 'update' && !showUpdate) || (openView === 'notice' && !showNotices)) closeView();
    }

    function showView(kind) {
      if (kind === 'update' && updateState === 'idle') return;
      if (kind === 'notice' && recentPosts().length === 0) return;
      clearTimeout(collapseTimer);
      openView = kind;
      $('upd_card').hidden = kind !== 'update';
      $('ntc_card').hidden = kind !== 'notice';
      root.dataset.updtone = kind === 'notice' ? 'notice' : tone;
      $('upd_tab').setAttribute('aria-expanded', String(kind === 'update'));
      $('ntc_tab').setAttribute('aria-expanded', String(kind === 'notice'));
      sizeForView();
      requestAnimationFrame(() => {
        if (openView) root.dataset.updopen = '1';
      });
    }

    function closeView() {
      openView = null;
      delete root.dataset.updopen;
      $('upd_tab').setAttribute('aria-expanded', 'false');
      $('ntc_tab').setAttribute('aria-expanded', 'false');
      clearTimeout(collapseTimer);
      collapseTimer = setTimeout(() => {
        if (!openView && !noticeShowing) setWindowHeight(COLLAPSED_HEIGHT);
      }, 620);
    }

    function drawUpdateCard(payload) {
      if (payload.version != null) version = String(payload.version);
      if (Array.isArray(payload.notes)) notes = payload.notes.map(String);
      if (payload.size_mb != null) sizeMb = payload.size_mb;
      $('upd_ver').textContent = version;
      $('upd_title').textContent = version ? `새 버전 ${version}` : '새 버전';
      $('upd_chip').textContent = urgent ? '필수' : updateState === 'ready' ? '준비 완료' : 'NEW';
      const meta = $('upd_meta');
      meta.textContent = sizeMb != null ? `${sizeMb}MB · 1분 안에 끝나요` : '';
      meta.hidden = sizeMb == null;
      $('upd_notes').replaceChildren(...notes.map((note) => {
        const item = document.createElement('li');
        item.textContent = note;
        return item;
      }));
      let percent = typeof payload.percent === 'number' && Number.isFinite(payload.percent)
        ? payload.percent : updateState === 'ready' ? 100 : 0;
      percent = Math.min(100, Math.max(0, percent));
      $('upd_bar').style.width = `${percent}%`;
      $('upd_pct').textContent = String(Math.round(percent));
      $('upd_ring').setAttribute('stroke-dashoffset', String(28.9 * (1 - percent / 100)));
      $('upd_prog').hidden = !(updateState === 'downloading' || updateState === 'restarting');
      $('upd_later').hidden = urgent;
      // The system's package manager owns this copy's files: the card points there instead.
      $('upd_pkg').hidden = !packageManaged;
      const install = $('upd_install');
      install.hidden = packageManaged;
      install.disabled = updateState === 'downloading';
      install.textContent = updateState === 'ready' ? '지금 다시 시작'
        : updateState === 'downloading' ? '내려받는 중…' : '지금 설치하고 다시 시작';
    }

    function applyUpdate(payload) {
      const update = payload && typeof payload === 'object' ? payload : {};
      updateState = typeof update.state === 'string' && update.state ? update.state : 'idle';
      urgent = Boolean(update.urgent);
      packageManaged = update.package_managed === true;
      tone = urgent ? 'danger' : updateState === 'ready' ? 'ok' : 'new';
      root.dataset.update = updateState;
      $('upd_tab').dataset.tone = tone;
      if (updateState === 'idle') {
        if (openView === 'update') closeView();
        $('upd_card').hidden = true;
        refreshTabs();
        if (!openView && !noticeShowing) setWindowHeight(COLLAPSED_HEIGHT);
        return;
      }
      drawUpdateCard(update);
      if (openView === 'update') root.dataset.updtone = tone;
      refreshTabs();
      if (urgent && (updateState === 'available' || updateState === 'ready') && openView !== 'notice') {
        showView('update');
      }
      if (openView === 'update') {
        clearTimeout(remeasureTimer);
        remeasureTimer = setTimeout(() => {
          if (openView === 'update' && !noticeShowing) sizeForView();
        }, 420);
      }
    }

    // A failed install still shows the user a progress that ends ready to restart.
    function runLocalProgress() {
      clearInterval(progressTimer);
      let percent = 0;
      applyUpdate({state: 'downloading', percent, urgent});
      showView('update');
      progressTimer = setInterval(() => {
        percent += 7;
        if (percent >= 100) {
          clearInterval(progressTimer);
          progressTimer = null;
          applyUpdate({state: 'ready', urgent});
        } else {
          applyUpdate({state: 'downloading', percent, urgent});
        }
      }, 220);
    }

    function noticeDate(post) {
      const stamp = post.published_at != null ? post.published_at : post.created_at;
      const date = stamp == null ? null : new Date(stamp);
      if (!date || !Number.isFinite(date.getTime())) return '';
      return date.toLocaleDateString('ko-KR', {year: 'numeric', month: 'long', day: 'numeric'});
    }

    function drawNotice(post) {
      shownId = post.id;
      $('ntc_title').textContent = post.title == null ? '' : String(post.title);
      $('ntc_date').textContent = noticeDate(post);
      const body = Array.from(post.body == null ? '' : String(post.body));
      const cut = body.length > NOTICE_BODY_LIMIT;
      $('ntc_body').textContent = cut ? body.slice(0, NOTICE_BODY_LIMIT).join('').trimEnd() + ' …' : body.join('');
      $('ntc_site').hidden = !cut;
      $('ntc_ack').textContent = isUnread(post) ? '확인' : '닫기';
    }

    function firstToShow(recent) {
      return recent.find(isUnread) || recent[0];
    }

    function applyNotices(doc) {
      if (doc && Array.isArray(doc.posts)) posts = doc.posts;
      if (openView === 'notice') {
        const recent = recentPosts();
        const post = recent.find((p) => p.id === shownId) || firstToShow(recent);
        if (post) {
          drawNotice(post);
          sizeForView();
        } else {
          closeView();
        }
      }
      refreshTabs();
    }

    function fetchNotices() {
      call('get_notices').then((doc) => {
        if (doc != null) applyNotices(doc);
      }, ignore);
    }

    function acknowledge() {
      const recent = recentPosts();
      const shown = recent.find((p) => p.id === shownId) || posts.find((p) => p && p.id === shownId);
      const wasUnread = !!shown && isUnread(shown);
      const id = Number(shownId);
      if (Number.isFinite(id) && id > lastSeen()) storageSet('notice_last_seen_id', String(id));
      const next = wasUnread ? recent.find(isUnread) : null;
      if (next) {
        drawNotice(next);
        sizeForView();
      } else {
        closeView();
      }
      refreshTabs();
    }

    // -- wiring
    restorePosition();

    pill.addEventListener('mousedown', (event) => {
      event.preventDefault();
      pill.classList.add('grabbing');
      call('overlay_drag_start').catch(() => pill.classList.remove('grabbing'));
    });
    window.addEventListener('mouseup', () => {
      pill.classList.remove('grabbing');
      savePosition();
    });
    $('btn_open_settings').addEventListener('mousedown', (event) => event.stopPropagation());
    $('btn_open_settings').addEventListener('click', () => call('open_settings').catch(ignore));
    if (bridge && bridge.window) {
      shell(() => bridge.window.onMoved(() => {
        clearTimeout(positionTimer);
        positionTimer = setTimeout(savePosition, 300);
      }));
    }

    root.addEventListener('wheel', (event) => {
      event.preventDefault();
      const next = Math.min(100, Math.max(25, opacity + (event.deltaY > 0 ? -5 : 5)));
      if (next === opacity) return;
      applyOpacity(next);
      clearTimeout(opacityTimer);
      opacityTimer = setTimeout(() => call('set_indicator_opacity', {percent: opacity}).catch(ignore), 250);
    }, {passive: false});

    noticeBox.addEventListener('click', takeNoticeAction);
    noticeBox.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        takeNoticeAction();
      }
    });

    $('upd_tab').addEventListener('click', () => {
      if (openView === 'update') {
        if (!urgent) closeView();
      } else {
        showView('update');
      }
    });
    $('upd_later').addEventListener('click', closeView);
    $('upd_install').addEventListener('click', () => {
        if (packageManaged)
            return;
        if (updateState === 'ready') {
            call('update_restart').catch(() => applyUpdate({state: 'idle'}));
            return;
        }
        call('update_install').catch(runLocalProgress);
    });
    $('ntc_tab').addEventListener('click', () => {
      if (openView === 'notice') {
        closeView();
        return;
      }
      const post = firstToShow(recentPosts());
      if (!post) return;
      drawNotice(post);
      showView('notice');
    });
    $('ntc_site').addEventListener('click', () => {
      const url = `${SITE_BASE}notice/${shownId}?utm_source=app&utm_medium=indicator`;
      call('open_external', {url}).catch(ignore);
    });
    $('ntc_ack').addEventListener('click', acknowledge);

    listen('overlay_state', (state) => {
      applyState(state);
      fetchNotices();
    });
    listen('overlay_app', (app) => {
      if (app && typeof app === 'object') applyApp(app);
    });
    listen('audio_level', drawLevel);
    listen('overlay_silence', (payload) => {
      const info = payload && typeof payload === 'object' ? payload : {};
      silence = info.state === 'waiting' || info.state === 'counting' ? info.state : 'active';
      const seconds = Number(info.seconds_left);
      secondsLeft = info.seconds_left == null || !Number.isFinite(seconds) ? -1 : seconds;
      drawLabel();
    });
    listen('overlay_notice', showNotice);
    listen('settings_changed', (changed) => {
      const info = changed && typeof changed === 'object' ? changed : {};
      applyOpacity(clampOpacity(info.indicator_opacity));
      if (info.show_indicator === false) call('overlay_set_visible', {visible: false}).catch(ignore);
    });
    listen('update_state', applyUpdate);
    listen('notices_update', (doc) => {
      if (doc != null) applyNotices(doc);
    });

    drawLevel(0);
    drawLabel();
    applyOpacity(100);
    call('get_overlay_state').then(applyState, ignore);
    call('get_overlay_notice').then((notice) => {
      if (notice != null) showNotice(notice);
    }, ignore);
    call('get_update_state').then((state) => {
      if (state != null) applyUpdate(state);
    }, ignore);
    fetchNotices();
    requestPermissions();
  }

  if (isOverlay) startOverlay();
  else startSettings();
})();
