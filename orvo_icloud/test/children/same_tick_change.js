'use strict';
// A fresh process subscribes and, on the same tick, makes the change the subscription
// must report (the dispatcher thread has not even started yet). Prints "reported" once
// the listener was called for it, or "missed" after a generous bound.
//   identity: signing in right after watchIdentity();
//   query:    signing in right after startQuery(), then adding a document once the
//             gathering-finished call came: the query must know it is signed in.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const kind = process.argv[2];
const base = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-same-tick-'));
process.env.XDG_DATA_HOME = base;
const root = path.join(base, 'CloudDocuments');
const docs = path.join(root, 'iCloud~com~orvo~desktop', 'Documents');
fs.mkdirSync(docs, { recursive: true });
const addon = require('../..');

let calls = 0;
const id = (kind === 'identity' ? addon.watchIdentity : addon.startQuery)(() => { calls += 1; });
fs.writeFileSync(path.join(root, '.identity'), 'account-1');

async function until(condition) {
  const deadline = Date.now() + 20000;
  while (!condition() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 5));
  return condition();
}
(async () => {
  let reported;
  if (kind === 'identity') {
    reported = await until(() => calls >= 1);
  } else {
    await until(() => calls >= 1);  // gathering finished
    fs.writeFileSync(path.join(docs, 'added.txt'), 'x');
    reported = await until(() => calls >= 2);
  }
  addon.unsubscribe(id);
  fs.rmSync(base, { recursive: true, force: true });
  console.log(reported ? 'reported' : 'missed');
})();
