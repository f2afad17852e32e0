// The two debounce timers, 80 ms for realtime sends and 300 ms for address
// saves, on Playwright's paused clock; and the save on unload.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PARALLEL, IP, launchBrowser, post, saveIP, withPage } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Types `text` one key at a time with `gapMs` of page time after each key.
async function typeSlowly(p, text, gapMs) {
  for (const key of text) {
    await p.page.keyboard.type(key);
    await p.runFor(gapMs);
  }
}

describe('realtime send', PARALLEL, () => {
  test('fires 80 ms after the last edit with the whole text, once', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('input[value="realtime"]');
      await typeSlowly(p, 'abc', 79);
      assert.deepEqual(await p.posts(), [], 'edits less than 80 ms apart');
      await p.runFor(1);
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'abc')]);
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
    }),
  );

  test('nothing is sent for deferred typing, also after a switch to realtime, until the next edit', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('#message');
      await p.page.keyboard.type('ab');
      await p.runFor(2000);
      await p.page.keyboard.press('Alt');
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
      await p.page.keyboard.type('c');
      await p.runFor(80);
      assert.deepEqual(await p.posts(), [saveIP(), post('realtime', 'abc')]);
    }),
  );

  // Each gesture comes 40 ms into the pending send's 80 ms.
  const survivors = [
    {
      name: 'a switch to deferred mode, with more typing',
      gesture: async (p) => {
        await p.page.keyboard.press('Alt');
        await p.page.keyboard.type('c');
      },
      posts: [],
      fired: 'abc',
    },
    {
      name: 'a deferred submission',
      gesture: async (p) => {
        await p.setMode('deferred');
        await p.page.keyboard.press('Enter');
      },
      posts: [saveIP(), post('insert', 'ab')],
      fired: 'ab',
    },
  ];
  for (const s of survivors) {
    test(`a pending send survives ${s.name} and posts the text of its moment`, () =>
      withPage(browser, {}, async (p) => {
        await p.page.click('input[value="realtime"]');
        await p.page.keyboard.type('ab');
        await p.runFor(40);
        await s.gesture(p);
        assert.deepEqual(await p.takePosts(), s.posts);
        await p.runFor(39);
        assert.deepEqual(await p.posts(), []);
        await p.runFor(1);
        assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', s.fired)]);
        await p.runFor(2000);
        assert.deepEqual(await p.posts(), []);
      }),
    );
  }

  test('realtime Enter within the pause sends the edit at once, and nothing fires after it', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('input[value="realtime"]');
      await p.page.keyboard.type('ab');
      await p.runFor(40);
      await p.page.keyboard.press('Enter');
      assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'ab'), saveIP(), post('return', '')]);
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
    }),
  );

  // A deletion on the phone must not overtake the edit before it: the pending
  // send goes at once, with the text from before the deletion.
  const deletions = [
    {
      name: 'the Delete button',
      edit: ['c'],
      gesture: (p) => p.page.click('#deleteButton'),
      posts: [post('realtime', 'abc'), post('delete', 'ab')],
    },
    {
      name: 'the Clear button',
      edit: ['c'],
      gesture: (p) => p.page.click('#clearButton'),
      posts: [post('realtime', 'abc'), post('clear', '')],
    },
    {
      name: 'Backspace past the start of the text',
      edit: ['Backspace', 'Backspace'],
      gesture: (p) => p.page.keyboard.press('Backspace'),
      posts: [post('realtime', ''), post('realtimeDelete', '')],
    },
  ];
  for (const d of deletions) {
    test(`a pending send goes before ${d.name}`, () =>
      withPage(browser, {}, async (p) => {
        await p.page.click('input[value="realtime"]');
        await p.page.keyboard.type('ab');
        await p.runFor(80);
        assert.deepEqual(await p.takePosts(), [saveIP(), post('realtime', 'ab')]);
        for (const key of d.edit) await p.page.keyboard.press(key);
        await p.runFor(40);
        await d.gesture(p);
        assert.deepEqual(await p.takePosts(), d.posts.flatMap((message) => [saveIP(), message]));
        await p.runFor(2000);
        assert.deepEqual(await p.posts(), [], 'nothing left to fire');
      }),
    );
  }
});

describe('address save', PARALLEL, () => {
  test('fires 300 ms after the last edit of the address with its value then', () =>
    withPage(browser, { saved: '' }, async (p) => {
      await p.page.click('#ipAddress');
      await typeSlowly(p, '10.0.0.2', 299);
      assert.deepEqual(await p.posts(), []);
      await p.runFor(1);
      assert.deepEqual(await p.takePosts(), [saveIP('10.0.0.2')]);
      await p.page.keyboard.press('Backspace');
      await p.runFor(300);
      assert.deepEqual(await p.takePosts(), [saveIP('10.0.0.')]);
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
    }),
  );

  test('losing the focus after a change saves at once; the pending save still fires', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('#ipAddress');
      await p.page.keyboard.press('End');
      await p.page.keyboard.type('1');
      await p.runFor(100);
      await p.page.click('#message');
      assert.deepEqual(await p.takePosts(), [saveIP(`${IP}1`)]);
      await p.runFor(200);
      assert.deepEqual(await p.takePosts(), [saveIP(`${IP}1`)]);
    }),
  );

  test('losing the focus without a change saves nothing', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('#ipAddress');
      await p.page.click('#message');
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
    }),
  );

  test('a pending save survives a send', () =>
    withPage(browser, {}, async (p) => {
      await p.setText('hi');
      await p.page.click('#ipAddress');
      await p.page.keyboard.press('End');
      await p.page.keyboard.press('Backspace');
      await p.page.keyboard.press('Enter');
      const ip = IP.slice(0, -1);
      // Enter first commits the edited value, which raises change.
      assert.deepEqual(await p.takePosts(), [saveIP(ip), saveIP(ip), post('insert', 'hi', ip)]);
      await p.runFor(300);
      assert.deepEqual(await p.takePosts(), [saveIP(ip)]);
    }),
  );

  test('setting the address at load schedules nothing', () =>
    withPage(browser, {}, async (p) => {
      await p.runFor(2000);
      assert.deepEqual(await p.posts(), []);
      assert.equal(await p.ip(), IP);
    }),
  );
});

test('leaving the page saves the address', async () => {
  const mirrored = [];
  let unloaded;
  const posted = new Promise((resolve) => {
    unloaded = resolve;
  });
  await withPage(
    browser,
    {
      beforeLoad: (page) =>
        // The posts array goes with the page, so the stub also reports here.
        page.exposeFunction('__mirrorPost', (message) => {
          mirrored.push(message);
          unloaded();
        }),
    },
    async (p) => {
      await p.page.click('#ipAddress');
      await p.page.keyboard.press('End');
      await p.page.keyboard.type('9');
      await p.page.goto('about:blank');
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('nothing posted on unload')), 5000);
      });
      await Promise.race([posted, timeout]).finally(() => clearTimeout(timer));
      assert.deepEqual(mirrored, [{ action: 'saveIP', ip: `${IP}9`, text: '' }]);
    },
  );
});
