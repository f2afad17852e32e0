// The phones found on the LAN, as the core hands them to the page with
// phonesFound([{name, address}, ...]): offered under the address field while
// it has the focus, chosen with the mouse or with Down and Enter, and never
// more than data.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { IP, PARALLEL, launchBrowser, post, saveIP, withPage } from './harness.mjs';

const SHOTS = process.env.QWIBIT_SCREENSHOT_DIR || path.join(os.tmpdir(), 'qwibit-page-screenshots');

let browser;
before(async () => {
  browser = await launchBrowser();
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
});

const A = { name: 'Pixel 8', address: '192.0.2.7:5050' };
const B = { name: '小米手机', address: 'https://192.0.2.8:5051' };

const found = (p, phones) => p.page.evaluate((list) => phonesFound(list), phones);

// What the list shows: each option's text, and which one is highlighted;
// null while it is hidden.
const offered = (p) =>
  p.page.evaluate(() => {
    const list = document.getElementById('phoneList');
    if (list.hidden) return null;
    return [...list.children].map((item) => (item.classList.contains('active') ? '> ' : '') + item.textContent);
  });

describe('phones found on the LAN', PARALLEL, () => {
  test('are offered under the focused field as "name — address"; Down and Enter fill and save one', () =>
    withPage(browser, {}, async (p) => {
      await found(p, [A, B]);
      assert.equal(await offered(p), null, 'hidden until the field has the focus');
      await p.page.click('#ipAddress');
      assert.deepEqual(await offered(p), ['Pixel 8 — 192.0.2.7:5050', '小米手机 — https://192.0.2.8:5051']);
      assert.equal(await p.ip(), IP, 'the address in the field stays');
      await p.page.screenshot({ path: path.join(SHOTS, 'phones-offered.png') });
      await p.page.keyboard.press('ArrowDown');
      await p.page.keyboard.press('ArrowDown');
      await p.page.keyboard.press('ArrowDown');
      assert.deepEqual(await offered(p), ['Pixel 8 — 192.0.2.7:5050', '> 小米手机 — https://192.0.2.8:5051']);
      await p.page.keyboard.press('ArrowUp');
      await p.page.keyboard.press('Enter');
      assert.equal(await p.ip(), A.address);
      assert.equal(await offered(p), null);
      assert.equal(await p.focus(), 'ipAddress');
      // Saved at once, as a typed address is; the Enter sent nothing.
      await p.runFor(1000);
      assert.deepEqual(await p.takePosts(), [saveIP(A.address)]);
      // Down opens the list again, on its first phone.
      await p.page.keyboard.press('ArrowDown');
      assert.deepEqual(await offered(p), ['> Pixel 8 — 192.0.2.7:5050', '小米手机 — https://192.0.2.8:5051']);
      await p.page.keyboard.press('Escape');
      assert.equal(await offered(p), null);
    }),
  );

  test('show what each phone is to this desktop; a name clash stands out and unknown marks show nothing', () =>
    withPage(browser, {}, async (p) => {
      const spoof = { name: B.name, address: 'https://192.0.2.66:5051', mark: 'name-clash' };
      await found(p, [
        { ...B, mark: 'paired' },
        { ...A, mark: 'unencrypted' },
        spoof,
        { name: 'New', address: 'https://192.0.2.9:5051', mark: 'new' },
        { name: 'Odd', address: 'https://192.0.2.10:5051', mark: '__proto__' },
      ]);
      await p.page.click('#ipAddress');
      assert.deepEqual(await offered(p), [
        '小米手机 — https://192.0.2.8:5051已配对',
        'Pixel 8 — 192.0.2.7:5050未加密',
        '小米手机 — https://192.0.2.66:5051同名，但不是已配对的那台',
        'New — https://192.0.2.9:5051',
        'Odd — https://192.0.2.10:5051',
      ]);
      const clash = await p.page.evaluate(() => {
        const mark = document.querySelector('#phoneList li:nth-child(3) .phone-mark');
        return [mark.className, getComputedStyle(mark).backgroundColor];
      });
      assert.deepEqual(clash, ['phone-mark phone-name-clash', 'rgb(179, 38, 30)']);
      await p.page.screenshot({ path: path.join(SHOTS, 'phones-marked.png') });
    }),
  );

  test('are chosen with the mouse', () =>
    withPage(browser, {}, async (p) => {
      await found(p, [A, B]);
      await p.page.click('#ipAddress');
      await p.page.hover('#phoneList li:nth-child(2)');
      await p.page.screenshot({ path: path.join(SHOTS, 'phones-hover.png') });
      await p.page.click('#phoneList li:nth-child(2)');
      assert.equal(await p.ip(), B.address);
      assert.equal(await p.focus(), 'ipAddress');
      assert.deepEqual(await p.takePosts(), [saveIP(B.address)]);
      // Then typing goes to that phone.
      await p.page.click('#message');
      await p.page.keyboard.type('hi');
      await p.page.keyboard.press('Enter');
      assert.deepEqual(await p.takePosts(), [saveIP(B.address), post('insert', 'hi', B.address)]);
    }),
  );

  test('follow the phones as they come and go, and never touch the field on their own', () =>
    withPage(browser, {}, async (p) => {
      await p.page.click('#ipAddress');
      assert.equal(await offered(p), null, 'nothing found yet');
      await found(p, [A]);
      await p.page.keyboard.press('ArrowDown');
      assert.deepEqual(await offered(p), ['> Pixel 8 — 192.0.2.7:5050']);
      // A phone comes in front: the highlight stays on its phone.
      await found(p, [B, A]);
      assert.deepEqual(await offered(p), ['小米手机 — https://192.0.2.8:5051', '> Pixel 8 — 192.0.2.7:5050']);
      // The highlighted one goes: nothing is highlighted, and Enter is as today.
      await found(p, [B]);
      assert.deepEqual(await offered(p), ['小米手机 — https://192.0.2.8:5051']);
      await found(p, []);
      assert.equal(await offered(p), null);
      // Typing is as it was: the field keeps what is typed, and Enter sends.
      await p.page.keyboard.press('End');
      await p.page.keyboard.type('1');
      await found(p, [A]);
      assert.equal(await p.ip(), `${IP}1`);
      await p.page.keyboard.press('Enter');
      // The change event's save, then the send's.
      assert.deepEqual(await p.takePosts(), [saveIP(`${IP}1`), saveIP(`${IP}1`), post('insert', '', `${IP}1`)]);
      assert.equal(await p.ip(), `${IP}1`);
      // Typed text clears the highlight, so Enter never picks a phone unseen.
      await p.page.keyboard.press('ArrowDown');
      await p.page.keyboard.type('2');
      await p.page.keyboard.press('Enter');
      assert.equal(await p.ip(), `${IP}12`);
      // Leaving the field hides the list.
      await p.page.click('#message');
      assert.equal(await offered(p), null);
    }),
  );

  test('characters that show as nothing are shown, so a look-alike is told apart', () =>
    withPage(browser, {}, async (p) => {
      const names = [
        ['LeiPhone', 'LeiPhone'],
        ['Lei\u200bPhone', 'LeiU+200BPhone'],
        ['Lei\u00adPhone\ufeff', 'LeiU+00ADPhoneU+FEFF'],
        ['\u2066Lei\u202ePhone\u2069', 'U+2066LeiU+202EPhoneU+2069'],
        ['Lei\u2028\u2029\u2060\u2064\u061c\u200fPhone', 'LeiU+2028U+2029U+2060U+2064U+061CU+200FPhone'],
        // Visible neighbours are left alone.
        ['Lei\u00a0Phone \u2010 \u3000', 'Lei\u00a0Phone \u2010 \u3000'],
      ];
      await found(
        p,
        names.map(([name], i) => ({ name, address: `192.0.2.${i + 1}:5050` })),
      );
      await p.page.click('#ipAddress');
      const shown = await p.page.evaluate(() =>
        [...document.querySelectorAll('#phoneList .phone-name')].map((n) => n.textContent),
      );
      assert.deepEqual(
        shown,
        names.map(([, want]) => want),
      );
      // Each mark is a box of its own, and what comes from the LAN is still only text.
      assert.equal(await p.page.evaluate(() => document.querySelectorAll('#phoneList .hidden-char').length), 12);
      await p.page.screenshot({ path: path.join(SHOTS, 'phones-hidden-chars.png') });
      // Choosing one fills in its address, whatever its name.
      await p.page.click('#phoneList li:nth-child(2)');
      assert.equal(await p.ip(), '192.0.2.2:5050');
    }),
  );

  test('hostile names and lists are only data', () =>
    withPage(browser, {}, async (p) => {
      const hostile = [
        '<img src=x onerror="window.__ran=1">',
        '</li></ul><script>window.__ran=1</script>',
        '"><svg onload="window.__ran=1">',
        '\\u001b[2J — escaped by the core, shown as it came',
        'x'.repeat(63 * 6),
      ];
      await found(p, hostile.map((name, i) => ({ name, address: `192.0.2.${i + 1}:5050` })));
      await p.page.click('#ipAddress');
      const items = await p.page.evaluate(() =>
        [...document.querySelectorAll('#phoneList li')].map((li) => li.querySelector('.phone-name').textContent),
      );
      assert.deepEqual(items, hostile);
      assert.equal(await p.page.evaluate(() => window.__ran), undefined);
      assert.equal(await p.page.evaluate(() => document.querySelectorAll('img, svg, #phoneList script').length), 0);
      // A long name is cut short on screen; its address still shows, inside the window.
      const box = await p.page.evaluate(() => {
        const item = document.querySelector('#phoneList li:last-child');
        const address = item.querySelector('.phone-address').getBoundingClientRect();
        return { right: address.right, width: address.width, viewport: innerWidth };
      });
      assert.ok(box.width > 0 && box.right <= box.viewport, JSON.stringify(box));
      await p.page.screenshot({ path: path.join(SHOTS, 'phones-hostile.png') });

      // Not a list, or entries of the wrong kinds: what is not a phone is left out.
      await found(p, '<b>x</b>');
      assert.equal(await offered(p), null);
      await found(p, [null, 7, { name: 1, address: 'a' }, { name: 'n' }, { name: 'ok', address: 'a:1', extra: '<b>' }]);
      assert.deepEqual(await offered(p), ['ok — a:1']);
      // At most 64 phones.
      await found(p, Array.from({ length: 100 }, (_, i) => ({ name: `p${i}`, address: `192.0.2.${i}:5050` })));
      assert.equal((await offered(p)).length, 64);
      assert.equal(await p.ip(), IP);
    }),
  );
});
