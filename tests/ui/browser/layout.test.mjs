// Layout and look at the window's opening size and in narrow windows: the
// sizes that define the layout, and screenshots to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PARALLEL, WIDE, launchBrowser, withPage } from './harness.mjs';

const SHOTS = process.env.QWIBIT_SCREENSHOT_DIR || path.join(os.tmpdir(), 'qwibit-page-screenshots');

let browser;
before(async () => {
  browser = await launchBrowser();
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
});

function measure(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    const $ = (s) => document.querySelector(s);
    const style = (s, prop) => getComputedStyle($(s)).getPropertyValue(prop);
    const root = document.documentElement;
    return {
      viewport: { width: innerWidth, height: innerHeight },
      scroll: { width: root.scrollWidth, height: root.scrollHeight, bodyHeight: document.body.scrollHeight },
      app: box($('.app')),
      title: box($('.title')),
      topbar: box($('.topbar')),
      ip: box($('#ipAddress')),
      modeGroup: box($('.mode-group')),
      radio: box($('input[value="realtime"]')),
      message: box($('#message')),
      messageScroll: { height: $('#message').scrollHeight, client: $('#message').clientHeight },
      actions: box($('.actions')),
      buttons: [...document.querySelectorAll('.action-button')].map((b) => ({ text: b.textContent, ...box(b) })),
      fonts: {
        title: style('.title', 'font-size'),
        topbar: style('.topbar', 'font-size'),
        ip: style('#ipAddress', 'font-size'),
        message: style('#message', 'font-size'),
        button: style('.send-button', 'font-size'),
      },
      messagePadding: style('#message', 'padding'),
    };
  });
}

const near = (actual, expected, what) =>
  assert.ok(Math.abs(actual - expected) < 0.6, `${what}: ${actual}, want ${expected}`);

// Checks shared by every width: the column fills the window exactly and the
// text area takes whatever height is left.
function checkColumn(m, { padTop, padBottom, padSide, titleGap, buttonHeight }) {
  near(m.scroll.height, m.viewport.height, 'document height');
  near(m.scroll.width, m.viewport.width, 'document width');
  near(m.app.height, m.viewport.height, 'container height');
  near(m.title.top, padTop, 'title top');
  near(m.topbar.top, m.title.bottom + titleGap, 'top bar below the title');
  near(m.message.top, m.topbar.bottom + 28, 'text area below the top bar');
  near(m.message.left, m.app.left + padSide, 'text area left');
  near(m.message.right, m.app.right - padSide, 'text area right');
  near(m.actions.top, m.message.bottom + 22, 'buttons below the text area');
  near(m.actions.bottom, m.viewport.height - padBottom, 'buttons at the bottom');
  assert.deepEqual(m.buttons.map((b) => b.text), ['删除', '发送', '清空', '取回']);
  for (const b of m.buttons) near(b.height, buttonHeight, `${b.text} height`);
  assert.ok(m.message.height > 0, 'the text area keeps some height');
}

describe('at 1280 × 760', PARALLEL, () => {
  test('sizes', () =>
    withPage(browser, { viewport: WIDE }, async (p) => {
      const m = await measure(p.page);
      checkColumn(m, { padTop: 28, padBottom: 30, padSide: 54, titleGap: 24, buttonHeight: 58 });
      near(m.app.width, 1280, 'container width');
      near(m.title.height, 36 * 1.2, 'title height');
      near(m.ip.width, 230, 'address width');
      near(m.ip.height, 42, 'address height');
      near(m.radio.width, 30, 'radio size');
      near(m.ip.top, m.modeGroup.top + (m.modeGroup.height - m.ip.height) / 2, 'one top bar row');
      // One row of buttons, 18 px apart, centred.
      const [del, send, clear, read] = m.buttons;
      for (const b of m.buttons) near(b.width, 132, `${b.text} width`);
      near(send.left, del.right + 18, 'gap');
      near(clear.left, send.right + 18, 'gap');
      near(read.left, clear.right + 18, 'gap');
      near(del.left - m.app.left, m.app.right - read.right, 'buttons centred');
      assert.deepEqual(m.fonts, { title: '36px', topbar: '24px', ip: '22px', message: '22px', button: '24px' });
      assert.equal(m.messagePadding, '22px 28px');
      await p.page.screenshot({ path: path.join(SHOTS, 'wide-empty.png') });
    }),
  );

  test('long text scrolls inside the text area, never the document', () =>
    withPage(browser, { viewport: WIDE }, async (p) => {
      const before = await measure(p.page);
      await p.page.click('#message');
      const lines = Array.from({ length: 80 }, (_, i) => `第${i + 1}行 line ${i + 1} ${'x'.repeat(i * 3)}`);
      await p.page.keyboard.insertText(lines.join('\n'));
      const m = await measure(p.page);
      assert.deepEqual(m.message, before.message);
      assert.ok(m.messageScroll.height > m.messageScroll.client, 'the text area scrolls');
      near(m.scroll.height, 760, 'document height');
      assert.equal(await p.page.evaluate(() => [scrollX, scrollY].join()), '0,0');
      await p.page.screenshot({ path: path.join(SHOTS, 'wide-long-text.png') });
    }),
  );

  test('colours', () =>
    withPage(browser, { viewport: WIDE }, async (p) => {
      const colours = await p.page.evaluate(() => {
        const s = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          page: s('body').backgroundColor,
          text: s('body').color,
          message: [s('#message').backgroundColor, s('#message').color],
          ip: [s('#ipAddress').borderColor, s('#ipAddress').backgroundColor],
          send: [s('.send-button').backgroundColor, s('.send-button').color],
          del: [s('#deleteButton').backgroundColor, s('#deleteButton').borderColor, s('#deleteButton').color],
          clear: [s('#clearButton').backgroundColor, s('#clearButton').borderColor, s('#clearButton').color],
          read: [s('#readButton').backgroundColor, s('#readButton').borderColor, s('#readButton').color],
          accent: s('input[value="realtime"]').accentColor,
          scheme: s('html').colorScheme,
        };
      });
      assert.deepEqual(colours, {
        page: 'rgb(244, 247, 253)',
        text: 'rgb(39, 49, 63)',
        message: ['rgb(255, 255, 255)', 'rgb(39, 49, 63)'],
        ip: ['rgb(216, 224, 236)', 'rgb(255, 255, 255)'],
        send: ['rgb(22, 119, 255)', 'rgb(255, 255, 255)'],
        del: ['rgb(255, 255, 255)', 'rgb(216, 224, 236)', 'rgb(39, 49, 63)'],
        clear: ['rgb(255, 241, 240)', 'rgb(255, 204, 199)', 'rgb(207, 19, 34)'],
        read: ['rgb(255, 255, 255)', 'rgb(216, 224, 236)', 'rgb(39, 49, 63)'],
        accent: 'rgb(22, 119, 255)',
        scheme: 'light',
      });
    }),
  );

  test('in use: focused address, realtime mode, text, hovered button', () =>
    withPage(browser, { viewport: WIDE }, async (p) => {
      await p.page.click('text="实时输入"');
      await p.page.keyboard.insertText('你好，手机！\nHello phone 123');
      await p.page.click('#ipAddress');
      await p.page.hover('#deleteButton');
      await p.page.screenshot({ path: path.join(SHOTS, 'wide-in-use.png'), animations: 'disabled' });
    }),
  );
});

describe('narrow windows', PARALLEL, () => {
  test('at 800 × 600 the narrow sizes apply', () =>
    withPage(browser, { viewport: { width: 800, height: 600 } }, async (p) => {
      const m = await measure(p.page);
      checkColumn(m, { padTop: 30, padBottom: 30, padSide: 20, titleGap: 22, buttonHeight: 54 });
      near(m.ip.width, 220, 'address width');
      near(m.ip.height, 44, 'address height');
      for (const b of m.buttons) near(b.width, 120, `${b.text} width`);
      assert.deepEqual(m.fonts, { title: '28px', topbar: '22px', ip: '20px', message: '18px', button: '22px' });
      assert.equal(m.messagePadding, '20px');
      await p.page.screenshot({ path: path.join(SHOTS, 'narrow-800.png') });
    }),
  );

  test('at 901 px the wide sizes still apply', () =>
    withPage(browser, { viewport: { width: 901, height: 600 } }, async (p) => {
      const m = await measure(p.page);
      near(m.title.top, 28, 'title top');
      assert.equal(m.fonts.title, '36px');
    }),
  );

  test('at 360 × 640 the rows wrap and nothing leaves the window', () =>
    withPage(browser, { viewport: { width: 360, height: 640 } }, async (p) => {
      const m = await measure(p.page);
      checkColumn(m, { padTop: 30, padBottom: 30, padSide: 20, titleGap: 22, buttonHeight: 54 });
      assert.ok(m.modeGroup.top >= m.ip.bottom, 'the mode group wraps below the address');
      const rows = new Set(m.buttons.map((b) => Math.round(b.top)));
      assert.equal(rows.size, 2, 'the buttons wrap onto two rows');
      for (const b of [m.ip, m.modeGroup, ...m.buttons]) {
        assert.ok(b.left >= 20 - 0.5 && b.right <= 340 + 0.5, `inside the padding: ${JSON.stringify(b)}`);
      }
      await p.page.screenshot({ path: path.join(SHOTS, 'narrow-360.png') });
    }),
  );

  test('a window too short for the controls still does not scroll', () =>
    withPage(browser, { viewport: { width: 800, height: 200 } }, async (p) => {
      const m = await measure(p.page);
      near(m.scroll.height, 200, 'document height');
      // Nothing is left for the text area but its own padding.
      near(m.message.height, 40, 'text area height');
      await p.page.screenshot({ path: path.join(SHOTS, 'short-200.png') });
    }),
  );
});
