// Each gesture with real keyboard and mouse input: what it posts, what it
// leaves in the text area and where the focus ends up.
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

const clickText = (p) => p.page.click('#message');
const press = (...keys) => async (p) => {
  await clickText(p);
  for (const key of keys) await p.page.keyboard.press(key);
};
// Types "hello" into the text area, then does `then` with no page time between.
const typeThen = (then) => async (p) => {
  await clickText(p);
  await p.page.keyboard.type('hello');
  await then(p);
};
// Holds the key: the first keydown, then automatic repeats (repeat true).
const hold = (key, repeats) => async (p) => {
  await clickText(p);
  for (let i = 0; i <= repeats; i++) await p.page.keyboard.down(key);
  await p.page.keyboard.up(key);
};

// `posts` is everything posted by the gesture and the 2 s of page time after
// it, so a stray or missing timer shows too.
const cases = [
  {
    name: 'Enter in the text area submits the whole text and keeps it',
    text: 'hello',
    act: press('End', 'Enter'),
    posts: [saveIP(), post('insert', 'hello')],
    after: 'hello',
    focus: 'message',
  },
  {
    name: 'Enter again posts the same text again',
    text: 'hello',
    act: press('Enter', 'Enter'),
    posts: [saveIP(), post('insert', 'hello'), saveIP(), post('insert', 'hello')],
    after: 'hello',
  },
  // Realtime Enter is the phone's Enter: what is waiting goes first, then the
  // key, and the next message starts empty; the text never goes twice.
  {
    name: 'Enter in realtime mode posts the waiting edit, then return, and empties the text',
    mode: 'realtime',
    act: typeThen((p) => p.page.keyboard.press('Enter')),
    posts: [saveIP(), post('realtime', 'hello'), saveIP(), post('return', '')],
    after: '',
    focus: 'message',
  },
  {
    name: 'the send button in realtime mode does the same',
    mode: 'realtime',
    act: typeThen((p) => p.page.click('.send-button')),
    posts: [saveIP(), post('realtime', 'hello'), saveIP(), post('return', '')],
    after: '',
    focus: 'message',
  },
  {
    name: 'Enter in the address field in realtime mode does the same',
    mode: 'realtime',
    act: typeThen(async (p) => {
      await p.page.click('#ipAddress');
      await p.page.keyboard.press('Enter');
    }),
    posts: [saveIP(), post('realtime', 'hello'), saveIP(), post('return', '')],
    after: '',
    focus: 'message',
  },
  {
    name: 'realtime Enter after the edit went posts return alone',
    mode: 'realtime',
    act: typeThen(async (p) => {
      await p.runFor(100);
      await p.page.keyboard.press('Enter');
    }),
    posts: [saveIP(), post('realtime', 'hello'), saveIP(), post('return', '')],
    after: '',
  },
  {
    name: 'realtime Enter with text the phone never got (typed in deferred mode) sends it first',
    mode: 'realtime',
    text: 'hello',
    act: press('Enter'),
    posts: [saveIP(), post('realtime', 'hello'), saveIP(), post('return', '')],
    after: '',
  },
  {
    name: 'realtime Enter on an empty text presses the phone\'s Enter alone',
    mode: 'realtime',
    act: press('Enter', 'Enter'),
    posts: [saveIP(), post('return', ''), saveIP(), post('return', '')],
    after: '',
  },
  {
    name: 'Enter with an empty text posts insert with the empty text',
    act: press('Enter'),
    posts: [saveIP(), post('insert', '')],
    after: '',
  },
  {
    name: 'Shift+Enter breaks the line and posts nothing in deferred mode',
    text: 'ab',
    act: async (p) => {
      await clickText(p);
      await p.setCaret(1);
      await p.page.keyboard.press('Shift+Enter');
    },
    posts: [],
    after: 'a\nb',
  },
  {
    name: 'Shift+Enter in realtime mode reaches the phone with the next realtime send',
    mode: 'realtime',
    text: 'ab',
    act: press('End', 'Shift+Enter', 'c'),
    posts: [saveIP(), post('realtime', 'ab\nc')],
    after: 'ab\nc',
  },
  {
    name: 'Control+Enter submits like Enter',
    text: 'hello',
    act: press('End', 'Control+Enter'),
    posts: [saveIP(), post('insert', 'hello')],
    after: 'hello',
  },
  {
    name: 'Meta+Enter submits like Enter',
    text: 'hello',
    act: press('End', 'Meta+Enter'),
    posts: [saveIP(), post('insert', 'hello')],
    after: 'hello',
  },
  {
    name: 'the send button submits and leaves text and focus alone',
    text: 'hello',
    act: (p) => p.page.click('.send-button'),
    posts: [saveIP(), post('insert', 'hello')],
    after: 'hello',
    // Chromium focuses a clicked button; the page moves the focus no further.
    focus: 'BUTTON',
  },
  {
    name: 'Enter in the address field submits the text area text',
    text: 'hello',
    act: async (p) => {
      await p.page.click('#ipAddress');
      await p.page.keyboard.press('Enter');
    },
    posts: [saveIP(), post('insert', 'hello')],
    after: 'hello',
    focus: 'ipAddress',
  },
  {
    name: '删除 removes the last character and focuses the text area',
    text: 'abc',
    act: (p) => p.page.click('#deleteButton'),
    posts: [saveIP(), post('delete', 'ab')],
    after: 'ab',
    focus: 'message',
  },
  {
    name: '删除 removes a surrogate pair whole',
    text: 'a😀',
    act: (p) => p.page.click('#deleteButton'),
    posts: [saveIP(), post('delete', 'a')],
    after: 'a',
  },
  {
    name: '删除 removes only the last code point of a combined character',
    text: 'xe\u0301👍🏽',
    act: async (p) => {
      await p.page.click('#deleteButton');
      await p.page.click('#deleteButton');
    },
    posts: [saveIP(), post('delete', 'xe\u0301👍'), saveIP(), post('delete', 'xe\u0301')],
    after: 'xe\u0301',
  },
  {
    name: '删除 removes the last character even with the caret in the middle',
    text: 'hello',
    act: async (p) => {
      await clickText(p);
      await p.setCaret(2);
      await p.page.click('#deleteButton');
    },
    posts: [saveIP(), post('delete', 'hell')],
    after: 'hell',
  },
  {
    name: '删除 on an empty text posts delete with the empty text',
    act: (p) => p.page.click('#deleteButton'),
    posts: [saveIP(), post('delete', '')],
    after: '',
    focus: 'message',
  },
  {
    name: '删除 in realtime mode schedules no realtime send',
    mode: 'realtime',
    text: 'ab',
    act: (p) => p.page.click('#deleteButton'),
    posts: [saveIP(), post('delete', 'a')],
    after: 'a',
  },
  {
    name: '清空 empties the text and focuses the text area',
    text: 'abc',
    act: (p) => p.page.click('#clearButton'),
    posts: [saveIP(), post('clear', '')],
    after: '',
    focus: 'message',
  },
  {
    name: '清空 on an empty text still posts clear',
    act: (p) => p.page.click('#clearButton'),
    posts: [saveIP(), post('clear', '')],
    after: '',
  },
  {
    name: 'Backspace in the empty text in realtime mode posts realtimeDelete per press and repeat',
    mode: 'realtime',
    act: hold('Backspace', 2),
    posts: [
      saveIP(), post('realtimeDelete', ''),
      saveIP(), post('realtimeDelete', ''),
      saveIP(), post('realtimeDelete', ''),
    ],
    after: '',
    focus: 'message',
  },
  {
    name: 'Backspace in the empty text in deferred mode posts nothing',
    act: hold('Backspace', 2),
    posts: [],
    after: '',
  },
  {
    name: 'Backspace in a non-empty text in realtime mode is an edit',
    mode: 'realtime',
    text: 'ab',
    act: press('End', 'Backspace'),
    posts: [saveIP(), post('realtime', 'a')],
    after: 'a',
  },
  {
    name: 'Backspace that empties the text, then one more: the emptied text goes first',
    mode: 'realtime',
    text: 'a',
    act: press('End', 'Backspace', 'Backspace'),
    posts: [saveIP(), post('realtime', ''), saveIP(), post('realtimeDelete', '')],
    after: '',
  },
  {
    name: 'typing in deferred mode posts nothing',
    act: async (p) => {
      await clickText(p);
      await p.page.keyboard.type('abc');
      await p.page.keyboard.press('Backspace');
    },
    posts: [],
    after: 'ab',
  },
];

describe('gestures', PARALLEL, () => {
  for (const c of cases) {
    test(c.name, () =>
      withPage(browser, {}, async (p) => {
        await p.setMode(c.mode ?? 'deferred');
        await p.setText(c.text ?? '');
        await c.act(p);
        await p.runFor(2000);
        assert.deepEqual(await p.posts(), c.posts);
        assert.equal(await p.text(), c.after);
        if (c.focus) assert.equal(await p.focus(), c.focus);
        assert.deepEqual(await p.shownDialogs(), []);
      }),
    );
  }
});
