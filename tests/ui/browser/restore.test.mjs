// A page made again after its web process ended: the core tells it, with
// restorePage(realtime, text, returns), the mode, the text the phone holds
// and how many realtime Enters it has counted.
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

const restore = (p, realtime, text, returns) =>
  p.page.evaluate(([r, t, n]) => restorePage(r, t, n), [realtime, text, returns]);

describe('restored page', PARALLEL, () => {
  test('in realtime mode the next edit and Enter go on from the phone', () =>
    withPage(browser, {}, async (p) => {
      await restore(p, true, 'hello', 2);
      assert.equal(await p.mode(), 'realtime');
      assert.equal(await p.text(), 'hello');
      // Enter with nothing typed sends no edit: the phone holds the text.
      await p.page.click('#message');
      await p.page.keyboard.press('End');
      await p.page.keyboard.press('Enter');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('return', '')]);
      // The core numbers that Enter 3: refused, its text comes back.
      await p.page.evaluate(() => returnSettled(3, false));
      assert.equal(await p.text(), 'hello');
      await p.page.keyboard.press('End');
      await p.page.keyboard.type('!');
      await p.runFor(80);
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'hello!')]);
    }),
  );

  test('in deferred mode only the count of Enters changes', () =>
    withPage(browser, {}, async (p) => {
      await restore(p, false, '', 4);
      assert.equal(await p.mode(), 'deferred');
      assert.equal(await p.text(), '');
      assert.deepEqual(await p.takePosts(), []);
    }),
  );
});
