'use strict';
// The lock protocol as another process sees it: one lock file in a private folder, open
// file description locks on two bytes per item (a gate and the lock itself) at offsets
// taken from the SHA-256 of the item's key; see lock_participant.py.
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, runtimeDir, localFolder, dataHome, cloudFolder } = require('./helpers');

const { lockFolder, lockFile, participant, keyOf, holdLocks, holdLock } = require('./lock_holder');

// The slot of an item: the first 8 bytes of its key's SHA-256, big-endian, shifted right by 3.
function slotOf(item) {
  return crypto.createHash('sha256').update(keyOf(item)).digest().readBigUInt64BE(0) >> 3n;
}

function probe(what, item) {
  const child = spawnSync('python3', [participant, lockFile, 'probe', what, keyOf(item)],
                          { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  return child.stdout.trim() === 'yes';
}

// Whether another process could take the item's exclusive lock at once.
const exclusiveLockFree = (item) => probe('free', item);

// Waits (bounded) until a writer of the addon holds the item's gate: it has asked.
async function writerAsked(item) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline && !probe('gate', item)) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.ok(probe('gate', item), 'the writer asked for the lock');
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

test('the lock folder is private and holds one lock file whatever the use', async () => {
  const dir = localFolder();
  const file = path.join(dir, 'sub', 'f');
  await addon.writeFile(file, Buffer.from('x'));
  const info = fs.statSync(lockFolder);
  assert.ok(info.isDirectory());
  assert.equal(info.mode & 0o777, 0o700);
  await Promise.all([addon.readFile(file), addon.copyFile(file, path.join(dir, 'g')),
    addon.sha256(file), addon.list(dir)]);
  // Not in the batch above: a removal that won the race would take the copy's source.
  await addon.remove(path.join(dir, 'sub'));
  assert.deepEqual(fs.readdirSync(lockFolder), ['coordination.lock']);
  assert.equal(fs.statSync(lockFile).mode & 0o777, 0o600);
  assert.equal(fs.statSync(lockFile).size, 0, 'locks beyond the end take no room');
});

test('a lock file replaced under its name is opened anew', async (t) => {
  const file = path.join(localFolder(), 'doc');
  await addon.writeFile(file, Buffer.from('v1'));  // the old file is open in this process
  fs.rmSync(lockFile);
  const release = await holdLock(t, file, 'exclusive');  // on a new file under the name
  const write = addon.writeFile(file, Buffer.from('v2'));
  assert.ok(await stillPending(write), 'the write waits for the holder of the current file');
  assert.equal(fs.readFileSync(file, 'utf8'), 'v1');
  await release();
  await write;
  assert.equal(fs.readFileSync(file, 'utf8'), 'v2');
});

test('a folder\'s lock covers what is inside it', async (t) => {
  const dir = localFolder();
  const folder = path.join(dir, 'folder');
  fs.mkdirSync(path.join(folder, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'sub', 'f'), 'f');

  // Held as a removal of the folder holds it: access inside waits.
  let release = await holdLock(t, folder, 'exclusive');
  const read = addon.readFile(path.join(folder, 'sub', 'f'));
  const write = addon.writeFile(path.join(folder, 'sub', 'new'), Buffer.from('n'));
  const copy = addon.copyFile(path.join(dir, 'nowhere'), path.join(folder, 'c')).catch(() => {});
  const outside = addon.writeFile(path.join(dir, 'beside'), Buffer.from('b'));
  assert.ok(await stillPending(read));
  assert.ok(await stillPending(write));
  await outside;  // a sibling of the folder is not covered
  await release();
  assert.equal((await read).toString(), 'f');
  await write;
  await copy;

  // Held as access inside the folder holds it: the folder's removal waits, access beside
  // the held item does not.
  release = await holdLock(t, folder, 'inside-read');
  const removal = addon.remove(folder);
  assert.ok(await stillPending(removal));
  await release();
  await removal;
  assert.equal(fs.existsSync(folder), false);
});

test('a folder read whole and writes inside it exclude each other; readers share', async (t) => {
  const dir = localFolder();
  const folder = path.join(dir, 'folder');
  fs.mkdirSync(path.join(folder, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'sub', 'f'), 'f');

  // Another process reads the folder whole (a copy's source): writes inside wait, reads
  // inside and another whole reader do not.
  let release = await holdLock(t, folder, 'shared');
  await addon.copyFile(folder, path.join(dir, 'copy'));
  const second = await holdLock(t, folder, 'shared');
  const write = addon.writeFile(path.join(folder, 'sub', 'new'), Buffer.from('n'));
  assert.equal((await addon.readFile(path.join(folder, 'sub', 'f'))).toString(), 'f');
  assert.ok(await stillPending(write));
  await second();
  await release();
  await write;
  assert.deepEqual(fs.readdirSync(path.join(dir, 'copy', 'sub')), ['f'], 'the copy came before the write');

  // Another process writes inside: a write beside it does not wait, a copy of the folder
  // does. (The write comes first: a copy that waits holds the gate, and writes inside that
  // come after it wait behind it.)
  release = await holdLock(t, folder, 'inside-write');  // as a write in folder/sub marks it
  await addon.writeFile(path.join(folder, 'sub', 'other'), Buffer.from('o'));
  const copy = addon.copyFile(folder, path.join(dir, 'later'));
  assert.ok(await stillPending(copy));
  await release();
  await copy;
  assert.deepEqual(fs.readdirSync(path.join(dir, 'later', 'sub')).sort(), ['f', 'new', 'other']);
});

test('a call that goes to a waiter never waits behind another call\'s lock wait', async (t) => {
  const dir = localFolder();
  const [held, freed] = [path.join(dir, 'held'), path.join(dir, 'freed')];
  fs.writeFileSync(held, 'h');
  fs.writeFileSync(freed, 'f');
  const releaseHeld = await holdLock(t, held, 'exclusive');
  const waiting = addon.readFile(held);
  await writerAsked(held);  // the read waits on a waiter thread, holding the gate
  const releaseFreed = await holdLock(t, freed, 'exclusive');
  const read = addon.readFile(freed);  // busy: goes to a waiter too
  await releaseFreed();
  assert.equal((await read).toString(), 'f', 'settled while the other read still waits');
  assert.ok(await stillPending(waiting));
  await releaseHeld();
  assert.equal((await waiting).toString(), 'h');
});

test('folders above the cloud root cover the documents inside it', async (t) => {
  const file = path.join(await cloudFolder(), 'doc');
  fs.writeFileSync(file, 'doc');
  // As a removal or replacement of the data folder that holds the root holds it.
  const release = await holdLock(t, dataHome, 'exclusive');
  const read = addon.readFile(file);
  assert.ok(await stillPending(read));
  await release();
  assert.equal((await read).toString(), 'doc');
});

test('a writer waits only for the readers that held the lock when it asked', async (t) => {
  const dir = localFolder();
  const folder = path.join(dir, 'folder');
  const file = path.join(folder, 'doc');
  // Against readers of the file itself, and a folder's removal against readers inside it.
  for (const [written, change] of [[file, () => addon.writeFile(file, Buffer.from('v2'))],
    [folder, () => addon.remove(folder)]]) {
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(file, 'v1');
    // A reader holds the file's lock and, shared, that of the folder above it.
    const reading = [['inside-read', folder], ['shared', file]];
    const first = await holdLocks(t, reading);
    await first.locked;
    const second = await holdLocks(t, reading);
    await second.locked;
    const writing = change();
    await writerAsked(written);
    // Readers that come now, in this process and in another, wait behind the writer.
    const reads = [addon.readFile(file), addon.sha256(file), addon.readFile(file)];
    const later = await holdLocks(t, reading);
    await first.release();
    await second.release();
    await writing;
    await later.locked;
    const after = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
    assert.equal(after, written === file ? 'v2' : null, 'the later reader came after the writer');
    await later.release();
    const results = await Promise.all(reads);
    if (written === file) {
      assert.deepEqual([results[0].toString(), results[2].toString()], ['v2', 'v2']);
    } else {
      assert.deepEqual(results, [null, null, null]);
    }
  }
});

test('a user without a home or XDG folders still coordinates', () => {
  const file = path.join(localFolder(), 'f');
  const script = `
    const addon = require(${JSON.stringify(path.join(__dirname, '..'))});
    const file = ${JSON.stringify(file)};
    (async () => {
      await addon.writeFile(file, Buffer.from('home-less'));
      const read = (await addon.readFile(file)).toString();
      const digest = await addon.sha256(file);
      process.stdout.write(JSON.stringify({ read, digest }));
    })().catch((e) => { process.stderr.write(e.code + ' ' + e.message); process.exitCode = 1; });
  `;
  const env = { ...process.env, HOME: path.join(path.dirname(file), 'no-such-home') };
  delete env.XDG_RUNTIME_DIR;
  delete env.XDG_CACHE_HOME;
  const child = spawnSync(process.execPath, ['-e', script], { env, encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  const { read, digest } = JSON.parse(child.stdout);
  assert.equal(read, 'home-less');
  assert.match(digest, /^[0-9a-f]{64}$/);
  const folder = fs.lstatSync(`/tmp/orvo-coordination-${process.getuid()}`);
  assert.ok(folder.isDirectory());
  assert.equal(folder.mode & 0o7777, 0o700);
  assert.equal(fs.existsSync(env.HOME), false, 'no home is made');
});

test('removing a folder while files are written inside it never fails halfway', async (t) => {
  const dir = localFolder();
  // A write makes its missing folders only as a write inside the folders above: while one
  // of them is held as its removal holds it, nothing appears in it.
  const held = path.join(dir, 'held');
  fs.mkdirSync(held);
  const release = await holdLock(t, held, 'exclusive');
  const blocked = addon.writeFile(path.join(held, 'deep', 'f'), Buffer.from('x'));
  assert.ok(await stillPending(blocked));
  assert.deepEqual(fs.readdirSync(held), [], 'no folder made under the removal');
  await release();
  await blocked;
  assert.equal(fs.readFileSync(path.join(held, 'deep', 'f'), 'utf8'), 'x');

  // Each write lands wholly before the removal (and goes with it) or wholly after it.
  for (let round = 0; round < 40; ++round) {
    const folder = path.join(dir, `round-${round}`);
    fs.mkdirSync(folder);
    const writes = [];
    for (let i = 0; i < 8; ++i) {
      writes.push(addon.writeFile(path.join(folder, 'deep', `f${i}`), Buffer.from('x')));
    }
    const removal = addon.remove(folder);
    for (let i = 8; i < 16; ++i) {
      writes.push(addon.writeFile(path.join(folder, 'deep', `f${i}`), Buffer.from('x')));
    }
    await removal;  // rejected before with "Directory not empty"
    await Promise.all(writes);  // rejected before with not_found for "deep"
    const left = fs.existsSync(folder) ? fs.readdirSync(path.join(folder, 'deep')) : [];
    for (const name of left) {
      assert.match(name, /^f\d+$/);
      assert.equal(fs.readFileSync(path.join(folder, 'deep', name), 'utf8'), 'x');
    }
  }
});

test('a lock folder with wider permissions is made private again', async () => {
  const file = path.join(localFolder(), 'f');
  for (const mode of [0o777, 0o1700]) {
    fs.mkdirSync(lockFolder, { recursive: true });
    fs.chmodSync(lockFolder, mode);
    await addon.writeFile(file, Buffer.from('x'));
    assert.equal(fs.statSync(lockFolder).mode & 0o7777, 0o700, mode.toString(8));
  }
});

test('a copy takes its two locks in ascending order of their slots', async (t) => {
  const dir = localFolder();
  const [low, high] = [path.join(dir, 'one'), path.join(dir, 'two')]
    .sort((a, b) => (slotOf(a) < slotOf(b) ? -1 : 1));
  // Both ways round, so neither the source's lock nor the destination's is simply first.
  for (const [source, destination] of [[low, high], [high, low]]) {
    fs.writeFileSync(source, 'content');
    const release = await holdLock(t, high, 'exclusive');
    const copy = addon.copyFile(source, destination);
    assert.ok(await stillPending(copy), 'the copy waits for the later lock');
    assert.equal(exclusiveLockFree(low), false, 'holding the earlier one');
    await release();
    await copy;
    assert.equal(fs.readFileSync(destination, 'utf8'), 'content');
  }
  // Another process holds the earlier lock: the copy waits without the later one.
  const release = await holdLock(t, low, 'exclusive');
  const copy = addon.copyFile(high, low);
  assert.ok(await stillPending(copy));
  assert.equal(exclusiveLockFree(high), true);
  await release();
  await copy;
});

test('an exclusive lock held by another process holds back reads and writes', async (t) => {
  const file = path.join(localFolder(), 'doc');
  fs.writeFileSync(file, 'v1');
  const release = await holdLock(t, file, 'exclusive');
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
  const release = await holdLock(t, file, 'shared');
  assert.equal((await addon.readFile(file)).toString(), 'shared');
  assert.equal(typeof (await addon.sha256(file)), 'string');
  const copy = addon.copyFile(file, path.join(path.dirname(file), 'copy'));
  assert.equal(await stillPending(copy), false, 'a copy only reads its source');
  await copy;
  const removal = addon.remove(file);
  assert.ok(await stillPending(removal), 'the removal waits');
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
