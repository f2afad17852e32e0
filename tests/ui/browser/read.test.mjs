// The phone's text onto the page: 取回, and realtime mode beginning, with the
// core's answer given by hand (textRead).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { IP, PARALLEL, launchBrowser, post, saveIP, withPage } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const MANUAL = { reads: 'manual' };
const answer = (p, number, phone, page) =>
  p.page.evaluate(([n, ph, pg]) => textRead(n, ph, pg), [number, phone, page]);

describe('取回', PARALLEL, () => {
  // What the core answers, and what the page then holds and posts.
  const cases = [
    {
      name: 'the phone holds the page text',
      typed: '',
      answer: ['早上好', '早上好'],
      text: '早上好',
      after: [],
    },
    {
      name: 'deferred typing follows the phone text and goes as the next edit',
      typed: 'abc',
      answer: ['早上好', '早上好abc'],
      text: '早上好abc',
      after: [saveIP(), post('realtime', '早上好abc')],
    },
    {
      name: 'a phone without the read, or out of reach: the text stays',
      typed: 'abc',
      answer: [null, null],
      text: 'abc',
      after: [],
    },
  ];
  for (const c of cases) {
    test(`${c.name}`, () =>
      withPage(browser, MANUAL, async (p) => {
        await p.page.click('#message');
        await p.page.keyboard.type(c.typed);
        await p.page.click('#readButton');
        assert.equal(await p.mode(), 'realtime');
        assert.equal(await p.focus(), 'message');
        assert.deepEqual(await p.takePosts(), [saveIP(), post('read', c.typed)]);
        await answer(p, 1, ...c.answer);
        assert.equal(await p.text(), c.text);
        assert.deepEqual(await p.takePosts(), c.after);
        await p.runFor(2000);
        assert.deepEqual(await p.posts(), []);
      }),
    );
  }

  test('in realtime mode, a waiting edit goes first', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.click('input[value="realtime"]');
      assert.deepEqual(await p.takePosts(), [post('startRealtime', '')]);
      await answer(p, 1, null, null);
      await p.page.click('#message');
      await p.page.keyboard.type('hi');
      await p.page.click('#readButton');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'hi'), saveIP(), post('read', 'hi')]);
    }),
  );

  test('a deferred text already sent is not counted as the page text', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.click('#message');
      await p.page.keyboard.type('hi');
      await p.page.keyboard.press('Enter');
      await p.page.click('#readButton');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('insert', 'hi'), saveIP(), post('read', '')]);
      await answer(p, 1, 'hi', 'hi');
      assert.equal(await p.text(), 'hi');
    }),
  );

  test('typing while the read is out is kept and sent after the answer', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.click('#readButton');
      await p.takePosts();
      await p.page.keyboard.type('xy');
      await p.runFor(500);
      assert.deepEqual(await p.posts(), [], 'nothing goes before the phone text is on the page');
      await answer(p, 1, '早上好', '早上好');
      assert.equal(await p.text(), '早上好xy');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', '早上好xy')]);
    }),
  );

  test('删除 and 清空 pressed while the read is out act on the text it brought', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.click('#readButton');
      await p.takePosts();
      await p.page.click('#deleteButton');
      assert.deepEqual(await p.posts(), []);
      await answer(p, 1, '早上好', '早上好');
      assert.equal(await p.text(), '早上');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('delete', '早上')]);
      await p.page.click('#readButton');
      await p.page.click('#clearButton');
      await answer(p, 2, '早上', '早上');
      assert.equal(await p.text(), '');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('read', '早上'), saveIP(), post('clear', '')]);
    }),
  );

  test('Backspace in an empty text area while the read is out deletes nothing unseen', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.click('#readButton');
      await p.takePosts();
      await p.page.keyboard.press('Backspace');
      await answer(p, 1, '早上好', '早上好');
      assert.equal(await p.text(), '早上好');
      assert.deepEqual(await p.posts(), []);
    }),
  );

  test('an answer to another read changes nothing', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.click('#readButton');
      await answer(p, 7, '早上好', '早上好');
      assert.equal(await p.text(), '');
      await answer(p, 1, 'ok', 'ok');
      assert.equal(await p.text(), 'ok');
    }),
  );

  test('a page made again counts its reads on from the core', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.evaluate(() => restorePage(true, 'a', 2, 4));
      await p.page.click('#readButton');
      await answer(p, 1, 'stale', 'stale');
      assert.equal(await p.text(), 'a');
      await answer(p, 5, 'ab', 'ab');
      assert.equal(await p.text(), 'ab');
    }),
  );
});

describe('realtime beginning', PARALLEL, () => {
  const switches = [
    { name: 'Alt', act: (p) => p.page.keyboard.press('Alt') },
    { name: 'the radio', act: (p) => p.page.click('input[value="realtime"]') },
  ];
  for (const s of switches) {
    test(`by ${s.name}, asks for the phone text and shows it before any edit`, () =>
      withPage(browser, MANUAL, async (p) => {
        await p.page.click('#message');
        await p.page.keyboard.type('ab');
        await s.act(p);
        assert.deepEqual(await p.takePosts(), [post('startRealtime', 'ab')]);
        await answer(p, 1, '早上好', '早上好ab');
        assert.equal(await p.text(), '早上好ab');
        assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', '早上好ab')]);
      }),
    );
  }

  test('a phone known already: typing during the question is sent once it is answered', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.click('#message');
      await p.page.keyboard.press('Alt');
      await p.page.keyboard.type('x');
      await p.runFor(200);
      assert.deepEqual(await p.takePosts(), [post('startRealtime', '')]);
      await answer(p, 1, null, null);
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'x')]);
    }),
  );

  test('another address in realtime mode is asked about before its first edit', () =>
    withPage(browser, MANUAL, async (p) => {
      await p.page.keyboard.press('Alt');
      await answer(p, 1, null, null);
      await p.page.fill('#ipAddress', '192.0.2.7');
      await p.page.click('#message');
      await p.page.keyboard.type('x');
      await p.runFor(80);
      const posts = (await p.takePosts()).filter((m) => m[0] !== 'saveIP');
      assert.deepEqual(posts, [post('startRealtime', '', IP), post('startRealtime', 'x', '192.0.2.7')]);
      await answer(p, 2, '早上好', '早上好x');
      assert.equal(await p.text(), '早上好x');
      assert.deepEqual(await p.takePosts(), [saveIP('192.0.2.7'), post('realtime', '早上好x', '192.0.2.7')]);
    }),
  );
});
