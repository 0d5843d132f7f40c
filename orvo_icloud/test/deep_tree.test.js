'use strict';
// Trees far deeper than a worker thread's stack could walk one call per level: Linux lets
// any program make them, and the addon runs inside the host's process.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, localFolder, hiddenLeftovers } = require('./helpers');

const depth = 100_000;

// `depth` nested folders "d" under `top` with the file "leaf" at the bottom, made one
// level at a time relative to the last (a full path would be far too long for the kernel).
function makeDeepTree(top) {
  const start = process.cwd();
  fs.mkdirSync(top);
  process.chdir(top);
  try {
    for (let i = 0; i < depth; ++i) {
      fs.mkdirSync('d');
      process.chdir('d');
    }
    fs.writeFileSync('leaf', 'bottom');
  } finally {
    process.chdir(start);
  }
}

// On a disc-backed file system removing 100,000 nested folders takes minutes whoever does
// it; a memory-backed one, where the machine has it, keeps this to seconds.
function scratchFolder() {
  try {
    return fs.mkdtempSync('/dev/shm/orvo-deep-');
  } catch {
    return localFolder();
  }
}

test('a tree 100,000 levels deep lists, copies and removes', async (t) => {
  const dir = scratchFolder();
  t.after(() => execFileSync('rm', ['-rf', dir]));
  const top = path.join(dir, 'deep');
  makeDeepTree(top);
  const below = '/d'.repeat(depth) + '/leaf';

  const listed = await addon.list(top);
  assert.equal(listed.length, 1);
  assert.equal(listed[0].path, top + below);
  assert.equal(listed[0].size, 6);

  const copy = path.join(dir, 'copy');
  await addon.copyFile(top, copy);
  const copied = await addon.list(copy);
  assert.deepEqual(copied.map((entry) => [entry.path, entry.size]), [[copy + below, 6]]);
  assert.deepEqual(hiddenLeftovers(dir), []);

  // Over an existing deep folder: the old tree is swapped out and removed whole.
  await addon.copyFile(top, copy);
  assert.equal((await addon.list(copy)).length, 1);
  assert.deepEqual(hiddenLeftovers(dir), []);

  await addon.remove(copy);
  await addon.remove(top);
  assert.deepEqual(fs.readdirSync(dir), []);
});
