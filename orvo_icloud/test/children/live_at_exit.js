'use strict';
// Subscribes in a process of its own and then ends it one way or another while the
// subscriptions are live and changes flow: "idle" (nothing else to do: the process
// must end by itself), "exit" (process.exit() mid-burst), "workers" (process.exit()
// with worker threads holding subscriptions).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const mode = process.argv[2];
const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-exit-'));
process.env.XDG_DATA_HOME = base;
const root = path.join(base, 'CloudDocuments');
const docs = path.join(root, 'c', 'Documents');
fs.mkdirSync(docs, { recursive: true });
fs.writeFileSync(path.join(root, '.identity'), 'account');
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));

const addonPath = path.join(__dirname, '..', '..');
const addon = require(addonPath);
addon.startQuery(() => {});
addon.watchIdentity(() => {});

function burst(count) {
  for (let i = 0; i < count; ++i) fs.writeFileSync(path.join(docs, `f${i % 50}`), String(i));
  fs.writeFileSync(path.join(root, '.identity'), `account-${Date.now()}`);
}

if (mode === 'idle') {
  burst(100);  // listener calls still queued as the loop runs dry
} else if (mode === 'exit') {
  setTimeout(() => {
    burst(200);
    setImmediate(() => process.exit(0));
  }, 100);
} else if (mode === 'workers') {
  const script = `
    const addon = require(${JSON.stringify(addonPath)});
    addon.startQuery(() => {});
    addon.watchIdentity(() => {});
    require('node:worker_threads').parentPort.postMessage('ready');
    setInterval(() => {}, 1000);
  `;
  let ready = 0;
  for (let i = 0; i < 4; ++i) {
    new Worker(script, { eval: true }).on('message', () => {
      if (++ready === 4) {
        burst(100);
        process.exit(0);
      }
    });
  }
}
