'use strict';
// The root rows, expanding and collapsing, downloads and the host's own lists,
// against the real host serving a small fixture tree.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const h = require('./harness');

// Written by hand so that the raw text of each member, which sizes its row, is known.
const FEATURES = '["tree", "upload"]';
const OWNER = '{"team": "tools", "oncall": {"primary": "ana", "backup": "ben"}}';
const CONFIG_JSON = `{\n  "name": "quorvane",\n  "version": 1,\n  "features": ${FEATURES},\n  "owner": ${OWNER}\n}\n`;
const TABLE_CSV = 'city,population\nLisbon,545000\nPorto,232000\n';
const HELLO = 'Hello from the fixture tree.\n';
const HOSTILE = '<img src=x onerror=alert(1)>';

const TREE = {
  'data/config.json': CONFIG_JSON,
  'data/table.csv': TABLE_CSV,
  'docs/guide.md': '# Guide\n\nExpand a row to look inside.\n',
  'empty.log': '',
  'hello.txt': HELLO,
  [`untrusted/${HOSTILE}`]: 'hostile\n',
  'untrusted/keys.json': '{"<b>bold</b>": "<i>x</i>"}\n',
  '.hidden': 'not listed\n',
};

const DRIVER_NAMES = [
  'root_driver', 'directory_driver', 'git_driver', 'zip_driver', 'text_driver',
  'kubernetes_driver', 'json_driver', 'k8s_pod_driver', 'k8s_workload_driver',
  'k8s_service_driver', 'k8s_configmap_driver', 'k8s_node_driver', 'image_driver',
  'pdf_driver', 'html_driver', 'csv_driver',
];

// What one drawn row shows, read back from the document.
async function describeRows(container) {
  return container.locator(':scope > .file-item').evaluateAll(items => items.map(item => {
    const link = item.querySelector('a.download');
    return {
      expander: item.querySelector('.expander button')?.textContent ?? null,
      icon: item.children[1].textContent,
      name: item.querySelector('code').textContent,
      meta: item.querySelector('.meta').textContent,
      download: link ? link.getAttribute('download') : null,
    };
  }));
}

async function openPage(page, host) {
  await page.goto(host.url);
  await h.row(page, 'hello.txt').waitFor();
}

// Clicks the row's expander and waits until its subtree has finished loading.
async function expand(scope, name) {
  const r = h.row(scope, name);
  await r.locator('.expander button').click();
  const subtree = h.subtreeOf(r);
  await subtree.locator(':scope > div').first().filter({ hasNotText: /loading\.\.\.$/ }).waitFor();
  return subtree;
}

describe('page on a fixture tree', () => {
  const suite = h.useHost(TREE);

  it('draws the root rows with icons, names, kinds and sizes', async t => {
    await h.withPage(t, suite.context, async page => {
      await openPage(page, suite.host);
      assert.equal(await page.locator('#loader').textContent(), '');
      assert.equal(await page.title(), 'Directory Browser');
      assert.equal(await page.locator('h1').textContent(), 'Directory Browser');
      const E = '\u25B8';
      assert.deepEqual(await describeRows(page.locator('#tree')), [
        { expander: E, icon: '\u{1F4C1}', name: 'data', meta: ' (directory, 0 bytes)', download: null },
        { expander: E, icon: '\u{1F4C1}', name: 'docs', meta: ' (directory, 0 bytes)', download: null },
        { expander: E, icon: '\u{1F4C4}', name: 'empty.log', meta: ' (text, 0 bytes)', download: 'empty.log' },
        { expander: E, icon: '\u{1F4C4}', name: 'hello.txt', meta: ` (text, ${HELLO.length} bytes)`, download: 'hello.txt' },
        { expander: E, icon: '\u{1F4C1}', name: 'untrusted', meta: ' (directory, 0 bytes)', download: null },
      ]);
      assert.equal(await page.locator('.expander button').first().getAttribute('title'), 'Expand');
    });
  });

  it('lists the sixteen drivers with zip_driver selected, and the upload limits', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.goto(suite.host.url);
      const select = page.locator('#upload-driver');
      await select.locator('option').nth(15).waitFor({ state: 'attached' });
      const options = await select.locator('option').evaluateAll(
          os => os.map(o => ({ value: o.value, text: o.textContent })));
      assert.deepEqual(options, DRIVER_NAMES.map(n => ({ value: n, text: n })));
      assert.equal(await select.inputValue(), 'zip_driver');

      const limits = page.locator('#upload-limits');
      await limits.filter({ hasText: /^Limit: / }).waitFor();
      assert.equal(await limits.textContent(),
          'Limit: 64 MiB per file, 256 MiB retained; inactive uploads expire after 30m0s');
      assert.equal(await limits.getAttribute('title'),
          'Each upload must fit the per-file limit. Quorvane evicts the least recently used ' +
          'inactive uploads to stay within the retained-memory limit; unloading a preview ' +
          'releases its bytes and handles immediately.');
    });
  });

  it('expands and collapses a directory, asking again on each expand', async t => {
    await h.withPage(t, suite.context, async page => {
      await openPage(page, suite.host);
      let requests = 0;
      page.on('request', r => { if (r.url().endsWith('/api/autoLoad')) requests++; });

      const data = h.row(page, 'data');
      const subtree = await expand(page, 'data');
      assert.equal(await subtree.locator(':scope > div').first().textContent(), 'data (directory_driver)');
      assert.equal(await subtree.evaluate(el => el.style.marginTop), '0.5rem');
      const rows = await describeRows(subtree.locator(':scope > div').nth(1));
      assert.deepEqual(rows.map(r => [r.name, r.meta]), [
        ['config.json', ` (json, ${Buffer.byteLength(CONFIG_JSON)} bytes)`],
        ['table.csv', ` (csv, ${TABLE_CSV.length} bytes)`],
      ]);

      await data.locator('.expander button').click();
      assert.equal(await h.subtreeOf(data).count(), 0);
      assert.equal(await h.row(page, 'config.json').count(), 0);

      await expand(page, 'data');
      await h.row(page, 'config.json').waitFor();
      assert.equal(requests, 2);
    });
  });

  it('collapses a row while its request is in flight and ignores the late reply', async t => {
    await h.withPage(t, suite.context, async page => {
      await openPage(page, suite.host);
      let release;
      const held = new Promise(resolve => { release = resolve; });
      await page.route('**/api/autoLoad', async route => { await held; await route.continue(); });

      const docs = h.row(page, 'docs');
      await docs.locator('.expander button').click();
      await page.getByText('docs loading...', { exact: true }).waitFor();
      await docs.locator('.expander button').click();
      assert.equal(await h.subtreeOf(docs).count(), 0);

      // Counts the reply bodies the page has read: its handling of a reply ends
      // in the same turn as the read, so once the count is up the late reply has
      // been dealt with.
      await page.evaluate(() => {
        window.repliesRead = 0;
        const json = Response.prototype.json;
        Response.prototype.json = function () {
          return json.call(this).finally(() => { window.repliesRead++; });
        };
      });
      const reply = page.waitForResponse('**/api/autoLoad');
      release();
      assert.equal((await reply).status(), 200);
      await page.waitForFunction(() => window.repliesRead >= 1);
      assert.equal(await h.subtreeOf(docs).count(), 0);
      assert.equal(await page.getByText('guide.md').count(), 0);
      assert.equal(await page.getByText('docs (directory_driver)').count(), 0);
    });
  });

  it('opens a JSON file with its driver, down to scalar rows without expander or link', async t => {
    await h.withPage(t, suite.context, async page => {
      await openPage(page, suite.host);
      await expand(page, 'data');
      const config = await expand(page, 'config.json');
      assert.equal(await config.locator(':scope > div').first().textContent(), 'config.json (json_driver)');
      assert.deepEqual(await describeRows(config.locator(':scope > div').nth(1)), [
        { expander: '\u25B8', icon: '\u{1F5C2}\u{FE0F}', name: 'features', meta: ` (json, ${FEATURES.length} bytes)`, download: 'features' },
        { expander: null, icon: '\u{25AA}\u{FE0F}', name: 'name: quorvane', meta: ' (kv, 10 bytes)', download: null },
        { expander: '\u25B8', icon: '\u{1F5C2}\u{FE0F}', name: 'owner', meta: ` (json, ${OWNER.length} bytes)`, download: 'owner' },
        { expander: null, icon: '\u{25AA}\u{FE0F}', name: 'version: 1', meta: ' (kv, 1 bytes)', download: null },
      ]);
      const owner = await expand(config, 'owner');
      const oncall = await expand(owner, 'oncall');
      assert.deepEqual((await describeRows(oncall.locator(':scope > div').nth(1))).map(r => r.name),
          ['backup: ben', 'primary: ana']);
    });
  });

  it('downloads a file row\'s bytes under its name, with the handle in the link', async t => {
    await h.withPage(t, suite.context, async page => {
      await openPage(page, suite.host);
      await expand(page, 'data');
      const link = h.row(page, 'config.json').locator('a.download');
      assert.equal(await link.textContent(), 'download');
      assert.match(await link.getAttribute('href'), /^\/api\/data\?handle=hdl-\d+&offset=0&length=-1$/);

      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      assert.equal(download.suggestedFilename(), 'config.json');
      assert.equal(fs.readFileSync(await download.path(), 'utf8'), CONFIG_JSON);
    });
  });

  it('shows the host\'s error when a row\'s handle has been replaced', async t => {
    await h.withPage(t, suite.context, async page => {
      await openPage(page, suite.host);
      await expand(page, 'data');
      // Another tab opening the same row replaces the instance that listed these rows.
      await h.withPage(t, suite.context, async other => {
        await openPage(other, suite.host);
        await expand(other, 'data');
      });
      const subtree = await expand(page, 'config.json');
      const header = subtree.locator(':scope > div').first();
      assert.equal(await header.getAttribute('class'), 'error');
      assert.equal(await header.textContent(), 'Could not expand config.json: unknown handle\n');
      assert.equal(await header.evaluate(el => getComputedStyle(el).color), 'rgb(155, 28, 28)');
    });
  });

  it('shows names from the tree as text, never as markup', async t => {
    await h.withPage(t, suite.context, async (page, seen) => {
      await openPage(page, suite.host);
      const untrusted = await expand(page, 'untrusted');
      const hostile = h.row(untrusted, HOSTILE);
      assert.equal(await hostile.locator('code').textContent(), HOSTILE);
      assert.equal(await hostile.locator('a.download').getAttribute('download'), HOSTILE);
      const keys = await expand(untrusted, 'keys.json');
      await h.row(keys, '<b>bold</b>: <i>x</i>').waitFor();
      assert.equal(await page.locator('#tree img, #tree b, #tree i').count(), 0);
      assert.deepEqual(seen.pageErrors, []);
    });
  });
});
