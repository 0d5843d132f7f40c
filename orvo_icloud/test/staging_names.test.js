'use strict';
// Staging names belong to the items they stage: no document is made under one, so a write
// or copy of one item never takes over or deletes another item's content.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const { addon, localFolder, rejection, hiddenLeftovers } = require('./helpers');

test('writes and copies onto a staging name reject and touch nothing', async () => {
  const dir = localFolder();
  fs.writeFileSync(path.join(dir, 'source'), 'source');
  for (const name of ['.a.orvo-tmp', '.b.orvo-copy', `.${'n'.repeat(240)}.orvo-tmp`]) {
    const target = path.join(dir, name);
    await assert.rejects(addon.writeFile(target, Buffer.from('x')), rejection('io'), name);
    await assert.rejects(addon.copyFile(path.join(dir, 'source'), target), rejection('io'), name);
    assert.equal(fs.existsSync(target), false, name);
  }
  // Names that only look alike are documents like any other.
  for (const name of ['a.orvo-tmp', '.orvo-tmp', '.a.orvo-tmp.x']) {
    await addon.writeFile(path.join(dir, name), Buffer.from(name));
    assert.equal(fs.readFileSync(path.join(dir, name), 'utf8'), name);
  }
});

test('a write racing a write of its staging name always leaves its own content', async () => {
  const dir = localFolder();
  const target = path.join(dir, 'a');
  const source = path.join(dir, 'source');
  fs.writeFileSync(source, 'copied');
  for (let round = 0; round < 60; round++) {
    const results = await Promise.allSettled([
      addon.writeFile(path.join(dir, '.a.orvo-tmp'), Buffer.from('intruder')),
      addon.writeFile(target, Buffer.from(`mine ${round}`)),
      addon.writeFile(path.join(dir, '.b.orvo-copy'), Buffer.from('intruder')),
      addon.copyFile(source, path.join(dir, 'b')),
    ]);
    assert.deepEqual(results.map((r) => r.status), ['rejected', 'fulfilled', 'rejected', 'fulfilled']);
    assert.equal(fs.readFileSync(target, 'utf8'), `mine ${round}`);
    assert.equal(fs.readFileSync(path.join(dir, 'b'), 'utf8'), 'copied');
  }
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('copyFile takes every destination name writeFile takes, up to 255 bytes', async () => {
  const dir = localFolder();
  fs.writeFileSync(path.join(dir, 'source'), 'source');
  fs.mkdirSync(path.join(dir, 'tree'));
  fs.writeFileSync(path.join(dir, 'tree', 'inside'), 'inside');
  for (const length of [244, 245, 250, 255]) {
    for (const from of ['source', 'tree']) {
      const destination = path.join(dir, `${from[0]}${'n'.repeat(length - 1)}`);
      await addon.copyFile(path.join(dir, from), destination);
      await addon.copyFile(path.join(dir, from), destination);  // replacing it too
      assert.ok(fs.existsSync(destination), `${from} ${length}`);
    }
  }
  assert.deepEqual(hiddenLeftovers(dir), []);
});

test('a folder copy leaves out the staging files in flight inside it', async () => {
  const dir = localFolder();
  const tree = path.join(dir, 'tree');
  fs.mkdirSync(path.join(tree, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(tree, 'doc'), 'doc');
  fs.writeFileSync(path.join(tree, '.doc.orvo-tmp'), 'half-written');
  fs.writeFileSync(path.join(tree, 'sub', '.x.orvo-copy'), 'half-copied');
  await addon.copyFile(tree, path.join(dir, 'copy'));
  assert.deepEqual(fs.readdirSync(path.join(dir, 'copy')).sort(), ['doc', 'sub']);
  assert.deepEqual(fs.readdirSync(path.join(dir, 'copy', 'sub')), []);
});
