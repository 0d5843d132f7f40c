'use strict';
// A worker thread that loaded the addon can be terminated at any moment, also while one
// of its calls is in flight; the host process lives on and must not lose memory each time.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { Worker } = require('node:worker_threads');
const { localFolder } = require('./helpers');

const worker = `
const { parentPort, workerData } = require('node:worker_threads');
const addon = require(workerData.addon);
addon.readFile(workerData.file);
parentPort.postMessage('reading');
`;

// Starts a worker that reads `file` and terminates it as soon as the read is under way.
function terminateDuringRead(file) {
  return new Promise((resolve, reject) => {
    const thread = new Worker(worker, { eval: true, workerData: { addon: path.join(__dirname, '..'), file } });
    thread.once('error', reject);
    thread.once('message', () => thread.terminate().then(resolve, reject));
  });
}

test('workers terminated while readFile is in flight leave no memory behind', async () => {
  const size = 16 << 20;
  const file = path.join(localFolder(), 'large');
  fs.writeFileSync(file, Buffer.alloc(size, 7));
  for (let i = 0; i < 10; ++i) await terminateDuringRead(file);  // the runtime's own warm-up
  const before = process.memoryUsage.rss();
  const cycles = 100;
  for (let i = 0; i < cycles; ++i) await terminateDuringRead(file);
  const growth = process.memoryUsage.rss() - before;
  // Kept file contents would grow by `size` each cycle (1.6 GiB in all). A quarter of that
  // leaves room for allocators that hold freed memory back for a while (AddressSanitizer's
  // quarantine keeps up to 256 MiB).
  assert.ok(growth < (cycles * size) / 4, `resident memory grew by ${Math.round(growth / 1048576)} MiB`);
});
