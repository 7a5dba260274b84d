'use strict';
// A loopback stand-in for a cluster's API server, for driving the real kubectl
// under the page: discovery, two namespaces, the pods of one of them and a
// secret whose reads are refused with 403.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

// Keys in the order Go's encoder writes them, so that kubectl's output is known.
const WEB_POD = {
  apiVersion: 'v1',
  kind: 'Pod',
  metadata: { name: 'web-1', namespace: 'team-a', uid: 'uid-web-1' },
  spec: { containers: [{ image: 'nginx:1.25', name: 'web' }], nodeName: 'node-1' },
  status: { containerStatuses: [{ name: 'web', ready: true, restartCount: 0 }], phase: 'Running' },
};
const DB_POD = { ...WEB_POD, metadata: { name: 'db-0', namespace: 'team-a', uid: 'uid-db-0' } };

// What `kubectl get -o json` prints for a pod of the stand-in.
function asKubectlPrintsIt(object) {
  return JSON.stringify(object, null, 4) + '\n';
}

function namespace(name) {
  return { apiVersion: 'v1', kind: 'Namespace', metadata: { name, uid: 'uid-' + name } };
}

function list(kind, items) {
  return { kind, apiVersion: 'v1', metadata: { resourceVersion: '7' }, items };
}

function status(code, reason, message) {
  return { kind: 'Status', apiVersion: 'v1', metadata: {}, status: 'Failure', message, reason, code };
}

const RESOURCES = {
  kind: 'APIResourceList', apiVersion: 'v1', groupVersion: 'v1',
  resources: [
    { name: 'namespaces', singularName: 'namespace', namespaced: false, kind: 'Namespace', verbs: ['get', 'list'] },
    { name: 'pods', singularName: 'pod', namespaced: true, kind: 'Pod', verbs: ['get', 'list'] },
    { name: 'secrets', singularName: 'secret', namespaced: true, kind: 'Secret', verbs: ['get', 'list'] },
  ],
};

const TOKEN = { apiVersion: 'v1', kind: 'Secret', metadata: { name: 'token', namespace: 'team-a' }, type: 'Opaque' };
const REFUSED = new Set(['/api/v1/namespaces/team-a/secrets/token']);

function route(url, port) {
  switch (url) {
    case '/version': return [200, { major: '1', minor: '32', gitVersion: 'v1.32.0', platform: 'linux/amd64' }];
    case '/api': return [200, { kind: 'APIVersions', versions: ['v1'],
      serverAddressByClientCIDRs: [{ clientCIDR: '0.0.0.0/0', serverAddress: `127.0.0.1:${port}` }] }];
    case '/apis': return [200, { kind: 'APIGroupList', apiVersion: 'v1', groups: [] }];
    case '/api/v1': return [200, RESOURCES];
    case '/api/v1/namespaces': return [200, list('NamespaceList', [namespace('default'), namespace('team-a')])];
    case '/api/v1/namespaces/default/pods': return [200, list('PodList', [])];
    case '/api/v1/namespaces/team-a/pods': return [200, list('PodList', [WEB_POD, DB_POD])];
    case '/api/v1/namespaces/team-a/pods/web-1': return [200, WEB_POD];
    case '/api/v1/namespaces/team-a/pods/db-0': return [200, DB_POD];
    case '/api/v1/namespaces/team-a/secrets': return [200, list('SecretList', [TOKEN])];
  }
  if (REFUSED.has(url)) return [403, status(403, 'Forbidden', `the stand-in refuses ${url} to user tester`)];
  return [404, status(404, 'NotFound', `the server could not find the requested resource (${url})`)];
}

// Starts the stand-in on 127.0.0.1 and writes a kubeconfig for it into dir.
async function startKubeStandIn(dir) {
  const server = http.createServer((req, res) => {
    const [code, body] = route(req.url.replace(/\?.*/, ''), server.address().port);
    res.writeHead(code, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const kubeconfig = path.join(dir, 'kubeconfig');
  fs.writeFileSync(kubeconfig, [
    'apiVersion: v1', 'kind: Config',
    'clusters:', '- name: standin', '  cluster:', `    server: http://127.0.0.1:${server.address().port}`,
    'contexts:', '- name: standin', '  context:', '    cluster: standin', '    user: tester',
    'current-context: standin',
    'users:', '- name: tester', '  user: {}', '',
  ].join('\n'));
  return {
    kubeconfig,
    close: () => new Promise(resolve => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// kubectl on the executable search path, or null.
function findKubectl() {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir.startsWith('/')) continue;
    const candidate = path.join(dir, 'kubectl');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {}
  }
  return null;
}

module.exports = { startKubeStandIn, findKubectl, asKubectlPrintsIt, WEB_POD };
