'use strict';
// What a new user does: open the page, go three levels down, download a file,
// preview an upload and close it. The console shows nothing of its own, and the
// expanded page becomes the README's picture.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const h = require('./harness');

const TREE = {
  'README.md': '# Sample project\n',
  'reports/2026/summary.json': '{"quarter": "Q4", "totals": {"visits": 1200, "downloads": 87}, "regions": ["north", "south"]}\n',
  'reports/2026/visits.csv': 'day,visits\nmon,120\ntue,98\n',
  'reports/archive/old.txt': 'kept for reference\n',
  'src/main.cc': 'int main() { return 0; }\n',
  'notes.txt': 'Remember to expand a row.\n',
};

describe('a new user', () => {
  const suite = h.useHost(TREE);

  it('browses, downloads, previews an upload and closes it', async t => {
    await h.withPage(t, suite.context, async (page, seen) => {
      await page.goto(suite.host.url);
      await h.row(page, 'reports').locator('.expander button').click();
      await h.row(page, '2026').locator('.expander button').click();
      await h.row(page, 'summary.json').locator('.expander button').click();
      await h.row(page, 'totals').locator('.expander button').click();
      await h.row(page, 'visits: 1200').waitFor();

      const [download] = await Promise.all([
        page.waitForEvent('download'),
        h.row(page, 'visits.csv').locator('a.download').click(),
      ]);
      assert.equal(download.suggestedFilename(), 'visits.csv');
      assert.equal(fs.readFileSync(await download.path(), 'utf8'), TREE['reports/2026/visits.csv']);

      // The README's picture is refreshed only when asked, so that a test run
      // never changes tracked files.
      const pictureDir = process.env.QUORVANE_UPDATE_DOCS === '1' && h.SOURCE_DIR
        ? path.join(h.SOURCE_DIR, 'docs') : h.SCREENSHOTS;
      fs.mkdirSync(pictureDir, { recursive: true });
      // Tall enough for every row and no more, so the picture has no empty tail.
      await page.setViewportSize({ width: 1100, height: 300 });
      await page.screenshot({ path: path.join(pictureDir, 'page.png'), fullPage: true });
      await page.setViewportSize({ width: 1100, height: 760 });

      await page.locator('#upload-file').setInputFiles({
        name: 'settings.json', mimeType: 'application/json',
        buffer: Buffer.from('{"theme": "dark", "panels": {"left": "tree"}}'),
      });
      await page.locator('#upload-driver').selectOption('json_driver');
      await page.locator('#upload-button').click();
      await h.row(page.locator('#upload-tree'), 'theme: dark').waitFor();
      await page.getByRole('button', { name: 'Close settings.json' }).click();
      await page.getByText('Closed settings.json and released its retained upload').waitFor();
      assert.equal(await page.locator('#upload-tree > *').count(), 0);

      assert.deepEqual(seen.consoleLines.filter(line => !/^Attempt \d failed:/.test(line)), []);
      assert.deepEqual(seen.pageErrors, []);
    });
  });
});
