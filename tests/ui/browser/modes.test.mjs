// Switching between the two modes: the Alt key and the radios.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PARALLEL, launchBrowser, withPage } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('Alt', PARALLEL, () => {
  const focusTargets = [
    { name: 'nothing focused', focusOn: null, focus: 'BODY' },
    { name: 'in the address field', focusOn: '#ipAddress', focus: 'ipAddress' },
    { name: 'in the text area', focusOn: '#message', focus: 'message' },
    { name: 'on the send button', focusOn: '.send-button', focus: 'BUTTON' },
  ];
  for (const t of focusTargets) {
    test(`toggles the mode and keeps the focus, ${t.name}`, () =>
      withPage(browser, {}, async (p) => {
        if (t.focusOn) await p.page.focus(t.focusOn);
        await p.page.keyboard.press('Alt');
        assert.equal(await p.mode(), 'realtime');
        assert.equal(await p.focus(), t.focus);
        await p.page.keyboard.press('Alt');
        assert.equal(await p.mode(), 'deferred');
        assert.equal(await p.focus(), t.focus);
        await p.runFor(2000);
        assert.deepEqual(await p.posts(), []);
      }),
    );
  }

  test('held down toggles once; automatic repeats do nothing', () =>
    withPage(browser, {}, async (p) => {
      await p.page.focus('#message');
      const keyboard = p.page.keyboard;
      for (let i = 0; i < 4; i++) await keyboard.down('Alt');
      await keyboard.up('Alt');
      assert.equal(await p.mode(), 'realtime');
      await keyboard.down('Alt');
      await keyboard.down('Alt');
      await keyboard.up('Alt');
      assert.equal(await p.mode(), 'deferred');
    }),
  );

  // Option (Alt) combines with other keys: moving by word, deleting a word,
  // typing – € @ { } on many layouts. Only Alt released alone toggles.
  const combined = [
    { name: 'Alt+ArrowLeft', keys: ['ArrowLeft'] },
    { name: 'Alt+Backspace', keys: ['Backspace'] },
    { name: 'Alt+e, then Alt held and released', keys: ['e'] },
    { name: 'Alt+Tab', keys: ['Tab'] },
  ];
  for (const c of combined) {
    test(`${c.name} toggles nothing`, () =>
      withPage(browser, {}, async (p) => {
        await p.page.focus('#message');
        const keyboard = p.page.keyboard;
        await keyboard.down('Alt');
        for (const key of c.keys) await keyboard.press(key);
        await keyboard.down('Alt'); // a repeat after the other key
        await keyboard.up('Alt');
        assert.equal(await p.mode(), 'deferred');
        await keyboard.press('Alt');
        assert.equal(await p.mode(), 'realtime', 'a lone Alt afterwards');
      }),
    );
  }

  test('Alt with a mouse click toggles nothing', () =>
    withPage(browser, {}, async (p) => {
      await p.page.keyboard.down('Alt');
      await p.page.click('#message');
      await p.page.keyboard.up('Alt');
      assert.equal(await p.mode(), 'deferred');
    }),
  );

  test('toggles on release, not on press', () =>
    withPage(browser, {}, async (p) => {
      await p.page.keyboard.down('Alt');
      assert.equal(await p.mode(), 'deferred');
      await p.page.keyboard.up('Alt');
      assert.equal(await p.mode(), 'realtime');
    }),
  );

  test('between keystrokes leaves the typed text whole', () =>
    withPage(browser, { saved: '' }, async (p) => {
      await p.page.click('#ipAddress');
      await p.page.keyboard.type('10');
      await p.page.keyboard.press('Alt');
      await p.page.keyboard.type('.0');
      assert.equal(await p.ip(), '10.0');
      await p.page.click('#message');
      await p.page.keyboard.type('a');
      await p.page.keyboard.press('Alt');
      await p.page.keyboard.type('b');
      assert.equal(await p.text(), 'ab');
    }),
  );
});

describe('radios', PARALLEL, () => {
  const choices = [
    { name: 'click on the realtime radio', target: 'input[value="realtime"]', mode: 'realtime' },
    { name: 'click on the text "实时输入"', target: 'text="实时输入"', mode: 'realtime' },
  ];
  for (const c of choices) {
    test(`${c.name} selects the mode and focuses the text area`, () =>
      withPage(browser, {}, async (p) => {
        await p.page.focus('#ipAddress');
        await p.page.click(c.target);
        assert.equal(await p.mode(), c.mode);
        assert.equal(await p.focus(), 'message');
        await p.page.click('text="非实时输入"');
        assert.equal(await p.mode(), 'deferred');
        assert.equal(await p.focus(), 'message');
        await p.runFor(2000);
        assert.deepEqual(await p.posts(), []);
      }),
    );
  }

  test('choosing the mode already selected neither changes it nor moves the focus', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('input[value="deferred"]');
      assert.equal(await p.mode(), 'deferred');
      assert.equal(await p.focus(), 'INPUT:deferred');
    }),
  );

  test('arrow keys on the radios select the mode and focus the text area', () =>
    withPage(browser, {}, async (p) => {
      await p.page.focus('input[value="deferred"]');
      await p.page.keyboard.press('ArrowRight');
      assert.equal(await p.mode(), 'realtime');
      assert.equal(await p.focus(), 'message');
    }),
  );
});
