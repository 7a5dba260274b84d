'use strict';
// A root directory with nothing visible in it: the host keeps answering null rows,
// and the page retries, then gives up with its error text.

const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const h = require('./harness');

describe('root that never lists rows', () => {
  const suite = h.useHost({ '.only-hidden': 'x\n' });

  it('tries five times with growing pauses, then shows the error text', async t => {
    await h.withPage(t, suite.context, async (page, seen) => {
      // Times are taken inside the page, on its own clock.
      await page.addInitScript(() => {
        window.listAsked = [];
        window.failedAt = [];
        const logOriginal = console.log;
        console.log = function (...args) {
          if (String(args[0]).startsWith('Attempt ')) window.failedAt.push(performance.now());
          return logOriginal.apply(this, args);
        };
        const fetchOriginal = window.fetch;
        window.fetch = function (input, ...rest) {
          if (String(input).endsWith('/api/list')) window.listAsked.push(performance.now());
          return fetchOriginal.call(this, input, ...rest);
        };
        document.addEventListener('DOMContentLoaded', () => {
          window.readyAt = performance.now();
          const loader = document.getElementById('loader');
          new MutationObserver(() => {
            if (loader.textContent.startsWith('Error')) window.errorAt ??= performance.now();
          }).observe(loader, { childList: true, characterData: true, subtree: true });
        });
      });
      await page.goto(suite.host.url);
      const loader = page.locator('#loader');

      await loader.filter({ hasText: 'Error loading directory' }).waitFor({ timeout: 60000 });
      assert.equal(await loader.textContent(), 'Error loading directory - root driver may not be ready');
      assert.equal(await page.locator('#tree').innerHTML(), '');

      const { asked, failed, ready, shown } = await page.evaluate(() => ({
        asked: window.listAsked, failed: window.failedAt, ready: window.readyAt, shown: window.errorAt,
      }));
      assert.equal(asked.length, 5);
      assert.equal(failed.length, 5);
      assert.ok(asked[0] - ready >= 999, `first attempt ${asked[0] - ready} ms after ready`);
      // The pause after attempt n is n × 500 ms, from its failure to the next
      // attempt, so that a slow reply is no part of it; the error waits out the fifth pause.
      const pauses = asked.slice(1).map((at, i) => at - failed[i]);
      pauses.forEach((pause, i) => assert.ok(pause >= 500 * (i + 1) - 1 && pause < 500 * (i + 1) + 1500,
          `pauses ${pauses}`));
      assert.ok(shown - failed[4] >= 2499, `error shown ${shown - failed[4]} ms after the last failure`);
      assert.ok(shown - ready >= 8499, `error shown ${shown - ready} ms after ready`);

      assert.deepEqual(seen.consoleLines.map(line => line.replace(/:.*/s, ':')),
          ['Attempt 1 failed:', 'Attempt 2 failed:', 'Attempt 3 failed:', 'Attempt 4 failed:', 'Attempt 5 failed:']);
    });
  });
});
