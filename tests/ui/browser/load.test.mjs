// The page as loaded: the saved address in the field, the starting state, and
// the markup with its texts.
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

describe('saved address', PARALLEL, () => {
  const cases = [
    { name: 'no file', saved: undefined, shown: '' },
    { name: 'empty file', saved: '', shown: '' },
    { name: 'plain address', saved: '192.168.1.10', shown: '192.168.1.10' },
    { name: 'trimmed', saved: '\u3000 10.0.0.7:5051\n', shown: '10.0.0.7:5051' },
    { name: 'quote and backslash', saved: 'a"b\\c\'', shown: 'a"b\\c\'' },
    {
      name: 'closing script tag',
      saved: '</script><script>alert(1)</script>',
      shown: '</script><script>alert(1)</script>',
    },
    { name: 'ampersand and entity', saved: 'a&amp;b&lt;', shown: 'a&amp;b&lt;' },
    { name: 'line separator inside', saved: 'a\u2028b', shown: 'a\u2028b' },
    { name: 'non-ASCII', saved: '手机.local', shown: '手机.local' },
    { name: 'invalid UTF-8', saved: Buffer.from([0x31, 0xff, 0x2e, 0x32]), shown: '1\ufffd.2' },
  ];
  for (const c of cases) {
    test(`${c.name}: the field shows it and posts carry it unchanged`, () =>
      withPage(browser, { saved: c.saved }, async (p) => {
        assert.equal(await p.ip(), c.shown);
        assert.equal(await p.page.evaluate(() => document.scripts.length), 1);
        await p.page.focus('#ipAddress');
        await p.page.keyboard.press('Enter');
        assert.deepEqual(await p.posts(), [saveIP(c.shown), post('insert', '', c.shown)]);
        assert.deepEqual(await p.shownDialogs(), []);
      }),
    );
  }
});

test('starts empty, deferred, unfocused and silent', () =>
  withPage(browser, { saved: undefined }, async (p) => {
    assert.equal(await p.ip(), '');
    assert.equal(await p.page.getAttribute('#ipAddress', 'placeholder'), '192.168.1.10');
    assert.equal(await p.text(), '');
    assert.equal(await p.mode(), 'deferred');
    assert.ok(await p.page.isChecked('input[value="deferred"]'));
    assert.equal(await p.focus(), 'BODY');
    // Typing with nothing focused reaches neither field.
    await p.page.keyboard.type('abc');
    await p.runFor(2000);
    assert.equal(await p.ip(), '');
    assert.equal(await p.text(), '');
    assert.deepEqual(await p.posts(), []);
  }),
);

test('markup: elements, nesting and order', () =>
  withPage(browser, {}, async (p) => {
    const outline = await p.page.evaluate(() => {
      const lines = [];
      const walk = (el, depth) => {
        const id = el.id ? `#${el.id}` : '';
        const classes = [...el.classList].map((c) => `.${c}`).join('');
        lines.push(`${'  '.repeat(depth)}${el.tagName.toLowerCase()}${id}${classes}`);
        for (const child of el.children) walk(child, depth + 1);
      };
      walk(document.documentElement, 0);
      return lines;
    });
    assert.deepEqual(outline, [
      'html',
      '  head',
      '    meta',
      '    meta',
      '    title',
      '    style',
      '  body',
      '    main.app',
      '      h1.title',
      '      form#inputForm',
      '        div.topbar',
      '          div.field',
      '            label',
      '            div.address-box',
      '              input#ipAddress.ip-input',
      '              ul#phoneList.phone-list',
      '          div.mode-group',
      '            span.mode-label',
      '            label.mode-option',
      '              input',
      '              span',
      '            label.mode-option',
      '              input',
      '              span',
      '        textarea#message.message',
      '        div.actions',
      '          button#deleteButton.action-button.delete-button',
      '          button.action-button.send-button',
      '          button#clearButton.action-button.clear-button',
      '          button#readButton.action-button.read-button',
      '    script',
    ]);
  }),
);

test('markup: texts and attributes', () =>
  withPage(browser, {}, async (p) => {
    const rows = [
      ['html', 'lang', 'zh-CN'],
      ['meta[charset]', 'charset', 'UTF-8'],
      ['meta[name="viewport"]', 'content', 'width=device-width, initial-scale=1'],
      ['title', 'text', 'Qwibit键盘'],
      ['h1.title', 'text', 'Qwibit键盘'],
      ['.topbar', 'aria-label', '输入设置'],
      ['.field > label', 'for', 'ipAddress'],
      ['.field > label', 'text', 'IP地址:'],
      ['#ipAddress', 'name', 'ipAddress'],
      ['#ipAddress', 'type', 'text'],
      ['#ipAddress', 'inputmode', 'decimal'],
      ['#ipAddress', 'autocomplete', 'off'],
      ['#ipAddress', 'placeholder', '192.168.1.10'],
      ['#ipAddress', 'role', 'combobox'],
      ['#ipAddress', 'aria-autocomplete', 'list'],
      ['#ipAddress', 'aria-expanded', 'false'],
      ['#ipAddress', 'aria-controls', 'phoneList'],
      ['#phoneList', 'role', 'listbox'],
      ['#phoneList', 'aria-label', '局域网上的手机'],
      ['#phoneList', 'hidden', ''],
      ['#phoneList', 'text', ''],
      ['.mode-group', 'role', 'radiogroup'],
      ['.mode-group', 'aria-label', '输入模式'],
      ['.mode-label', 'text', '输入模式:'],
      ['.mode-option:nth-of-type(1) > input', 'name', 'mode'],
      ['.mode-option:nth-of-type(1) > input', 'type', 'radio'],
      ['.mode-option:nth-of-type(1) > input', 'value', 'deferred'],
      ['.mode-option:nth-of-type(1) > input', 'checked', ''],
      ['.mode-option:nth-of-type(1) > span', 'text', '非实时输入'],
      ['.mode-option:nth-of-type(2) > input', 'name', 'mode'],
      ['.mode-option:nth-of-type(2) > input', 'type', 'radio'],
      ['.mode-option:nth-of-type(2) > input', 'value', 'realtime'],
      ['.mode-option:nth-of-type(2) > input', 'checked', null],
      ['.mode-option:nth-of-type(2) > span', 'text', '实时输入'],
      ['#message', 'name', 'message'],
      [
        '#message',
        'placeholder',
        '文字非实时发送到手机端\uff1b 按Shift+Enter换行\uff1b 按Enter发送\uff1b 按Alt/Option切换输入模式',
      ],
      ['#deleteButton', 'type', 'button'],
      ['#deleteButton', 'text', '删除'],
      ['.send-button', 'type', 'submit'],
      ['.send-button', 'text', '发送'],
      ['#clearButton', 'type', 'button'],
      ['#clearButton', 'text', '清空'],
      ['#readButton', 'type', 'button'],
      ['#readButton', 'text', '取回'],
    ];
    const actual = await p.page.evaluate((wanted) =>
      wanted.map(([selector, what]) => {
        const el = document.querySelector(selector);
        if (!el) return [selector, what, 'missing'];
        return [selector, what, what === 'text' ? el.textContent : el.getAttribute(what)];
      }),
      rows,
    );
    assert.deepEqual(actual, rows);
  }),
);

test('one style element in the head, nothing from elsewhere', () =>
  withPage(browser, {}, async (p) => {
    const counts = await p.page.evaluate(() => ({
      styles: document.head.querySelectorAll('style').length,
      stylesInBody: document.body.querySelectorAll('style').length,
      links: document.querySelectorAll('link').length,
      sources: document.querySelectorAll('[src], [href], [srcset]').length,
      lastInBody: document.body.lastElementChild.tagName,
    }));
    assert.deepEqual(counts, { styles: 1, stylesInBody: 0, links: 0, sources: 0, lastInBody: 'SCRIPT' });
  }),
);
