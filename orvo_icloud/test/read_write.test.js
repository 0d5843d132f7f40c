'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { execFileSync } = require('node:child_process');
const {
  addon, cloudFolder, localFolder, setAttribute, rejection, hiddenLeftovers, sha256Hex,
} = require('./helpers');

test('readFile: missing is null, empty is an empty Buffer, bytes come back exactly', async () => {
  const dir = localFolder();
  assert.equal(await addon.readFile(path.join(dir, 'missing')), null);
  assert.equal(await addon.readFile(path.join(dir, 'no', 'such', 'folder')), null);
  fs.writeFileSync(path.join(dir, 'empty'), '');
  const empty = await addon.readFile(path.join(dir, 'empty'));
  assert.ok(Buffer.isBuffer(empty));
  assert.equal(empty.length, 0);
  const bytes = Buffer.from(Array.from({ length: 300000 }, (_, i) => (i * 7) & 0xff));
  fs.writeFileSync(path.join(dir, 'bytes'), bytes);
  assert.ok((await addon.readFile(path.join(dir, 'bytes'))).equals(bytes));
});

test('readFile: a cloud item whose current content is not here reads as null', async () => {
  const dir = await cloudFolder();
  const cases = { 'not-downloaded': null, downloaded: null, current: 'content' };
  for (const [status, expected] of Object.entries(cases)) {
    const p = path.join(dir, status);
    fs.writeFileSync(p, 'content');
    setAttribute(p, 'user.cloud.status', status);
    const value = await addon.readFile(p);
    assert.equal(value === null ? null : value.toString(), expected, status);
  }
  fs.writeFileSync(path.join(dir, '.placeholder-only.icloud'), '');
  assert.equal(await addon.readFile(path.join(dir, 'placeholder-only')), null);
});

test('readFile and sha256 of a named pipe do not wait for a writer', async () => {
  const fifo = path.join(localFolder(), 'pipe');
  execFileSync('mkfifo', [fifo]);
  assert.equal((await addon.readFile(fifo)).length, 0);
  assert.equal(await addon.sha256(fifo), sha256Hex(Buffer.alloc(0)));
});

test('readFile: other failures reject with the description and its code', async () => {
  const dir = localFolder();
  await assert.rejects(addon.readFile(dir), (error) => {
    assert.ok(rejection('io')(error));
    assert.match(error.message, new RegExp(`^The file "${dir}" couldn't be read: Is a directory\\.$`));
    return true;
  });
});

test('writeFile: creates missing folders, writes exactly the view, fulfils with undefined', async () => {
  const dir = localFolder();
  const target = path.join(dir, 'a', 'b', 'c.bin');
  const backing = Buffer.from('0123456789');
  assert.equal(await addon.writeFile(target, backing.subarray(2, 5)), undefined);
  assert.equal(fs.readFileSync(target, 'latin1'), '234');
  await addon.writeFile(target, new Uint8Array(0));
  assert.equal(fs.statSync(target).size, 0);
  assert.deepEqual(hiddenLeftovers(path.dirname(target)), []);
});

test('writeFile: the bytes are taken at call time', async () => {
  const target = path.join(localFolder(), 'f');
  const data = new Uint8Array([1, 2, 3]);
  const pending = addon.writeFile(target, data);
  data.fill(9);
  await pending;
  assert.deepEqual([...fs.readFileSync(target)], [1, 2, 3]);
});

test('writeFile: replaces the content whole and keeps the permission bits', async () => {
  const dir = localFolder();
  const target = path.join(dir, 'doc.txt');
  fs.writeFileSync(target, 'a much longer previous content');
  fs.chmodSync(target, 0o640);
  const before = fs.statSync(target).ino;
  await addon.writeFile(target, Buffer.from('new'));
  assert.equal(fs.readFileSync(target, 'utf8'), 'new');
  assert.equal(fs.statSync(target).mode & 0o7777, 0o640);
  assert.notEqual(fs.statSync(target).ino, before, 'a new file took the old one\'s place');
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('writeFile: a name as long as the file system allows is written and replaced', async () => {
  const dir = localFolder();
  const target = path.join(dir, 'n'.repeat(255));
  await addon.writeFile(target, Buffer.from('first'));
  await addon.writeFile(target, Buffer.from('second'));
  assert.equal(fs.readFileSync(target, 'utf8'), 'second');
  assert.deepEqual(fs.readdirSync(dir), ['n'.repeat(255)]);
});

test('writeFile removes the temporary file a killed writer of the same target left', async () => {
  const dir = localFolder();
  // A name longer than fits is cut short and ends in "~" + 16 hex digits of its SHA-256.
  const stem = (name) => (name.length <= 245 ? name
    : `${name.slice(0, 228)}~${sha256Hex(Buffer.from(name)).slice(0, 16)}`);
  const temporary = (name) => `.${stem(name)}.orvo-tmp`;
  const long = 'n'.repeat(255);
  const targets = ['doc.txt', long];
  const gone = [temporary('doc.txt'), temporary(long)];
  const kept = [
    temporary('other.txt'), // another target's
    temporary('doc.txt.x'), // the target "doc.txt.x", whose name begins the same way
    temporary(`${'n'.repeat(254)}m`), // another long name with the same beginning
    temporary('n'.repeat(245)), // a name that fits exactly, as long as a cut-short one
    `${temporary('doc.txt')}.x`,
    `x${temporary('doc.txt')}`,
    'doc.txt.orvo-tmp', // not hidden
  ];
  for (const name of [...gone, ...kept]) fs.writeFileSync(path.join(dir, name), 'left over');

  for (const target of targets) await addon.writeFile(path.join(dir, target), Buffer.from('new'));
  assert.deepEqual(fs.readdirSync(dir).sort(), [...targets, ...kept].sort());
  for (const target of targets) {
    assert.equal(fs.readFileSync(path.join(dir, target), 'utf8'), 'new');
  }
});

test('writeFile never writes through a link placed under its temporary name', async () => {
  const dir = localFolder();
  const outside = path.join(localFolder(), 'outside');
  fs.writeFileSync(outside, 'untouched');
  fs.symlinkSync(outside, path.join(dir, '.doc.txt.orvo-tmp'));
  await assert.rejects(addon.writeFile(path.join(dir, 'doc.txt'), Buffer.from('new')),
    rejection('io'));
  assert.equal(fs.readFileSync(outside, 'utf8'), 'untouched');
  assert.equal(fs.existsSync(path.join(dir, 'doc.txt')), false);
});

test('writeFile: a file where a parent folder should be rejects with the folder error', async () => {
  const dir = localFolder();
  fs.writeFileSync(path.join(dir, 'file'), 'x');
  await assert.rejects(addon.writeFile(path.join(dir, 'file', 'sub', 'x'), Buffer.from('y')),
    rejection('io', `The folder "${path.join(dir, 'file')}" couldn't be created because a file with the same name already exists.`));
  assert.equal(fs.readFileSync(path.join(dir, 'file'), 'utf8'), 'x');
});

test('writeFile: a failed write leaves the target and the folder as they were', async () => {
  const dir = localFolder();
  const target = path.join(dir, 'folder-in-the-way');
  fs.mkdirSync(target);
  fs.writeFileSync(path.join(target, 'inside'), 'kept');
  await assert.rejects(addon.writeFile(target, Buffer.from('data')), rejection('io'));
  assert.equal(fs.readFileSync(path.join(target, 'inside'), 'utf8'), 'kept');
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('writeFile then readFile inside the cloud drops the stale sync state', async () => {
  const dir = await cloudFolder();
  const p = path.join(dir, 'doc');
  fs.writeFileSync(p, 'old');
  setAttribute(p, 'user.cloud.status', 'downloaded');
  assert.equal(await addon.readFile(p), null);
  await addon.writeFile(p, Buffer.from('mine'));
  assert.equal((await addon.readFile(p)).toString(), 'mine', 'the new local content is current');
});

test('readFile of a file larger than a Buffer can hold rejects before reading it', async () => {
  const file = path.join(localFolder(), 'huge');
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, 2 ** 32 + 1);  // sparse: no room on disc, 4 GiB + 1 to read
  const before = process.memoryUsage().rss;
  await assert.rejects(addon.readFile(file), rejection('io'));
  assert.ok(process.memoryUsage().rss - before < 256 * 2 ** 20, 'nothing of it was read');
});
