'use strict';
// A lock another process holds costs the host nothing: while calls wait for it, the
// runtime's pool keeps serving unrelated work (the host's own files, and the addon's
// other calls), and the waiting calls finish once the lock goes.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, localFolder } = require('./helpers');
const { holdLock } = require('./lock_holder');

// Settles with `promise`, or rejects once the deadline passes (the work never came).
function within(promise, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish while the lock was held`)), 30000);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

test('unrelated work goes on while calls wait for a lock another process holds', async (t) => {
  const dir = localFolder();
  const busy = path.join(dir, 'busy');
  const other = path.join(dir, 'other');
  fs.writeFileSync(busy, 'old');
  fs.writeFileSync(other, 'other');
  for (const [mode, calls] of [
    ['exclusive', () => Array.from({ length: 8 }, () => addon.readFile(busy))],
    ['shared', () => Array.from({ length: 8 }, (_, i) => addon.writeFile(busy, Buffer.from(`new ${i}`)))],
  ]) {
    const release = await holdLock(t, busy, mode);
    let settled = 0;
    const waiting = calls().map((p) => p.finally(() => { settled++; }));
    await within(fs.promises.readFile(other), 'an unrelated fs.promises.readFile');
    assert.equal((await within(addon.readFile(other), 'an unrelated readFile')).toString(), 'other');
    await within(addon.writeFile(path.join(dir, 'elsewhere'), Buffer.from('x')), 'an unrelated writeFile');
    await within(addon.sha256(other), 'an unrelated sha256');
    assert.equal(settled, 0, `${mode}: the calls wait for the lock`);
    await release();
    const results = await Promise.all(waiting);
    if (mode === 'exclusive') for (const r of results) assert.equal(r.toString(), 'old');
    else assert.match(fs.readFileSync(busy, 'utf8'), /^new \d$/);
  }
});
