'use strict';
// The upload bar: upload, preview, close, and its refusals, against the real host.

const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const h = require('./harness');

const LIMIT = 4096;
const SAMPLE = '{"answer": 42, "nested": {"deep": true}, "list": [1, 2]}\n';

function jsonFile(name, text = SAMPLE) {
  return { name, mimeType: 'application/json', buffer: Buffer.from(text) };
}

async function upload(page, file, driver) {
  await page.locator('#upload-driver option').first().waitFor({ state: 'attached' });
  await page.locator('#upload-file').setInputFiles(file);
  if (driver) await page.locator('#upload-driver').selectOption(driver);
  await page.locator('#upload-button').click();
}

describe('upload bar', () => {
  const suite = h.useHost({ 'one.txt': '1\n' }, { QUORVANE_MAX_UPLOAD_BYTES: String(LIMIT) });

  it('uploads and previews a file, newest first, and Close releases it on the host', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.goto(suite.host.url);
      const status = page.locator('#upload-status');

      const uploaded = page.waitForRequest('**/api/upload');
      await upload(page, jsonFile('sample.json'), 'json_driver');
      const request = await uploaded;
      assert.equal(request.method(), 'POST');
      // Sent with the file's own type; its rows below show that its bytes arrived.
      assert.equal(request.headers()['content-type'], 'application/json');

      await status.filter({ hasText: /session/ }).waitFor();
      const [, session, resId] = /^sample\.json \(json_driver, session (json_driver_(res-\d+))\)$/
          .exec(await status.textContent()) ?? [];
      assert.ok(session, `status: ${await status.textContent()}`);
      assert.equal(await status.getAttribute('class'), 'meta');

      const preview = page.locator('#upload-tree > .tree').first();
      const close = preview.locator(':scope > button');
      assert.equal(await close.textContent(), 'Close sample.json');
      assert.equal(await close.getAttribute('title'),
          'Stop this preview and immediately release its uploaded bytes and child handles');
      assert.deepEqual(await preview.locator('.file-item code').allTextContents(),
          ['answer: 42', 'list', 'nested']);

      // A preview's rows open like the root's.
      await h.row(preview, 'nested').locator('.expander button').click();
      await h.row(preview, 'deep: true').waitFor();

      await upload(page, jsonFile('second.json', '[7]'), 'json_driver');
      await page.locator('#upload-tree > .tree').nth(1).waitFor();
      assert.equal(await page.locator('#upload-tree > .tree > button').first().textContent(),
          'Close second.json');

      const unloaded = page.waitForResponse('**/api/unload');
      await page.getByRole('button', { name: 'Close sample.json' }).click();
      assert.deepEqual(await (await unloaded).json(), { session, stopped: true });
      await status.filter({ hasText: /^Closed / }).waitFor();
      assert.equal(await status.textContent(), 'Closed sample.json and released its retained upload');
      assert.deepEqual(await page.locator('#upload-tree > .tree > button').allTextContents(),
          ['Close second.json']);

      // The bytes are gone from the host: loading the upload again is refused.
      const again = await suite.host.api('/api/load', {
        method: 'POST',
        body: JSON.stringify({ res_id: resId, driver: 'json_driver' }),
      });
      assert.equal(again.status, 404);
      assert.match(await again.text(), new RegExp(`uploaded resource id ${resId} is unknown`));
    });
  });

  it('asks for a file first and sends nothing', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.goto(suite.host.url);
      await page.locator('#upload-driver option').first().waitFor({ state: 'attached' });
      const sent = [];
      page.on('request', r => { if (r.url().includes('/api/upload') || r.url().includes('/api/load')) sent.push(r.url()); });
      await page.locator('#upload-button').click();
      const status = page.locator('#upload-status');
      assert.equal(await status.textContent(), 'Choose a file to upload first');
      assert.equal(await status.getAttribute('class'), 'error');
      // A request of the test's own, made after the click: once it is seen, any
      // request the click made has been seen too.
      const marker = page.waitForRequest(r => r.url().includes('/api/drivers?after-click'));
      await page.evaluate(() => fetch('/api/drivers?after-click'));
      await marker;
      assert.deepEqual(sent, []);
    });
  });

  it('shows the host\'s refusal of an upload over the per-file limit', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.goto(suite.host.url);
      await page.locator('#upload-limits').filter({ hasText: /^Limit: 0 MiB per file/ }).waitFor();
      await upload(page, { name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(LIMIT + 1) });
      const status = page.locator('#upload-status');
      await status.filter({ hasText: /^Could not load / }).waitFor();
      assert.equal(await status.textContent(), `Could not load big.bin: upload failed: upload is ${LIMIT + 1} ` +
          `bytes, but QUORVANE_MAX_UPLOAD_BYTES allows at most ${LIMIT} bytes\n`);
      assert.equal(await status.getAttribute('class'), 'error');
      assert.equal(await page.locator('#upload-tree > *').count(), 0);
    });
  });

  it('shows the host\'s refusal to load a driver on the upload', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.goto(suite.host.url);
      await page.locator('#upload-driver option').first().waitFor({ state: 'attached' });
      // A driver name the host does not know, as another build of the page might offer.
      await page.locator('#upload-driver').evaluate(select => {
        select.add(new Option('nope', 'nope', true, true));
      });
      await upload(page, jsonFile('sample.json'));
      const status = page.locator('#upload-status');
      await status.filter({ hasText: /^Could not load / }).waitFor();
      assert.match(await status.textContent(),
          /^Could not load sample\.json: load failed: cannot load driver "nope": expected one of \[root_driver /);
      assert.equal(await page.locator('#upload-tree > *').count(), 0);
    });
  });

  it('shows a hostile file name as text', async t => {
    await h.withPage(t, suite.context, async (page, seen) => {
      const name = '<img src=x onerror=alert(1)>.json';
      await page.goto(suite.host.url);
      await upload(page, jsonFile(name), 'json_driver');
      const close = page.locator('#upload-tree > .tree > button');
      await close.waitFor();
      assert.equal(await close.textContent(), `Close ${name}`);
      assert.match(await page.locator('#upload-status').textContent(), /^<img src=x onerror=alert\(1\)>\.json \(json_driver, /);
      assert.equal(await page.locator('img').count(), 0);
      await close.click();
      await page.locator('#upload-status').filter({ hasText: /^Closed / }).waitFor();
      assert.deepEqual(seen.pageErrors, []);
    });
  });
});
