'use strict';
// The Kubernetes rows through the page, with the real kubectl against a
// loopback stand-in cluster: contexts, a namespace, its pods, a pod's manifest
// and its view; a refused read shows the failure instead of a manifest.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { before, after, describe, it } = require('node:test');
const h = require('./harness');
const k = require('./kube-standin');

const KUBECTL = k.findKubectl();

// Name and meta of each row drawn directly in container.
async function rowsOf(container) {
  return container.locator(':scope > .file-item').evaluateAll(items => items.map(item =>
    item.querySelector('code').textContent + item.querySelector('.meta').textContent));
}

// Clicks the row's expander and waits until its subtree has finished loading.
async function expand(scope, name) {
  const r = h.row(scope, name);
  await r.locator('.expander button').click();
  const subtree = h.subtreeOf(r);
  await subtree.locator(':scope > div').first().filter({ hasNotText: /loading\.\.\.$/ }).waitFor({ timeout: 60000 });
  return subtree;
}

async function download(page, scope, name) {
  const link = h.row(scope, name).locator('a.download');
  const [file] = await Promise.all([page.waitForEvent('download'), link.click()]);
  return fs.readFileSync(await file.path(), 'utf8');
}

describe('kubernetes rows against a stand-in cluster', { skip: !KUBECTL && 'no kubectl on the executable search path' },
    () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-kube-'));
  // Filled before the host starts: the hooks run in the order they are declared.
  const env = { QUORVANE_KUBECTL: KUBECTL ?? '', HOME: dir, KUBECACHEDIR: path.join(dir, 'cache') };
  let standIn;
  before(async () => {
    standIn = await k.startKubeStandIn(dir);
    env.QUORVANE_KUBECONFIG = standIn.kubeconfig;
  });
  const suite = h.useHost({ 'notes.txt': 'notes\n' }, env);
  after(async () => {
    await standIn?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('opens contexts, a namespace and its pods, downloads a pod\'s manifest and opens its view', async t => {
    await h.withPage(t, suite.context, async page => {
      await page.goto(suite.host.url);
      await h.row(page, 'notes.txt').waitFor();
      assert.deepEqual(await rowsOf(page.locator('#tree')),
          ['kubernetes (kubernetes, 0 bytes)', 'notes.txt (text, 6 bytes)']);

      const contexts = await expand(page, 'kubernetes');
      assert.equal(await contexts.locator(':scope > div').first().textContent(), 'kubernetes (kubernetes_driver)');
      assert.deepEqual(await rowsOf(contexts.locator(':scope > div').nth(1)), ['standin (kubernetes, 0 bytes)']);

      const scopes = await expand(contexts, 'standin');
      assert.deepEqual(await rowsOf(scopes.locator(':scope > div').nth(1)),
          ['[cluster-scoped] (kubernetes, 0 bytes)', 'default (kubernetes, 0 bytes)', 'team-a (kubernetes, 0 bytes)']);

      const types = await expand(scopes, 'team-a');
      assert.deepEqual(await rowsOf(types.locator(':scope > div').nth(1)),
          ['pods (kubernetes, 0 bytes)', 'secrets (kubernetes, 0 bytes)']);

      const pods = await expand(types, 'pods');
      assert.deepEqual(await rowsOf(pods.locator(':scope > div').nth(1)),
          ['db-0 (k8s-pod, 0 bytes)', 'web-1 (k8s-pod, 0 bytes)']);
      const manifest = k.asKubectlPrintsIt(k.WEB_POD);
      assert.equal(await download(page, pods, 'web-1'), manifest);

      // The pod opens into its view; the container row is sized by its text in the manifest.
      const containerAt = manifest.indexOf('{', manifest.indexOf('"containers"'));
      const containerSize = manifest.indexOf('}', containerAt) + 1 - containerAt;
      const view = await expand(pods, 'web-1');
      assert.equal(await view.locator(':scope > div').first().textContent(), 'web-1 (k8s_pod_driver)');
      assert.deepEqual(await rowsOf(view.locator(':scope > div').nth(1)), [
        'phase: Running (kv, 7 bytes)', 'node: node-1 (kv, 6 bytes)', 'restarts: 0 (kv, 1 bytes)',
        `container web: nginx:1.25 (ready true, restarts 0) (json, ${containerSize} bytes)`,
        `[manifest] (json, ${manifest.length - 1} bytes)`,
      ]);

      const secrets = await expand(types, 'secrets');
      const refused = JSON.parse(await download(page, secrets, 'token'));
      assert.equal(refused.apiVersion, 'quorvane.local/v1');
      assert.equal(refused.kind, 'DriverReadError');
      assert.match(refused.message, /^cannot fetch the manifest of secrets "token": kubectl get --context=standin --namespace=team-a secrets token -o json failed while reading kubernetes data: expected a zero exit, got exit status 1 with 0 stdout bytes: .*Forbidden/s);
    });
  });
});
