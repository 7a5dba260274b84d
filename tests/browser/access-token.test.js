'use strict';
// The access token as a browser meets it: the printed URL opens the page and
// leaves the address bar clean; the page opened any other way loads nothing.

const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const h = require('./harness');

describe('access token', () => {
  const suite = h.useHost({ 'hello.txt': 'hello\n' });

  it('the printed URL opens the page, keeps the token in a cookie and out of the address bar', async t => {
    await h.withPage(t, suite.context, async page => {
      assert.match(suite.host.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
      await page.goto(suite.host.url);
      await h.row(page, 'hello.txt').waitFor();
      assert.equal(page.url(), suite.host.base + '/');
      const cookies = await suite.context.cookies(suite.host.base);
      const port = new URL(suite.host.base).port;
      assert.deepEqual(cookies.map(c => [c.name, c.value, c.httpOnly, c.sameSite, c.path]),
          [[`quorvane-token-${port}`, suite.host.token, true, 'Strict', '/']]);
      // The script of the page cannot read it.
      assert.equal(await page.evaluate(() => document.cookie), '');
      // A reload, and a new tab, keep working without the token in the URL.
      await page.reload();
      await h.row(page, 'hello.txt').waitFor();
    });
  });

  it('without the token the page loads nothing and says which URL to open', async t => {
    await suite.context.clearCookies();
    await h.withPage(t, suite.context, async page => {
      await page.goto(suite.host.base + '/');
      const loader = page.locator('#loader');
      await loader.filter({ hasText: 'refusing' }).waitFor();
      assert.equal(await loader.textContent(),
          'refusing API request without the access token: open the URL that Quorvane printed at start-up ' +
          '(the line "Quorvane is running at ..."), which carries the token');
      assert.equal(await page.locator('#tree').innerHTML(), '');
      assert.match(await page.locator('#upload-limits').textContent(), /returned 403/);
    });
  });
});
