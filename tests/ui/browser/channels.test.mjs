// Which host channel a post takes: the WebKit handler "qwibit", else the
// WebView2 channel with JSON text, else an alert.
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

const NO_CHANNEL = 'alert: 当前平台不支持原生消息通道';

describe('channels', PARALLEL, () => {
  test('the WebKit handler wins when both channels exist', () =>
    withPage(browser, { channel: 'both' }, async (p) => {
      await p.setText('hi');
      await p.page.click('.send-button');
      assert.deepEqual(await p.posts(), [saveIP(), post('insert', 'hi')]);
    }),
  );

  test('WebView2 gets JSON text with the keys action, ip, text in order', () =>
    withPage(browser, { channel: 'webview2', saved: '10.0.0.2' }, async (p) => {
      await p.setText('say "hi"\n</script>');
      await p.page.click('.send-button');
      await p.page.click('#clearButton');
      assert.deepEqual(await p.posts(), [
        '{"action":"saveIP","ip":"10.0.0.2","text":""}',
        '{"action":"insert","ip":"10.0.0.2","text":"say \\"hi\\"\\n</script>"}',
        '{"action":"saveIP","ip":"10.0.0.2","text":""}',
        '{"action":"clear","ip":"10.0.0.2","text":""}',
      ]);
      assert.deepEqual(await p.shownDialogs(), []);
    }),
  );

  // Chromium itself defines window.chrome, without webview: that is no channel.
  for (const channel of ['none', 'webkitWithoutQwibit']) {
    describe(`without a channel (${channel})`, PARALLEL, () => {
      test('a send shows the alert twice, once per post', () =>
        withPage(browser, { channel }, async (p) => {
          await p.setText('hi');
          await p.page.click('.send-button');
          assert.deepEqual(await p.shownDialogs(), [NO_CHANNEL, NO_CHANNEL]);
          assert.equal(await p.text(), 'hi');
        }),
      );

      test('删除 still shortens the text', () =>
        withPage(browser, { channel }, async (p) => {
          await p.setText('abc');
          await p.page.click('#deleteButton');
          assert.deepEqual(await p.shownDialogs(), [NO_CHANNEL, NO_CHANNEL]);
          assert.equal(await p.text(), 'ab');
        }),
      );

      test('the address save shows the alert once', () =>
        withPage(browser, { channel }, async (p) => {
          await p.page.click('#ipAddress');
          await p.page.keyboard.press('End');
          await p.page.keyboard.type('1');
          await p.runFor(300);
          assert.deepEqual(await p.shownDialogs(), [NO_CHANNEL]);
          assert.equal(await p.ip(), `${IP}1`);
        }),
      );
    });
  }
});
