'use strict';
// A listener that throws: the runtime deals with the exception as with any from a native
// callback (this Node-API version's policy: a warning, or an uncaught exception under
// --force-node-api-uncaught-exceptions-policy), and the subscription stays. Prints the
// counts as JSON.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-throw-'));
process.env.XDG_DATA_HOME = base;
const root = path.join(base, 'CloudDocuments');
fs.mkdirSync(root);
const addon = require('../..');

const counts = { calls: 0, uncaught: 0 };
process.on('uncaughtException', (error) => {
  if (error.message === 'listener failed') counts.uncaught += 1;
});
const id = addon.watchIdentity(() => {
  counts.calls += 1;
  throw new Error('listener failed');
});
// Each change waits for the call before it, never for a time: the first is made right
// after the call returned, which the watch reports whenever it gets to be in place.
async function until(condition) {
  const deadline = Date.now() + 30000;
  while (!condition() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 5));
}
(async () => {
  fs.writeFileSync(path.join(root, '.identity'), 'account-1');
  await until(() => counts.calls >= 1);
  fs.writeFileSync(path.join(root, '.identity'), 'account-2');
  await until(() => counts.calls >= 2);
  addon.unsubscribe(id);
  fs.rmSync(base, { recursive: true, force: true });
  console.log(JSON.stringify(counts));
})();
