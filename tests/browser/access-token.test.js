'use strict';
// The access token as a browser meets it: the printed URL, or the page the host
// hands the browser opener, opens the page and leaves the address bar clean;
// the page opened any other way loads nothing.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, describe, it } = require('node:test');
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

describe('the page the host opens', () => {
  // Without a display the host's opener runs $BROWSER with what it was handed:
  // this one writes it down and ends.
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-opener-'));
  const handed = path.join(scratch, 'handed');
  const browser = path.join(scratch, 'browser.sh');
  fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s' "$1" >'${handed}.part'\nmv '${handed}.part' '${handed}'\n`,
      { mode: 0o755 });
  const suite = h.useHost({ 'hello.txt': 'hello\n' }, { BROWSER: browser });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  it('opened from its file, signs in and leaves the address bar clean', async t => {
    while (!fs.existsSync(handed)) await new Promise(resolve => setTimeout(resolve, 20));
    const page = fs.readFileSync(handed, 'utf8');
    assert.match(page, /\/quorvane\.html$/);
    assert.ok(!page.includes(suite.host.token));
    await h.withPage(t, suite.context, async tab => {
      // A navigation from a file is cross-site to the browser.
      await tab.goto('file://' + page);
      await h.row(tab, 'hello.txt').waitFor();
      assert.equal(tab.url(), suite.host.base + '/');
      const cookies = await suite.context.cookies(suite.host.base);
      const port = new URL(suite.host.base).port;
      assert.deepEqual(cookies.map(c => [c.name, c.value, c.httpOnly, c.sameSite, c.path]),
          [[`quorvane-token-${port}`, suite.host.token, true, 'Strict', '/']]);
      await tab.reload();
      await h.row(tab, 'hello.txt').waitFor();
    });
  });
});
