'use strict';
// How the page draws each kind of row. The host's root listing is replaced with
// rows made up here, so that every kind and odd handle can be shown at once;
// the page itself is the one the real host serves.

const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const h = require('./harness');

const E = '\u25B8';
const DOC = '\u{1F4C4}';

// [row as the host sends it, display name, expander, icon, meta, download href]
const CASES = [
  [{ name: 'd', kind: 'directory', size: 0, handle: 'hdl-1' }, 'd', E, '\u{1F4C1}', ' (directory, 0 bytes)', null],
  [{ name: 'g', kind: 'git', size: 0, handle: 'hdl-2' }, 'g', E, '\u{1F500}', ' (git, 0 bytes)', null],
  [{ name: 'k', kind: 'kubernetes', size: 0, handle: 'hdl-3' }, 'k', E, '\u{2638}\u{FE0F}', ' (kubernetes, 0 bytes)', null],
  [{ name: 'j', kind: 'json', size: 7, handle: 'hdl-4' }, 'j', E, '\u{1F5C2}\u{FE0F}', ' (json, 7 bytes)', '/api/data?handle=hdl-4&offset=0&length=-1'],
  [{ name: 'a: 1', kind: 'kv', size: 1, handle: 'hdl-5' }, 'a: 1', null, '\u{25AA}\u{FE0F}', ' (kv, 1 bytes)', null],
  [{ name: 'bad', kind: 'error', size: 0, handle: 'hdl-6' }, 'bad', null, '\u{26A0}\u{FE0F}', ' (error, 0 bytes)', null],
  [{ name: 'u', kind: 'url', size: 20, handle: 'hdl-7' }, 'u', null, DOC, ' (url, 20 bytes)', null],
  [{ name: 'p', kind: 'k8s-pod', size: 0, handle: 'hdl-8' }, 'p', E, '\u{1F4E6}', ' (k8s-pod, 0 bytes)', '/api/data?handle=hdl-8&offset=0&length=-1'],
  [{ name: 'w', kind: 'k8s-workload', size: 0, handle: 'hdl-9' }, 'w', E, '\u{2699}\u{FE0F}', ' (k8s-workload, 0 bytes)', '/api/data?handle=hdl-9&offset=0&length=-1'],
  [{ name: 's', kind: 'k8s-service', size: 0, handle: 'hdl-10' }, 's', E, '\u{1F50C}', ' (k8s-service, 0 bytes)', '/api/data?handle=hdl-10&offset=0&length=-1'],
  [{ name: 'c', kind: 'k8s-configmap', size: 0, handle: 'hdl-11' }, 'c', E, '\u{1F5D2}\u{FE0F}', ' (k8s-configmap, 0 bytes)', '/api/data?handle=hdl-11&offset=0&length=-1'],
  [{ name: 'n', kind: 'k8s-node', size: 0, handle: 'hdl-12' }, 'n', E, '\u{1F5A5}\u{FE0F}', ' (k8s-node, 0 bytes)', '/api/data?handle=hdl-12&offset=0&length=-1'],
  [{ name: 't.csv', kind: 'csv', size: 12, handle: 'a&b/c d?e' }, 't.csv', E, DOC, ' (csv, 12 bytes)', '/api/data?handle=a%26b%2Fc%20d%3Fe&offset=0&length=-1'],
  [{ name: 'big.zip', kind: 'archive', size: -1, handle: 'hdl-13' }, 'big.zip', E, DOC, ' (archive, size read on demand)', '/api/data?handle=hdl-13&offset=0&length=-1'],
  [{ name: 'z', kind: 'zip', size: 3, handle: 'hdl-14' }, 'z', E, DOC, ' (zip, 3 bytes)', '/api/data?handle=hdl-14&offset=0&length=-1'],
  [{ name: 'odd', kind: 'mystery', size: 4, handle: 'hdl-15' }, 'odd', null, DOC, ' (mystery, 4 bytes)', '/api/data?handle=hdl-15&offset=0&length=-1'],
  // Kinds come from drivers; one that names an Object property is still unknown.
  [{ name: 'proto', kind: 'constructor', size: 1, handle: 'hdl-16' }, 'proto', null, DOC, ' (constructor, 1 bytes)', '/api/data?handle=hdl-16&offset=0&length=-1'],
  // Rows without a handle of their own carry it after the last "|" of the name.
  [{ name: 'a|b|hdl-17', kind: 'text', size: 5 }, 'a|b', E, DOC, ' (text, 5 bytes)', '/api/data?handle=hdl-17&offset=0&length=-1'],
  [{ name: 'plain.txt', kind: 'text', size: 5 }, 'plain.txt', null, DOC, ' (text, 5 bytes)', null],
];

describe('rows of every kind', () => {
  const suite = h.useHost({ 'one.txt': '1\n' });

  it('draws expander, icon, size text and download link by kind', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.route('**/api/list', route => route.fulfill({
        json: { resources: CASES.map(c => c[0]) },
      }));
      await page.goto(suite.host.url);
      await page.locator('#tree .file-item').nth(CASES.length - 1).waitFor();
      const drawn = await page.locator('#tree > .file-item').evaluateAll(items => items.map(item => {
        const link = item.querySelector('a.download');
        return [
          item.querySelector('code').textContent,
          item.querySelector('.expander button')?.textContent ?? null,
          item.children[1].textContent,
          item.querySelector('.meta').textContent,
          link ? link.getAttribute('href') : null,
        ];
      }));
      assert.deepEqual(drawn, CASES.map(([, ...shown]) => shown));
      // Rows line up whether or not they have an expander.
      const widths = await page.locator('#tree .expander').evaluateAll(
          els => [...new Set(els.map(el => el.getBoundingClientRect().width))]);
      assert.equal(widths.length, 1);
    });
  });

  it('posts the row\'s handle and kind when a row is expanded', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.route('**/api/list', route => route.fulfill({
        json: { resources: [{ name: 'x|a&b', kind: 'text', size: 1 }] },
      }));
      await page.goto(suite.host.url);
      const posted = page.waitForRequest('**/api/autoLoad');
      await page.locator('#tree .expander button').click();
      const request = await posted;
      assert.equal(request.method(), 'POST');
      assert.equal(request.headers()['content-type'], 'application/json');
      assert.deepEqual(request.postDataJSON(), { handle: 'a&b', kind: 'text' });
      // The made-up handle is unknown to the host, which says so under the row.
      await page.getByText('Could not expand x: unknown handle').waitFor();
    });
  });

  it('says so when a row opens with no child rows', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.route('**/api/list', route => route.fulfill({
        json: { resources: [{ name: 'leafy', kind: 'json', size: 2, handle: 'hdl-1' }] },
      }));
      await page.route('**/api/autoLoad', route => route.fulfill({
        json: { resources: null, driver: 'json_driver', session: 'json_driver_hdl-1' },
      }));
      await page.goto(suite.host.url);
      await page.locator('#tree .expander button').click();
      const subtree = page.locator('#tree > .tree');
      await subtree.getByText('No child resources').waitFor();
      assert.equal(await subtree.locator(':scope > div').first().textContent(), 'leafy (json_driver)');
      assert.equal(await subtree.locator('.meta').getAttribute('class'), 'meta');
    });
  });
});
