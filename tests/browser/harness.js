'use strict';
// Starts the real host on a fixture tree and drives its page in headless Chromium.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { before, after } = require('node:test');
const { chromium } = require('playwright-core');

const QUORVANE_BIN = process.env.QUORVANE_BIN;
const CHROMIUM = process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium';
const SCREENSHOTS = process.env.QUORVANE_SCREENSHOTS || path.join(os.tmpdir(), 'quorvane-screenshots');
const SOURCE_DIR = process.env.QUORVANE_SOURCE_DIR;

// No network here beyond the package registries: keep Chromium from calling home.
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function makeTree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-browser-'));
  for (const [name, content] of Object.entries(files)) {
    const full = path.join(root, name);
    if (name.endsWith('/')) {
      fs.mkdirSync(full, { recursive: true });
    } else {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, content);
    }
  }
  return root;
}

function removeTree(root) {
  fs.rmSync(root, { recursive: true, force: true });
}

// Starts the host on root and resolves once it logs the URL it serves: url is
// that URL as printed, token included, which is what the tests open.
async function startHost(root, env = {}) {
  if (!QUORVANE_BIN) throw new Error('QUORVANE_BIN is not set: run these tests through ctest');
  const hostEnv = {
    ...process.env,
    QUORVANE_ADDR: '127.0.0.1:0',
    // No kubernetes row, whatever this machine has on its PATH.
    QUORVANE_KUBECTL: '/nonexistent/kubectl',
    // The host hands its URL to the desktop's opener; keep that from starting a browser.
    BROWSER: 'true',
    ...env,
  };
  delete hostEnv.DISPLAY;
  delete hostEnv.WAYLAND_DISPLAY;
  const proc = spawn(QUORVANE_BIN, [root], { env: hostEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  const log = [];
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error('host did not log its URL within 30 s')), 30000);
    function fail(err) {
      clearTimeout(timer);
      proc.kill('SIGKILL');
      reject(new Error(err.message + '; host log:\n' + log.join('\n')));
    }
    proc.on('error', fail);
    proc.on('exit', (code, signal) => fail(new Error(`host exited with ${code ?? signal}`)));
    readline.createInterface({ input: proc.stderr }).on('line', line => {
      log.push(line);
      const found = /Quorvane is running at (\S+)/.exec(line);
      if (found) {
        clearTimeout(timer);
        proc.removeAllListeners('exit');
        resolve(found[1]);
      }
    });
  });
  // The printed URL carries the access token; the page gets it as a cookie from
  // there. Requests made outside the page send it themselves (api below).
  const printed = new URL(url);
  const token = printed.searchParams.get('token');
  const base = printed.origin;
  return {
    url,
    base,
    token,
    log,
    // fetch of a path on the host with the token, as a client other than the page.
    api(pathname, init = {}) {
      const headers = { ...(init.headers || {}) };
      if (token && !Object.keys(headers).some(k => k.toLowerCase() === 'authorization')) {
        headers.Authorization = `Bearer ${token}`;
      }
      return fetch(new URL(pathname, base), { ...init, headers });
    },
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const exited = new Promise(resolve => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await exited;
    },
  };
}

// A browser of its own for each suite, on a new empty profile.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: CHROMIUM_FLAGS,
    acceptDownloads: true,
    viewport: { width: 1100, height: 760 },
  });
  return {
    context,
    async close() {
      await context.close();
      removeTree(profile);
    },
  };
}

// Hooks for the enclosing suite: a host on a new tree made of files (name to
// content), and a browser. The returned object is filled once the suite starts.
function useHost(files, env = {}) {
  const suite = {};
  before(async () => {
    suite.root = makeTree(files);
    suite.host = await startHost(suite.root, env);
    suite.browser = await launchBrowser();
    suite.context = suite.browser.context;
  });
  after(async () => {
    await suite.browser?.close();
    await suite.host?.stop();
    if (suite.root) removeTree(suite.root);
  });
  return suite;
}

function screenshotName(name) {
  return name.replace(/[^A-Za-z0-9_.-]+/g, '_').slice(0, 100) + '.png';
}

// Runs body with a new page of context; what the page wrote to its console and
// any script error are kept, and a failure leaves a screenshot behind.
async function withPage(t, context, body) {
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', message => consoleLines.push(message.text()));
  page.on('pageerror', err => pageErrors.push(err.message));
  page.on('dialog', dialog => {
    pageErrors.push('dialog opened: ' + dialog.message());
    dialog.dismiss().catch(() => {});
  });
  try {
    await body(page, { consoleLines, pageErrors });
  } catch (err) {
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    const file = path.join(SCREENSHOTS, screenshotName(t.fullName || t.name));
    await page.screenshot({ path: file, fullPage: true }).catch(() => {});
    err.message += `\n(screenshot: ${file})`;
    throw err;
  } finally {
    await page.close();
  }
}

// The row element whose name is exactly name, inside scope (the page or a subtree).
function row(scope, name) {
  const page = typeof scope.page === 'function' ? scope.page() : scope;
  return scope.locator('.file-item').filter({ has: page.locator('code', { hasText: exactly(name) }) });
}

function exactly(text) {
  return new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
}

// The subtree that an expanded row drew right after itself.
function subtreeOf(rowLocator) {
  return rowLocator.locator('xpath=following-sibling::*[1][@class="tree"]');
}

module.exports = {
  SOURCE_DIR, SCREENSHOTS, useHost, withPage, row, subtreeOf, exactly,
};
