'use strict';
// The lock protocol as another process sees it: lock files named by the SHA-256 of the
// item's key in a private folder, flock shared for reads and exclusive for writes.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, runtimeDir, localFolder } = require('./helpers');

const lockFolder = path.join(runtimeDir, 'orvo-coordination');

function lockFileOf(item) {
  const key = path.join(fs.realpathSync(path.dirname(item)), path.basename(item));
  return path.join(lockFolder, crypto.createHash('sha256').update(key).digest('hex') + '.lock');
}

// Holds flock(1) on the item's lock file until the returned release() is called.
async function holdLock(t, item, mode) {
  fs.mkdirSync(lockFolder, { recursive: true, mode: 0o700 });
  const child = spawn('flock', [mode, lockFileOf(item), '-c', 'echo locked; read line'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGKILL'));
  await new Promise((resolve) => child.stdout.once('data', resolve));
  return () => new Promise((resolve) => {
    child.once('close', resolve);
    child.stdin.end('\n');
  });
}

// Whether `promise` is still pending after a short while.
async function stillPending(promise) {
  const marker = Symbol('pending');
  const winner = await Promise.race([
    promise.then(() => 'settled', () => 'settled'),
    new Promise((resolve) => setTimeout(() => resolve(marker), 300)),
  ]);
  return winner === marker;
}

test('the lock folder is private', async () => {
  const file = path.join(localFolder(), 'f');
  await addon.writeFile(file, Buffer.from('x'));
  const info = fs.statSync(lockFolder);
  assert.ok(info.isDirectory());
  assert.equal(info.mode & 0o777, 0o700);
  assert.ok(fs.existsSync(lockFileOf(file)), 'the item\'s lock file is where the protocol says');
});

test('an exclusive lock held by another process holds back reads and writes', async (t) => {
  const file = path.join(localFolder(), 'doc');
  fs.writeFileSync(file, 'v1');
  const release = await holdLock(t, file, '--exclusive');
  const read = addon.readFile(file);
  const write = addon.writeFile(file, Buffer.from('v2'));
  assert.ok(await stillPending(read), 'the read waits');
  assert.ok(await stillPending(write), 'the write waits');
  await release();
  const content = (await read).toString();
  await write;
  assert.ok(content === 'v1' || content === 'v2');
  assert.equal(fs.readFileSync(file, 'utf8'), 'v2');
});

test('a shared lock held by another process lets reads through and holds back writers', async (t) => {
  const file = path.join(localFolder(), 'doc');
  fs.writeFileSync(file, 'shared');
  const release = await holdLock(t, file, '--shared');
  assert.equal((await addon.readFile(file)).toString(), 'shared');
  assert.equal(typeof (await addon.sha256(file)), 'string');
  const removal = addon.remove(file);
  const copy = addon.copyFile(file, path.join(path.dirname(file), 'copy'));
  assert.ok(await stillPending(removal), 'the removal waits');
  assert.equal(await stillPending(copy), false, 'a copy only reads its source');
  await copy;
  await release();
  await removal;
  assert.equal(fs.existsSync(file), false);
});

test('when no lock can be taken, operations fail instead of reporting absence or success', async () => {
  const { spawnSync } = require('node:child_process');
  const dir = localFolder();
  const file = path.join(dir, 'present');
  fs.writeFileSync(file, 'here');
  // A runtime folder that cannot be made: its parent is a regular file.
  const blocked = path.join(dir, 'not-a-folder');
  fs.writeFileSync(blocked, '');
  const script = `
    const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
    const file = ${JSON.stringify(file)};
    const settle = (p) => p.then((v) => ({ value: v === null ? null : String(v) }),
      (e) => ({ code: e.code, message: e.message }));
    Promise.all([settle(addon.readFile(file)), settle(addon.remove(file)), settle(addon.sha256(file))])
      .then((r) => process.stdout.write(JSON.stringify(r)));
  `;
  const child = spawnSync(process.execPath, ['-e', script], {
    env: { ...process.env, XDG_RUNTIME_DIR: path.join(blocked, 'run') },
    encoding: 'utf8',
  });
  assert.equal(child.status, 0, child.stderr);
  const results = JSON.parse(child.stdout);
  for (const result of results) {
    assert.equal(result.code, 'io');
    assert.match(result.message, /coordination lock could not be taken/);
  }
  assert.equal(fs.readFileSync(file, 'utf8'), 'here');
});
