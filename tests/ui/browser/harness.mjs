// Opens the rendered input page in headless Chromium with a stub of the
// native message channel that records every posted message.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const WIDE = { width: 1280, height: 760 };
export const IP = '192.168.1.10';

// Expected messages, as [action, ip, text].
export const saveIP = (ip = IP) => ['saveIP', ip, ''];
export const post = (action, text, ip = IP) => [action, ip, text];

const renderedPages = new Map();

// The page exactly as the application renders it, with `saved` (a string, a
// Buffer, or undefined for no file) as the last address file's content.
export function renderPage(saved) {
  const helper = process.env.QWIBIT_RENDER_PAGE;
  assert.ok(helper, 'QWIBIT_RENDER_PAGE must name the render_page program');
  const key = saved === undefined ? undefined : Buffer.from(saved).toString('hex');
  if (renderedPages.has(key)) return renderedPages.get(key);

  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qwibit-page-'));
  try {
    const config =
      process.platform === 'darwin'
        ? path.join(home, 'Library', 'Application Support')
        : path.join(home, '.config');
    if (saved !== undefined) {
      const dir = path.join(config, 'devadedozavure');
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'last_ip.txt'), saved);
    }
    const html = execFileSync(helper, [], {
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: config },
      encoding: 'utf8',
    });
    renderedPages.set(key, html);
    return html;
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// launch() gives the browser a fresh temporary profile and removes it on close.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QWIBIT_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs in the page before its own script. `channel` picks the host objects:
// "webkit" (the WKWebView handler), "webview2" (window.chrome.webview), "both",
// "webkitWithoutQwibit" (messageHandlers without our handler) or "none".
// `reads`: "known" answers each "startRealtime" at once as the core does for a
// phone it has sent to already (nothing read) and leaves it out of the
// posts; "manual" records it like any post, for the test to answer with
// textRead.
function installChannel({ channel, reads }) {
  window.__posts = [];
  let readsSeen = 0;
  const record = (posted) => {
    const message = typeof posted === 'string' ? JSON.parse(posted) : posted;
    if (message.action === 'read' || message.action === 'startRealtime') readsSeen += 1;
    if (reads === 'known' && message.action === 'startRealtime') {
      const number = readsSeen;
      queueMicrotask(() => window.textRead(number, null, null));
      return;
    }
    window.__posts.push(posted);
    if (typeof window.__mirrorPost === 'function') window.__mirrorPost(posted);
  };
  if (channel === 'webkit' || channel === 'both') {
    // WebKit copies the posted object at the call, as structured clone does.
    const qwibit = { postMessage: (message) => record(structuredClone(message)) };
    window.webkit = { messageHandlers: { qwibit } };
  }
  if (channel === 'webkitWithoutQwibit') {
    window.webkit = { messageHandlers: {} };
  }
  if (channel === 'webview2' || channel === 'both') {
    window.chrome = window.chrome || {};
    window.chrome.webview = { postMessage: (text) => record(text) };
  }
}

export class PageUnderTest {
  constructor(context, page, requests) {
    this.context = context;
    this.page = page;
    this.requests = requests;
    this.dialogs = [];
    this.errors = [];
  }

  // Every message posted so far: [action, ip, text] for posted objects (whose
  // shape is checked here), the text itself for JSON text.
  async posts() {
    const raw = await this.page.evaluate(() =>
      window.__posts.map((p) =>
        typeof p === 'string'
          ? { json: p }
          : { keys: Object.keys(p), types: Object.values(p).map((v) => typeof v), value: p },
      ),
    );
    return raw.map((p) => {
      if ('json' in p) return p.json;
      assert.deepEqual(p.keys, ['action', 'ip', 'text'], 'posted object members');
      assert.deepEqual(p.types, ['string', 'string', 'string'], 'posted object member types');
      return [p.value.action, p.value.ip, p.value.text];
    });
  }

  // The dialogs shown so far, once the page's script is idle again (a
  // script that shows two alerts is blocked until both are accepted).
  async shownDialogs() {
    await this.page.evaluate(() => 0);
    return this.dialogs;
  }

  async takePosts() {
    const posts = await this.posts();
    await this.page.evaluate(() => {
      window.__posts.length = 0;
    });
    return posts;
  }

  runFor(ms) {
    return this.page.clock.runFor(ms);
  }

  // Changes made by script, as the page's own changes: they raise no events.
  setText(text) {
    return this.page.evaluate((t) => {
      document.getElementById('message').value = t;
    }, text);
  }
  setMode(mode) {
    return this.page.evaluate((m) => {
      document.querySelector(`input[name="mode"][value="${m}"]`).checked = true;
    }, mode);
  }
  setCaret(offset) {
    return this.page.evaluate((o) => {
      document.getElementById('message').setSelectionRange(o, o);
    }, offset);
  }

  text() {
    return this.page.inputValue('#message');
  }
  ip() {
    return this.page.inputValue('#ipAddress');
  }
  mode() {
    return this.page.evaluate(() => document.querySelector('input[name="mode"]:checked').value);
  }
  // The focused element, by id, else by value (radios), else by tag name.
  focus() {
    return this.page.evaluate(() => {
      const el = document.activeElement;
      return el.id || (el.value ? `${el.tagName}:${el.value}` : el.tagName);
    });
  }

  // Closes the page; with `check`, fails on script errors or any request.
  async close({ check = true } = {}) {
    try {
      if (check) {
        assert.deepEqual(this.errors, [], 'script errors');
        assert.deepEqual(this.requests, [], 'the page must load nothing');
      }
    } finally {
      await this.context.close();
    }
  }
}

// A fresh context and page with the rendered page loaded and the clock
// paused, so that timers fire only through runFor.
// `saved` defaults to IP; pass undefined explicitly for no file.
export async function openPage(browser, options = {}) {
  const { channel = 'webkit', viewport = WIDE, beforeLoad, reads = 'known' } = options;
  const saved = 'saved' in options ? options.saved : IP;
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const requests = [];
  await context.route('**/*', (route) => {
    requests.push(route.request().url());
    return route.abort();
  });
  // Both must be in place before the page exists: setContent reuses the
  // page's first document, and only new documents get init scripts.
  await context.addInitScript(installChannel, { channel, reads });
  await context.clock.install({ time: 0 });
  await context.clock.pauseAt(1000);
  const page = await context.newPage();
  const p = new PageUnderTest(context, page, requests);
  page.on('dialog', (dialog) => {
    p.dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    dialog.accept().catch(() => {});
  });
  page.on('pageerror', (error) => p.errors.push(String(error)));
  if (beforeLoad) await beforeLoad(page);
  await page.setContent(renderPage(saved));
  return p;
}

// Runs `body` with a freshly opened page and closes it afterwards.
export async function withPage(browser, options, body) {
  const p = await openPage(browser, options);
  let passed = false;
  try {
    await body(p);
    passed = true;
  } finally {
    await p.close({ check: passed });
  }
}

// Tests in a suite share one browser, each with a context of its own.
export const PARALLEL = { concurrency: 4 };
