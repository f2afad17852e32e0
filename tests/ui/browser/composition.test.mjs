// An input method's composition, through Chromium's own IME entry points:
// nothing the user has not committed reaches the phone, an Enter that only
// commits a composition sends nothing, and closing the window first posts
// the page's waiting work.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PARALLEL, launchBrowser, post, saveIP, withPage } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Composes `steps` (what the preedit shows, one after another) with 100 ms of
// page time between them, longer than the realtime pause, then commits
// `committed`.
async function compose(p, steps, committed) {
  const cdp = await p.page.context().newCDPSession(p.page);
  for (const text of steps) {
    await cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
    await p.runFor(100);
  }
  await cdp.send('Input.insertText', { text: committed });
  await cdp.detach();
}

describe('composition', PARALLEL, () => {
  const candidates = ['n', 'ni', 'nih', 'niha', 'nihao', '年', '你', '你好'];

  test('in realtime mode only the committed text is sent, once', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('input[value="realtime"]');
      await p.page.keyboard.type('a');
      await p.runFor(80);
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'a')]);
      await compose(p, candidates, '你好');
      assert.deepEqual(await p.posts(), [], 'posted while composing');
      await p.runFor(79);
      assert.deepEqual(await p.posts(), []);
      await p.runFor(1);
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'a你好')]);
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
    }),
  );

  test('typing waiting for its pause goes out before a composition starts', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('input[value="realtime"]');
      await p.page.keyboard.type('ab');
      await compose(p, ['ni'], '你');
      await p.runFor(80);
      assert.deepEqual(await p.posts(), [saveIP(), post('realtime', 'ab'), saveIP(), post('realtime', 'ab你')]);
    }),
  );

  // The keydown an input method's Return or Backspace arrives as: during the
  // composition (isComposing), or right after it with keyCode 229, as macOS
  // WebKit orders them.
  const imeKeys = [
    { name: 'Enter while composing', init: { key: 'Enter', isComposing: true } },
    { name: 'Enter with keyCode 229', init: { key: 'Enter', keyCode: 229 } },
    { name: 'Shift+Enter with keyCode 229', init: { key: 'Enter', shiftKey: true, keyCode: 229 } },
    { name: 'Backspace while composing on an empty text', init: { key: 'Backspace', isComposing: true } },
    { name: 'Backspace with keyCode 229 on an empty text', init: { key: 'Backspace', keyCode: 229 } },
  ];
  for (const mode of ['deferred', 'realtime']) {
    for (const k of imeKeys) {
      test(`${k.name} in ${mode} mode is the input method's`, () =>
        withPage(browser, {}, async (p) => {
          await p.setMode(mode);
          const prevented = await p.page.evaluate((init) => {
            const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
            return !document.getElementById('message').dispatchEvent(event);
          }, k.init);
          assert.equal(prevented, false, 'the page took the key from the input method');
          await p.runFor(2000);
          assert.deepEqual(await p.posts(), []);
        }),
      );
    }
  }

  test('a deferred composition sends nothing until Enter', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('#message');
      await compose(p, ['ni', 'nihao'], 'nihao');
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
      await p.page.keyboard.press('Enter');
      assert.deepEqual(await p.posts(), [saveIP(), post('insert', 'nihao')]);
    }),
  );
});

describe('closing', PARALLEL, () => {
  test('flushPendingWork posts the waiting save and edit at once, and nothing twice', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('#ipAddress');
      await p.page.keyboard.press('End');
      await p.page.keyboard.type('1');
      await p.page.click('input[value="realtime"]');
      await p.page.keyboard.type('word');
      await p.page.evaluate(() => flushPendingWork());
      const ip = '192.168.1.101';
      // The field's change, the waiting save, and the save ahead of the edit.
      assert.deepEqual(await p.takePosts(), [saveIP(ip), saveIP(ip), saveIP(ip), post('realtime', 'word', ip)]);
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), [], 'a timer fired after the flush');
      await p.page.evaluate(() => flushPendingWork());
      assert.deepEqual(await p.posts(), [], 'nothing was waiting');
    }),
  );
});
