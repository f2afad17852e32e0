// How the page hears the outcome of a realtime Enter: the core calls
// returnSettled(number, taken), numbering the returns from 1 as posted. A
// message the phone certainly did not send comes back in front of what was
// typed since, and the next edit brings the phone to the page again.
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

const settle = (p, number, taken) => p.page.evaluate(([n, t]) => returnSettled(n, t), [number, taken]);

// Types each message, pressing Enter after all but the last, in realtime mode.
async function typeMessages(p, ...messages) {
  await p.page.click('input[value="realtime"]');
  await p.page.click('#message');
  for (let i = 0; i < messages.length; i++) {
    await p.page.keyboard.type(messages[i]);
    if (i < messages.length - 1) await p.page.keyboard.press('Enter');
  }
  await p.runFor(100);
  await p.takePosts();
}

describe('realtime Enter outcome', PARALLEL, () => {
  test('a refused return brings the text back in front of newer typing; Enter then sends one return', () =>
    withPage(browser, {}, async (p) => {
      await typeMessages(p, 'hello', 'wo');
      await settle(p, 1, false);
      assert.equal(await p.text(), 'hellowo');
      await p.runFor(80);
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'hellowo')]);
      await p.page.keyboard.press('Enter');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('return', '')]);
      assert.equal(await p.text(), '');
    }),
  );

  test('refused returns come back in the order they were sent', () =>
    withPage(browser, {}, async (p) => {
      await typeMessages(p, 'one ', 'two ', 'three');
      await settle(p, 1, false);
      await settle(p, 2, false);
      assert.equal(await p.text(), 'one two three');
    }),
  );

  test('a taken return, a repeated or an unknown number change nothing', () =>
    withPage(browser, {}, async (p) => {
      await typeMessages(p, 'hello', 'wo');
      await settle(p, 1, true);
      await settle(p, 1, false);
      await settle(p, 7, false);
      assert.equal(await p.text(), 'wo');
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
    }),
  );

  test('a refused return after a switch to deferred mode comes back without an edit', () =>
    withPage(browser, {}, async (p) => {
      await typeMessages(p, 'hello', '');
      await p.page.keyboard.press('Alt');
      await settle(p, 1, false);
      assert.equal(await p.text(), 'hello');
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
    }),
  );
});
