'use strict';
// Worker threads that subscribe and start promise operations, terminated mid-flight,
// 100 times, while the main thread's own subscription keeps working.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { Worker } = require('node:worker_threads');
const { addon, freshRoot, documentsIn, recorder, until, expectCalls, sleep } =
  require('./subscription_support');

const workerScript = `
  const fs = require('node:fs');
  const path = require('node:path');
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
  const dir = workerData.dir;
  addon.startQuery(() => {});
  addon.watchIdentity(() => {});
  const own = addon.startQuery(() => {});
  addon.unsubscribe(own);  // a release task left waiting as the worker ends
  for (let i = 0; i < 6; ++i) {
    const file = path.join(dir, 'w' + (i % 3));
    addon.writeFile(file, Buffer.alloc(64 * 1024, i))
      .then(() => addon.readFile(file))
      .then(() => addon.sha256(file))
      .catch(() => {});
    addon.list(dir).catch(() => {});
  }
  setInterval(() => fs.writeFileSync(path.join(dir, 'tick'), String(Date.now())), 3);
  parentPort.postMessage('started');
`;

test('100 terminated workers leave the main thread\'s subscription working', async () => {
  const root = freshRoot();
  const docs = documentsIn(root, ['main.txt']);
  const listener = recorder();
  const id = addon.startQuery(listener);
  await until(() => listener.calls.length === 1, 'the initial gathering');

  for (let cycle = 0; cycle < 100; ++cycle) {
    const dir = path.join(docs, `worker-${cycle % 4}`);
    fs.mkdirSync(dir, { recursive: true });
    const worker = new Worker(workerScript, { eval: true, workerData: { dir } });
    worker.on('error', () => {});
    await new Promise((resolve) => worker.once('message', resolve));
    await sleep(cycle % 7);
    await worker.terminate();
    if (cycle % 25 === 24) {
      const before = listener.calls.length;
      await sleep(700);  // past any window the workers opened
      const settled = listener.calls.length;
      fs.writeFileSync(path.join(docs, `main-${cycle}.txt`), 'still there');
      await until(() => listener.calls.length > settled, `the main listener after cycle ${cycle}`);
      assert.ok(listener.calls.length > before);
    }
  }
  await sleep(700);
  const count = listener.calls.length;
  fs.writeFileSync(path.join(docs, 'final.txt'), 'final');
  await expectCalls(listener, count + 1, 'the main listener at the end');
  addon.unsubscribe(id);
});
