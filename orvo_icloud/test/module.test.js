'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');
const test = require('node:test');
const { Worker } = require('node:worker_threads');
const { addon, localFolder } = require('./helpers');

const kFunctions = [
  'resolveContainer', 'isSignedIn', 'identityTokenHash', 'list', 'readFile', 'writeFile',
  'copyFile', 'remove', 'startDownloading', 'sha256', 'startQuery', 'watchIdentity', 'unsubscribe',
];

test('the exports object holds the functions in table order', () => {
  assert.deepEqual(Object.keys(addon), kFunctions);
  for (const name of kFunctions) assert.equal(typeof addon[name], 'function', name);
});

test('a worker thread gets its own functions, which work there', async () => {
  const script = `
    const { parentPort } = require('node:worker_threads');
    const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
    addon.readFile('/nonexistent/orvo/file').then((value) =>
      parentPort.postMessage({ keys: Object.keys(addon), value, signedIn: addon.isSignedIn() }));
  `;
  const worker = new Worker(script, { eval: true });
  const message = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.deepEqual(message.keys, kFunctions);
  assert.equal(message.value, null);
  assert.equal(typeof message.signedIn, 'boolean');
});

test('many calls in flight settle independently', async () => {
  const results = await Promise.all(
    Array.from({ length: 64 }, (_, i) => addon.readFile(`/nonexistent/orvo/${i}`)));
  assert.deepEqual(results, new Array(64).fill(null));
});

test('each promise-returning call runs as async work named after its function', async () => {
  const asyncHooks = require('node:async_hooks');
  const types = [];
  const hook = asyncHooks.createHook({
    init(id, type) {
      if (type.startsWith('orvoICloud.')) types.push(type);
    },
  }).enable();
  const missing = path.join(localFolder(), 'missing');
  const calls = {
    resolveContainer: () => addon.resolveContainer('x'),
    list: () => addon.list(missing),
    readFile: () => addon.readFile(missing),
    writeFile: () => addon.writeFile(`${missing}-written`, new Uint8Array(1)),
    copyFile: () => addon.copyFile(missing, `${missing}-copy`),
    remove: () => addon.remove(missing),
    startDownloading: () => addon.startDownloading(missing),
    sha256: () => addon.sha256(missing),
  };
  const pending = Object.values(calls).map((call) => call().catch(() => {}));
  hook.disable();
  await Promise.all(pending);
  assert.deepEqual(types, Object.keys(calls).map((name) => `orvoICloud.${name}`));
});
