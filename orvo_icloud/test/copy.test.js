'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, localFolder, rejection, hiddenLeftovers } = require('./helpers');

test('a missing source rejects before anything is created', async () => {
  const dir = localFolder();
  await assert.rejects(addon.copyFile(path.join(dir, 'missing'), path.join(dir, 'new', 'dest')),
    rejection('not_found', 'Source file does not exist'));
  assert.equal(fs.existsSync(path.join(dir, 'new')), false);
});

test('copies into new folders, replaces an existing destination, leaves no staging file', async () => {
  const dir = localFolder();
  const source = path.join(dir, 'source.txt');
  fs.writeFileSync(source, 'source content');
  fs.chmodSync(source, 0o600);
  const destination = path.join(dir, 'x', 'y', 'report.txt');
  assert.equal(await addon.copyFile(source, destination), undefined);
  assert.equal(fs.readFileSync(destination, 'utf8'), 'source content');
  assert.equal(fs.statSync(destination).mode & 0o777, 0o600);

  fs.writeFileSync(destination, 'an older and longer destination content');
  fs.chmodSync(destination, 0o644);
  fs.writeFileSync(path.join(dir, 'x', 'y', '.report.txt.orvo-copy'), 'left by an earlier run');
  await addon.copyFile(source, destination);
  assert.equal(fs.readFileSync(destination, 'utf8'), 'source content');
  assert.equal(fs.statSync(destination).mode & 0o777, 0o644, 'the replaced file keeps its mode');
  assert.deepEqual(hiddenLeftovers(path.join(dir, 'x', 'y')), []);
  assert.equal(fs.readFileSync(source, 'utf8'), 'source content');
});

test('folders are copied whole, links as links, and replace a folder in one step', async () => {
  const dir = localFolder();
  const source = path.join(dir, 'tree');
  fs.mkdirSync(path.join(source, 'inner', '.hidden'), { recursive: true });
  fs.writeFileSync(path.join(source, 'inner', 'a'), 'A');
  fs.writeFileSync(path.join(source, 'inner', '.hidden', 'b'), 'B');
  fs.symlinkSync('../outside-target', path.join(source, 'link'));
  const destination = path.join(dir, 'copy');
  fs.mkdirSync(destination);
  fs.writeFileSync(path.join(destination, 'old-only'), 'old');
  await addon.copyFile(source, destination);
  assert.deepEqual(fs.readdirSync(destination).sort(), ['inner', 'link']);
  assert.equal(fs.readFileSync(path.join(destination, 'inner', '.hidden', 'b'), 'utf8'), 'B');
  assert.equal(fs.readlinkSync(path.join(destination, 'link')), '../outside-target');
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('a copy onto itself keeps the content', async () => {
  const dir = localFolder();
  const file = path.join(dir, 'self');
  fs.writeFileSync(file, 'same');
  await addon.copyFile(file, file);
  assert.equal(fs.readFileSync(file, 'utf8'), 'same');
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('a copy that cannot be made leaves no staging file and the destination as it was', async () => {
  const dir = localFolder();
  // Sockets and devices are not copied: the staging copy fails.
  const destination = path.join(dir, 'dest');
  fs.writeFileSync(destination, 'unchanged');
  await assert.rejects(addon.copyFile('/dev/null', destination), rejection('io'));
  assert.equal(fs.readFileSync(destination, 'utf8'), 'unchanged');
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('a folder copied into itself is refused, however the destination is spelled, and leaves nothing behind', async () => {
  const dir = localFolder();
  const tree = path.join(dir, 'tree');
  fs.mkdirSync(path.join(tree, 'inner'), { recursive: true });
  fs.writeFileSync(path.join(tree, 'a'), 'A');
  // Links that lead into the source: the spelled destination shows nothing of it.
  fs.symlinkSync(path.join(tree, 'inner'), path.join(dir, 'to-inner'));
  fs.symlinkSync(tree, path.join(dir, 'to-tree'));
  for (const destination of [
    path.join(tree, 'inner', 'copy'),
    path.join(dir, 'to-inner', 'copy'),
    path.join(dir, 'to-tree', 'copy'),
    path.join(dir, 'to-tree', 'inner', 'new', 'copy'),
  ]) {
    await assert.rejects(addon.copyFile(tree, destination), rejection('io'), destination);
  }
  assert.deepEqual(fs.readdirSync(tree).sort(), ['a', 'inner']);
  // Only the destination's missing parent folder is made, as for any copy.
  assert.deepEqual(fs.readdirSync(path.join(tree, 'inner')), ['new']);
  assert.deepEqual(fs.readdirSync(path.join(tree, 'inner', 'new')), []);
});

test('a copy over a folder whose old content cannot all be deleted changes nothing, and a later copy works', async (t) => {
  const dir = localFolder();
  const source = path.join(dir, 'new');
  fs.mkdirSync(source);
  fs.writeFileSync(path.join(source, 'n'), 'new');
  const destination = path.join(dir, 'dest');
  fs.mkdirSync(path.join(destination, 'inner'), { recursive: true });
  const stuck = path.join(destination, 'inner', 'stuck');
  fs.writeFileSync(stuck, 'old');
  try {
    execFileSync('chattr', ['+i', stuck], { stdio: 'ignore' });
  } catch {
    t.skip('this file system (or user) cannot mark a file immutable');
    return;
  }
  let immutable = true;
  t.after(() => immutable && execFileSync('chattr', ['-i', stuck]));
  await assert.rejects(addon.copyFile(source, destination));
  assert.equal(fs.readFileSync(stuck, 'utf8'), 'old', 'the old content is all there');
  assert.deepEqual(hiddenLeftovers(dir), []);
  await assert.rejects(addon.copyFile(source, destination), 'and fails the same way again');

  execFileSync('chattr', ['-i', stuck]);
  immutable = false;
  await addon.copyFile(source, destination);
  assert.deepEqual(fs.readdirSync(destination), ['n']);
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('a copy over a folder holding read-only folders of its own replaces it whole', async () => {
  const dir = localFolder();
  const source = path.join(dir, 'new');
  fs.mkdirSync(source);
  const destination = path.join(dir, 'dest');
  fs.mkdirSync(path.join(destination, 'locked', 'deeper'), { recursive: true });
  fs.writeFileSync(path.join(destination, 'locked', 'deeper', 'f'), 'old');
  fs.chmodSync(path.join(destination, 'locked', 'deeper'), 0o500);
  fs.chmodSync(path.join(destination, 'locked'), 0o000);
  for (let i = 0; i < 2; ++i) {
    await addon.copyFile(source, destination);
    assert.deepEqual(fs.readdirSync(destination), []);
    assert.deepEqual(hiddenLeftovers(dir), []);
    fs.mkdirSync(path.join(destination, 'locked'), { mode: 0o500 });
  }
});
